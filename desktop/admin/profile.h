// The profile page: the account's display name and its password, on two tabs of the form kit.
// Each save claims the busy flag on the window's task and runs on a task of its own; a success
// turns its tab's button into a green pill for two seconds (a frame is asked for at its end).
// A confirmed name is spread at once into the account, the owned teams, the own member row and
// the session file; a reply that arrives after its session ended changes nothing.
//
//   layoutProfileAction(th, app.profileNameSave, "保存", "成功", s.profileNameOK, gtx);
#pragma once

#include <chrono>
#include <string>

#include "desktop/kit/sheet.h"
#include "toolkit/layout/layout.h"

namespace korvel::desktop {

// How long the success pill shows.
inline constexpr std::chrono::seconds kProfileFlash{2};

// The button text recorded ink-tight at the theme's text size less 2 sp, not drawn.
measured profileInk(const Theme& th, NRGBA color, std::string text, layout::Context gtx);

// The action button of a tab: a 32 dp pill as wide as the wider of the two labels plus 12 dp on
// each side; until flashEnd (when set and still ahead of the frame's time) an inert #1A9B5C pill
// with the success label, else the clickable #0071FF pill with the label.
layout::Dimensions layoutProfileAction(const Theme& th, Clickable& btn, std::string label, std::string success,
                                       layout::Time flashEnd, layout::Context gtx);

}  // namespace korvel::desktop
