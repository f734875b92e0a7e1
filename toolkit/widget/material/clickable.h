// The material button look: a widget laid out through a `widget::Clickable` gets a translucent
// grey tint while hovered or focused, and an ink circle for each recent press that grows from
// the press point over 0.5 s and fades in over 0.45 s, then fades out after the release (sooner
// after a cancel). The ink needs no state of its own: each frame computes it from the button's
// press history and the frame time, and asks for the next frame while it animates.
//
//   widget::Clickable close;                   // kept by the page
//   if (close.Clicked(gtx)) quit();
//   material::Clickable(gtx, close, [&](layout::Context gtx) { return icon.Layout(gtx); });
#pragma once

#include "toolkit/layout/layout.h"
#include "toolkit/widget/clickable.h"

namespace vetra::widget::material {

// The ink animation: the time a circle takes to reach full size, the time constant of its fading,
// its grey (red, green and blue), its peak opacity, and its full diameter as a multiple of the
// button's larger side (enough to cover the button from any point).
inline constexpr float kInkExpandSeconds = 0.5f;
inline constexpr float kInkFadeSeconds = 0.9f;
inline constexpr uint8_t kInkGrey = 0xcc;
inline constexpr float kInkPeakAlpha = 0.7f;
inline constexpr float kInkDiameterScale = 2 * 1.4142135f;

// Lays w out as the button's content, in front of the hover tint and the press ink.
layout::Dimensions Clickable(const layout::Context& gtx, widget::Clickable& button, const layout::Widget& w);

namespace detail {
// Draws one press's ink, sized to the constraints' minimum; asks for a redraw while it animates.
void drawInk(const layout::Context& gtx, const widget::Press& press);
}  // namespace detail

}  // namespace vetra::widget::material
