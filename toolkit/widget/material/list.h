// The material scrolling list: a layout list with a scroll bar at its end edge (E for a vertical
// list, S for a horizontal one). The bar either takes its width beside the list or is drawn
// over the list's content; a click or drag on it scrolls the list.
//
//   widget::List rows{};                         // in the page state
//   rows.Axis = layout::Vertical;
//   material::List(theme, &rows).Layout(gtx, n, [&](layout::Context gtx, int i) { return row(gtx, i); });
#pragma once

#include <cstdint>
#include <utility>

#include "toolkit/layout/layout.h"
#include "toolkit/layout/list.h"
#include "toolkit/widget/material/scrollbar.h"
#include "toolkit/widget/material/theme.h"
#include "toolkit/widget/scrollbar.h"

namespace vetra::widget::material {

// Where the bar goes.
enum BarMode : uint8_t {
  // Beside the list, which is laid out that much narrower.
  BarOccupies = 0,
  // Over the list's content.
  BarOverlays = 1,
};

struct ListStyle : ScrollbarStyle {
  widget::List* ListState = nullptr;
  material::BarMode BarMode = BarOccupies;
  // With BarOverlays: room left between the bar and the list's end edge, across its axis. A list that
  // reaches the edge of a frameless window sets it to the window's resize border, which takes
  // primary presses before any content there and would otherwise swallow the bar.
  unit::Dp EndGap{};

  // Lays out the list's n elements and its bar; returns the list's size (with the bar's width
  // across when the bar occupies space).
  layout::Dimensions Layout(const layout::Context& gtx, int n, layout::ListElement element) const;
};

// A list style over state with the theme's scroll bar, beside the list.
ListStyle List(const Theme& th, widget::List* state);

namespace detail {

// The viewport of a list position as start and end fractions of the content, with n elements
// and the list's length along its axis in pixels. Not numbers when there are no elements.
std::pair<float, float> fromListPosition(const layout::Position& pos, int n, int major);

}  // namespace detail
}  // namespace vetra::widget::material
