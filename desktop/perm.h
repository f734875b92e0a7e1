// The back link of the management pages' titles (the permissions, audit and team hosts pages):
// "返回" at 14 sp in #0071FF (#0066E6 while hovered or focused), inset 6 dp above and below and
// 12 dp at the sides, a button with the pointing hand, no background. The caller asks the
// `Clickable` for its clicks.
//
//   if (app.hostBack.Clicked(gtx)) app.openPage(pageTeams);
//   layoutPermBack(th, app.hostBack, gtx);
#pragma once

#include "desktop/field.h"
#include "toolkit/layout/layout.h"

namespace korvel::desktop {

layout::Dimensions layoutPermBack(const Theme& th, Clickable& btn, layout::Context gtx);

}  // namespace korvel::desktop
