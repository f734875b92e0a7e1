// The kit of the two form pages (member editing and the profile): a tab of a tab row, a text
// link, the form body's frame, a labelled line with a 96 dp label column, a one-line value, a
// field with the red required mark, and the two adapters that make a round input a widget.
// The texts are material labels in the theme's face (line boxes, not ink-tight).
//
// The kit keeps no state: the clickables, editors, press tags and the reveal flag belong to the
// page (in the App), which asks its own `Clickable` values for their clicks before it lays the
// page out. Everything runs on the window's task inside a frame.
//
//   layoutMemberBody([&](layout::Context gtx) {
//     return layout::Flex{.Axis = layout::Vertical}.Layout(gtx,
//         layout::Rigid([&](layout::Context gtx) {
//           return layoutMemberLine(th, "昵称",
//               [&](layout::Context gtx) {
//                 return layoutMemberField(th, layoutMemberInput(th, app.nameEd, &app.nameHit, "昵称"), gtx);
//               }, gtx);
//         }),
//         layout::Rigid([&](layout::Context gtx) {
//           return layoutMemberLine(th, "", [&](layout::Context gtx) {
//             return layoutPrimaryButton(th, app.saveBtn, "保存", gtx);
//           }, gtx);
//         }));
//   }, gtx);
#pragma once

#include <string>

#include "desktop/kit/field.h"

namespace korvel::desktop {

// One tab: a 14 sp label inset 12 dp above and below and 16 dp at the sides, #0071FF when
// selected or hovered, else #4F4F4F; a selected tab has a #0071FF bar 3 dp high (at least 1 px)
// along its bottom, across the inset width. Key focus does not colour it.
layout::Dimensions layoutMemberTab(const Theme& th, Clickable& btn, std::string label, bool selected,
                                   layout::Context gtx);

// A text link: a 14 sp #0071FF label inset 12 dp; #0066E6 while hovered, or focused in an
// enabled context.
layout::Dimensions layoutLinkButton(const Theme& th, Clickable& btn, std::string label, layout::Context gtx);

// The form body: inset 20 dp above, 12 dp below, 40 dp left and 24 dp right, and exactly
// min(inner width, 420 dp) wide (at least 1 px), at the left.
layout::Dimensions layoutMemberBody(const layout::Widget& body, layout::Context gtx);

// A line: the label in a 96 dp column (nothing for an empty label), the value 8 dp after it
// over the rest of the width; both centred vertically.
layout::Dimensions layoutMemberLine(const Theme& th, std::string label, const layout::Widget& value,
                                    layout::Context gtx);

// One line of 14 sp #222222 text, cut to the width.
layout::Dimensions layoutMemberValue(const Theme& th, std::string text, layout::Context gtx);

// The field over the width, a 4 dp gap and the required mark "*" (14 sp #D32F2F), which keep
// their size however narrow the line.
layout::Dimensions layoutMemberField(const Theme& th, const layout::Widget& field, layout::Context gtx);

// The round inputs of field.h as widgets. The theme, editor, clickable and flag are referred
// to (they live in the App); the hint is copied.
layout::Widget layoutMemberInput(const Theme& th, Editor& ed, Tag tag, std::string hint);
layout::Widget layoutMemberPasswordInput(const Theme& th, Editor& ed, Tag tag, Clickable& reveal, bool& visible,
                                         std::string hint);

}  // namespace korvel::desktop
