// The modal layer: scrims that catch presses, overlays that centre a card over a darkened page,
// and the standard 48 dp dialog title.
//
//   if (app.addOn) {
//     layoutOverlay(&app.addScrim, [&] { app.addOn = false; app.invalidate(); },
//                   [&](layout::Context gtx) { return hostFormCard(gtx); }, gtx);
//   }
//   layoutScrim(&app.menuScrim, {}, closeMenu, gtx);     // a pop-up menu: transparent, closes
//
// An overlay's card takes the presses on its own blank parts (margins, title, labels, the gaps
// between fields) and drops them, so that only a press outside the card dismisses it: a stray
// click inside a form never throws away what was typed. The card's controls, drawn above that
// area, get their presses as usual. A scrim laid out alone (pop-up menus) dismisses on every
// press over its area.
#pragma once

#include <functional>
#include <string>

#include "desktop/kit/field.h"

namespace korvel::desktop {

// The full available area as an input area for tag, filled with the tint unless it is fully
// transparent; every press on it calls dismiss (when there is one). Returns the maximum size.
layout::Dimensions layoutScrim(Tag tag, NRGBA tint, const std::function<void()>& dismiss, layout::Context gtx);

// A #00000055 scrim over the whole area and the card centred on it.
// Whether Escape was pressed since the last frame, the key taken so that nothing behind the
// caller sees it: an open overlay or pop-up calls it once a frame and closes on true.
bool escapePressed(const layout::Context& gtx);
layout::Dimensions layoutOverlay(Tag tag, const std::function<void()>& dismiss, const layout::Widget& card,
                                 layout::Context gtx);

// The dialog heading: the title ink-tight at 1.25 × the theme's text size in medium weight,
// 22 dp from the left, centred in a 48 dp row, with a #D4D9E1 rule under it.
layout::Dimensions layoutModalTitle(const Theme& th, std::string title, layout::Context gtx);

}  // namespace korvel::desktop
