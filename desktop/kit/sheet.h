// Sheets: the table-like lists of the management pages. A sheet's columns are one fixed list
// (`sheetCol`) held by its page; the header row and every body row lay their cells out by that
// list, so the cells of a column line up from row to row.
//
//   static const sheetCol cols[] = {{"名称", 3}, {"地址", 4}, {"操作", 0, 220, true}};
//   layoutGutterList(th, list, n + 1, [&](layout::Context gtx, int i) {
//     if (i == 0) return layoutSheetHead(th, cols, gtx.Dp(unit::Dp(48)), gtx);
//     const layout::Widget cells[] = {
//         [&](layout::Context gtx) { return layoutSheetText(th, rows[i - 1].name, false, gtx); },
//         [&](layout::Context gtx) { return layoutSheetText(th, rows[i - 1].addr, false, gtx); },
//         [&](layout::Context gtx) { return layoutMoreButton(rows[i - 1].more, open, gtx); }};
//     return layoutSheetRow(gtx, gtx.Dp(unit::Dp(48)), white, lineGrey, cols, cells);
//   }, gtx);
//
// A fixed column (`Width` > 0) is exactly `Dp`(`Width`) wide however narrow the row; the other
// columns share what is left by their `Flex` weights. Each cell is inset by the row's padding
// above and below and 16 dp at the sides and clipped to its column, so long content never runs
// into the next one; cell texts are one ink-tight line cut with "…". The row is the larger of
// its content and the minimum height, its content centred vertically, with a 1-pixel line on
// its last pixel row.
//
// Everything runs on the window's task inside a frame and keeps no state; a row's buttons and
// their clicks belong to the page that builds the cells.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "desktop/kit/field.h"
#include "toolkit/op/op.h"

namespace korvel::desktop {

// One column of a sheet.
struct sheetCol {
  std::string Title;
  // The share of the width the fixed columns leave; used when Width is not positive.
  float Flex = 0;
  // In dp; when greater than 0 the column is exactly this wide.
  float Width = 0;
  // The cell's content is centred horizontally in the column.
  bool Center = false;
  // In dp. Carried with the column lists, which always give 0; it has no effect.
  float Adjust = 0;
};

// A recorded widget: replay `call` where it goes; `size` in pixels.
struct measured {
  vetra::op::CallOp call;
  vetra::image::Point size;
};

// The header row: each column's Title in the small cell style on #F8F9FA, line #D4D9E1, 8 dp
// padding; minHeight in pixels.
layout::Dimensions layoutSheetHead(const Theme& th, std::span<const sheetCol> cols, int minHeight, layout::Context gtx);

// A body row with 8 dp of padding above and below its cells.
layout::Dimensions layoutSheetRow(layout::Context gtx, int minHeight, NRGBA bg, NRGBA line,
                                  std::span<const sheetCol> cols, std::span<const layout::Widget> cells);

// One row: cell i in column i (a row has exactly as many cells as its sheet has columns), each
// inset padDp above and below and 16 dp at the sides. It is as wide as the space offered (at
// least 1 px) and max(content, minHeight) high, filled with bg, with the line colour over its
// last pixel row.
layout::Dimensions layoutSheetRowPad(layout::Context gtx, int minHeight, NRGBA bg, NRGBA line, float padDp,
                                     std::span<const sheetCol> cols, std::span<const layout::Widget> cells);

// A cell's text: 14 sp #6C757D, or with small 12 sp #4F4F4F.
layout::Dimensions layoutSheetText(const Theme& th, std::string_view text, bool small, layout::Context gtx);

// A cell's text in any colour and size: one ink-tight line cut with "…" to the maximum width,
// measured no narrower than the minimum width. An empty text draws nothing and is 0 high.
layout::Dimensions layoutSheetTextColor(const Theme& th, std::string_view text, NRGBA color, unit::Sp size,
                                        layout::Context gtx);

// The message in place of an empty sheet's rows: centred, 14/16 of the theme's text size in
// #6C757D, 28 dp above and below.
layout::Dimensions layoutSheetEmpty(const Theme& th, std::string text, layout::Context gtx);

// The widget centred horizontally in the maximum width; a widget wider than that starts at 0.
layout::Dimensions layoutSheetCenter(const layout::Widget& w, layout::Context gtx);

// The label followed on the same line by the tags, all centred vertically; the label gets the
// width the tags leave, at least 1 px, and the tags follow it without gaps.
layout::Dimensions layoutLabeledTags(const layout::Widget& label, std::span<const layout::Widget> tags,
                                     layout::Context gtx);

// A small tag: 12 sp #AAAAAA ink-tight, inset 1 × 8 dp, on a white pill with a 1 dp #EEEEEE
// border.
layout::Dimensions layoutTag(const Theme& th, std::string_view text, layout::Context gtx);

}  // namespace korvel::desktop
