// The login screen (`screenLogin`): one centred card with the wordmark, the subtitle, a message
// line, the e-mail and password fields (and the name when registering), the primary button, the
// link that switches between signing in and registering, and the version line with the update
// badge. The form checks nothing itself: `submitAuth` (app.h) sends what was typed and the
// service's answer shows in the message line.
//
//   return app.layoutLogin(th, gtx, snapshot);    // from layoutContent, every frame
#pragma once

#include <string>

#include "desktop/kit/field.h"

namespace korvel::desktop {

// The product wordmark centred across the full width: "K" at 34 sp in the accent colour and
// "orvel" at 32 sp in #222222, bold, on one baseline.
layout::Dimensions layoutWordmark(const Theme& th, layout::Context gtx);
// One part of the wordmark: a one-line label in the display family when its faces were found,
// else in the built-in default typeface.
layout::Dimensions layoutWordmarkText(const Theme& th, std::string text, NRGBA color, font::Weight weight, float sizeSp,
                                      layout::Context gtx);

// The message line's text: the trimmed note, else the trimmed information, else in registration
// mode the activation hint, else nothing.
std::string loginAuthMessage(bool registering, const std::string& info, const std::string& note);

// A centred clickable text in the accent colour (#0066E6 while hovered or focused).
layout::Dimensions layoutTextLink(layout::Context gtx, const Theme& th, Clickable& btn, std::string label);

}  // namespace korvel::desktop
