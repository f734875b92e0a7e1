// The pieces of the home screen's pop-ups: a menu entry, the dark "more" button that opens a
// sheet row's menu, the card that holds a pop-up menu, the titled form modal of every dialog,
// the "取消" / confirm row at a dialog's foot, and the one date format of the sheets.
//
// Pages own the open flags, the `Clickable` values and the overlay that places a pop-up
// (modal.h); these functions only draw and make areas clickable, and the caller asks each
// `Clickable` for its clicks. Everything runs on the window's task inside a frame.
//
//   if (row.more.Clicked(gtx)) menuFor = row.id;
//   layoutMoreButton(row.more, menuFor == row.id, gtx);
//   layoutOverlay(&app.renameScrim, close, [&](layout::Context gtx) {
//     return layoutFormModal(th, "修改团队名称", [&](layout::Context gtx) {
//       return layout::Flex{.Axis = layout::Vertical}.Layout(gtx,
//           layout::Rigid(nameField), gap(20),
//           layout::Rigid([&](layout::Context gtx) {
//             return layoutModalActions(th, app.renameCancel, app.renameOK, "保存", gtx);
//           }));
//     }, gtx);
//   }, gtx);
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "desktop/kit/field.h"

namespace korvel::desktop {

// One entry of a pop-up menu over the whole width offered: 14 sp #333333 ink-tight, inset 9 dp
// above and below and 16 dp at the sides, on #F8F8F8 while the pointer is over it (hovering
// only: key focus does not light it).
layout::Dimensions layoutMenuItem(const Theme& th, Clickable& btn, std::string label, layout::Context gtx);

// The 56 × 28 dp button with three white dots: #3A3F46, #2C3136 while hovered, pressed or while
// its menu is open.
layout::Dimensions layoutMoreButton(Clickable& btn, bool menuOpen, layout::Context gtx);

// Three white dots 3 dp across (at least 2 px) and 3 dp apart, centred in the maximum size;
// returns that size.
layout::Dimensions layoutMoreDots(layout::Context gtx);

// The content on a card with 6 dp corners over its shadow, a #00000018 band 2 dp below it;
// returns the content's size.
layout::Dimensions layoutPopCard(const layout::Widget& content, layout::Context gtx);

// A dialog card 440 dp wide (the available width less 48 dp when that is positive and smaller)
// with 12 dp corners: the modal title over the body, inset 16 dp above, 20 dp below and 22 dp
// at the sides, the body as wide as the card's inside. The card is held to the available height
// less 48 dp (its margins): the body's maximum height is what is left below the title and the
// insets. Returns the card's size.
layout::Dimensions layoutFormModal(const Theme& th, std::string title, const layout::Widget& body, layout::Context gtx);

// The cancel pill "取消" and the primary pill, equal halves 8 dp apart.
layout::Dimensions layoutModalActions(const Theme& th, Clickable& cancel, Clickable& confirm, std::string label,
                                      layout::Context gtx);

// A form modal whose body stands over the "取消" / confirm row, 16 dp above it: the shape of
// every dialog that asks one thing. The row is measured first and the body gets the height left
// above it, so that a body of any length never pushes the buttons out of the window.
layout::Dimensions layoutActionModal(const Theme& th, std::string title, const layout::Widget& body, Clickable& cancel,
                                     Clickable& confirm, std::string label, layout::Context gtx);

// A question's message at `size` in `color`, wrapping, cut with "…" to the lines that fit the
// maximum height (one at least): the parts joined, of which only the start that can show is
// read, so a name of megabytes from the service costs what a short one does.
//
//   layoutModalMessage(th, {"确定删除主机「", name, "」？"}, kDim, unit::Sp(14), gtx);
layout::Dimensions layoutModalMessage(const Theme& th, std::initializer_list<std::string_view> parts, NRGBA color,
                                      unit::Sp size, layout::Context gtx);

// The local date of an instant (seconds since the Unix epoch) as "2024-03-09"; "" for 0, a
// negative instant or one the calendar cannot hold. The zone is the one the process last read
// (tzset).
std::string formatDay(int64_t seconds);

}  // namespace korvel::desktop
