// The frame of the home screen's list pages and the pieces that sit in it: the tool header (a
// padded header row over a rule and a gap), the list page (that header over a body filling the
// rest), the tool row (a pill button at the left, the search box at the right), the pill itself,
// and the gutter list: a scrolling list that keeps 24 dp free at its right for its own 10 dp
// scroll bar, so the bar never lies over the rows.
//
// Everything runs on the window's task, once per frame; the only state is the caller's `List`
// and `Clickable` values, which live in the App. The caller asks the pill's `Clickable` for its
// clicks and sets the list's axis (vertical) once.
//
//   if (addBtn.Clicked(gtx)) openForm();
//   auto rows = filterRows(all, searchQuery(searchEd, gtx));   // the box's text of this frame
//   layoutListPage(
//       [&](layout::Context gtx) {
//         return layoutListTools(th, addBtn, "添加主机", searchEd, &searchHit, "输入主机名，IP", gtx);
//       },
//       [&](layout::Context gtx) {
//         return layoutGutterList(th, rowList, int(rows.size()),
//                                 [&](layout::Context gtx, int i) { return row(gtx, rows[i]); }, gtx);
//       },
//       gtx);
//
// The scroll bar's viewport is computed in 32-bit floats from the list's position
// (`sheetViewport`), the same way on every page, so a bar looks alike wherever it is.
#pragma once

#include <string>
#include <utility>

#include "desktop/kit/field.h"
#include "toolkit/layout/layout.h"
#include "toolkit/layout/list.h"
#include "toolkit/widget/scrollbar.h"

namespace korvel::desktop {

// A frameless window's resize border (8 dp on X11 and Wayland) takes primary presses before the
// content under it. A scroll bar drawn at the window's right edge would lie wholly inside it and
// never scroll, so the lists that reach that edge keep their bar this far inside.
inline constexpr float kResizeEdgeDp = 8;

// The header inset 12 dp above and below and 24 dp at the sides, a #D4D9E1 rule, then a gap of
// gapDp (0 on the server page, 16 dp on a list page).
layout::Dimensions layoutToolHeaderGap(const layout::Widget& header, float gapDp, layout::Context gtx);

// The tool header with a 16 dp gap, then the body over the rest, inset 16 dp below and 24 dp at
// the left; the right side is the body's own gutter.
layout::Dimensions layoutListPage(const layout::Widget& header, const layout::Widget& body, layout::Context gtx);

// The pill button at the left and the 260 dp search box at the right edge, centred vertically,
// with flexible space between them. A page whose list follows the box filters by `searchQuery`
// (field.h), taken before the list is laid out.
layout::Dimensions layoutListTools(const Theme& th, Clickable& btn, std::string label, Editor& search, Tag searchTag,
                                   std::string hint, layout::Context gtx);

// A 32 dp pill exactly as wide as its label's ink plus 12 dp on each side, whatever the space
// offered: #0071FF (#0066E6 while hovered or focused), the label white at the theme's text size
// less 2 sp.
layout::Dimensions layoutToolbarButton(const Theme& th, Clickable& btn, std::string label, layout::Context gtx);

// The list of n elements, 24 dp narrower than the space offered (at least 1 px), with the
// theme's scroll bar in that gutter, kResizeEdgeDp inside the right edge (at x = 0 when the space is
// too narrow for both). A drag or click on the bar scrolls the list from its next layout on. Returns the
// full width and the list's height.
layout::Dimensions layoutGutterList(const Theme& th, vetra::widget::List& list, int n, layout::ListElement element,
                                    layout::Context gtx);

// The visible part of a list of n elements with `visible` pixels showing, as start and end
// fractions of the whole content for its scroll bar; (0, 1) when there are no elements or the
// length is unknown. The element estimate is corrected toward the measured visible share.
std::pair<float, float> sheetViewport(const layout::Position& pos, int n, int visible);

}  // namespace korvel::desktop
