#include "desktop/kit/sheet.h"

#include <algorithm>
#include <vector>

#include "base/panic.h"
#include "desktop/kit/theme.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace material = vetra::widget::material;
using vetra::image::Point;
using vetra::image::Rect;

namespace {

constexpr NRGBA kHeadBg = palette::kHeadFill;
constexpr NRGBA kHeadLine = palette::kRule;
constexpr NRGBA kCellText = palette::kMutedText;
constexpr NRGBA kSmallText = palette::kLabelText;
// A tag pill: its text and its border.
constexpr NRGBA kTagText{0xaa, 0xaa, 0xaa, 0xff};
constexpr NRGBA kTagBorder{0xee, 0xee, 0xee, 0xff};

// Records w under gtx without drawing it.
measured record(const layout::Widget& w, const layout::Context& gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  layout::Dimensions d = w(gtx);
  return {m.Stop(), d.Size};
}

void replayAt(const vetra::op::CallOp& call, Point at, const layout::Context& gtx) {
  vetra::op::TransformStack t = vetra::op::Offset(at).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
}

}  // namespace

layout::Dimensions layoutSheetHead(const Theme& th, std::span<const sheetCol> cols, int minHeight,
                                   layout::Context gtx) {
  std::vector<layout::Widget> cells;
  cells.reserve(cols.size());
  for (const sheetCol& c : cols) {
    cells.emplace_back([&th, &c](layout::Context gtx) { return layoutSheetText(th, c.Title, true, gtx); });
  }
  return layoutSheetRow(gtx, minHeight, kHeadBg, kHeadLine, cols, cells);
}

layout::Dimensions layoutSheetRow(layout::Context gtx, int minHeight, NRGBA bg, NRGBA line,
                                  std::span<const sheetCol> cols, std::span<const layout::Widget> cells) {
  return layoutSheetRowPad(gtx, minHeight, bg, line, 8, cols, cells);
}

layout::Dimensions layoutSheetRowPad(layout::Context gtx, int minHeight, NRGBA bg, NRGBA line, float padDp,
                                     std::span<const sheetCol> cols, std::span<const layout::Widget> cells) {
  if (cells.size() != cols.size()) base::panic("desktop: a sheet row needs one cell per column");
  const int w = std::max(gtx.Constraints.Max.X, 1);
  gtx.Constraints.Min = {w, 0};
  gtx.Constraints.Max.X = w;

  // Rebuilt for every row of every frame: the buffer keeps its capacity. It is taken while the
  // row lays out, so a row nested in a cell gets a buffer of its own.
  thread_local std::vector<layout::FlexChild> spare;
  std::vector<layout::FlexChild> children;
  children.swap(spare);
  children.clear();
  for (size_t i = 0; i < cols.size(); i++) {
    const sheetCol& col = cols[i];
    const layout::Widget& cell = cells[i];
    layout::Widget child = [&col, &cell, padDp](layout::Context gtx) {
      if (col.Width > 0) gtx.Constraints.Min.X = gtx.Constraints.Max.X = gtx.Dp(unit::Dp(col.Width));
      // Exactly the column's width: a narrower or wider cell would move the columns after it.
      layout::Dimensions d =
          layout::Inset{.Top = unit::Dp(padDp), .Bottom = unit::Dp(padDp), .Left = unit::Dp(16), .Right = unit::Dp(16)}
              .Layout(gtx, [&](layout::Context gtx) {
                gtx.Constraints.Min.Y = 0;
                const Point max = gtx.Constraints.Max;
                clip::Stack c = clip::Rect(Rect(0, 0, max.X, max.Y)).Push(*gtx.Ops);
                layout::Dimensions d = col.Center ? layoutSheetCenter(cell, gtx) : cell(gtx);
                c.Pop();
                return d;
              });
      d.Size.X = std::clamp(d.Size.X, gtx.Constraints.Min.X, std::max(gtx.Constraints.Min.X, gtx.Constraints.Max.X));
      return d;
    };
    children.push_back(col.Width > 0 ? layout::Rigid(std::move(child)) : layout::Flexed(col.Flex, std::move(child)));
  }
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const layout::Dimensions content = layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, std::span<const layout::FlexChild>(children));
  const vetra::op::CallOp call = m.Stop();
  children.clear();
  children.swap(spare);

  const int h = std::max(content.Size.Y, minHeight);
  fillRect(Rect(0, 0, w, h), bg, gtx);
  if (h > 0) fillRect(Rect(0, h - 1, w, h), line, gtx);
  replayAt(call, {0, (h - content.Size.Y) / 2}, gtx);
  return {.Size = {w, h}, .Baseline = 0};
}

layout::Dimensions layoutSheetText(const Theme& th, std::string_view text, bool small, layout::Context gtx) {
  return small ? layoutSheetTextColor(th, text, kSmallText, unit::Sp(12), gtx)
               : layoutSheetTextColor(th, text, kCellText, unit::Sp(14), gtx);
}

layout::Dimensions layoutSheetTextColor(const Theme& th, std::string_view text, NRGBA color, unit::Sp size,
                                        layout::Context gtx) {
  Point s{};
  if (!text.empty()) s = layoutInkText(&th, font::Normal, color, text, size, gtx).Size;
  const layout::Constraints cs = gtx.Constraints;
  if (cs.Max.X > 0 && cs.Max.X < s.X) s.X = cs.Max.X;
  s.X = std::max(s.X, cs.Min.X);
  return {.Size = s, .Baseline = 0};
}

layout::Dimensions layoutSheetEmpty(const Theme& th, std::string text, layout::Context gtx) {
  return layout::Inset{.Top = unit::Dp(28), .Bottom = unit::Dp(28), .Left = {}, .Right = {}}.Layout(
      gtx, [&](layout::Context gtx) {
        // Centred across the whole width offered, not only the text's.
        gtx.Constraints.Min.X = gtx.Constraints.Max.X;
        return layout::Center.Layout(gtx, [&](layout::Context gtx) {
          material::LabelStyle l = material::Body2(th, std::move(text));
          l.Color = kCellText;
          return l.Layout(gtx);
        });
      });
}

layout::Dimensions layoutSheetCenter(const layout::Widget& w, layout::Context gtx) {
  const int maxW = gtx.Constraints.Max.X;
  gtx.Constraints.Min = {};
  const measured m = record(w, gtx);
  replayAt(m.call, {std::max((maxW - m.size.X) / 2, 0), 0}, gtx);
  return {.Size = {std::max(maxW, m.size.X), m.size.Y}, .Baseline = 0};
}

layout::Dimensions layoutLabeledTags(const layout::Widget& label, std::span<const layout::Widget> tags,
                                     layout::Context gtx) {
  const int avail = std::max(gtx.Constraints.Max.X, 1);
  const int minW = gtx.Constraints.Min.X;
  layout::Context tgtx = gtx;
  tgtx.Constraints.Min = {};
  thread_local std::vector<measured> spare;
  std::vector<measured> ms;
  ms.swap(spare);
  ms.clear();
  int tagsW = 0;
  for (const layout::Widget& t : tags) {
    ms.push_back(record(t, tgtx));
    tagsW += ms.back().size.X;
  }
  layout::Context lgtx = gtx;
  lgtx.Constraints.Min.X = 0;
  lgtx.Constraints.Max.X = std::max(avail - tagsW, 1);
  const measured l = record(label, lgtx);
  int x = std::min(lgtx.Constraints.Max.X, l.size.X);
  int h = std::max(l.size.Y, 1);
  for (const measured& m : ms) h = std::max(h, m.size.Y);
  replayAt(l.call, {0, (h - l.size.Y) / 2}, gtx);
  for (const measured& m : ms) {
    replayAt(m.call, {x, (h - m.size.Y) / 2}, gtx);
    x += m.size.X;
  }
  ms.swap(spare);
  return {.Size = {std::max(x, minW), h}, .Baseline = 0};
}

layout::Dimensions layoutTag(const Theme& th, std::string_view text, layout::Context gtx) {
  const measured m = record(
      [&](layout::Context gtx) {
        return layout::Inset{.Top = unit::Dp(1), .Bottom = unit::Dp(1), .Left = unit::Dp(8), .Right = unit::Dp(8)}
            .Layout(gtx, [&](layout::Context gtx) {
              return layoutInkText(&th, font::Normal, kTagText, text, unit::Sp(12), gtx);
            });
      },
      gtx);
  paintRoundedRect(Rect(0, 0, m.size.X, m.size.Y), m.size.Y / 2, gtx.Dp(unit::Dp(1)), palette::kWhite,
                   kTagBorder, gtx);
  m.call.Add(*gtx.Ops);
  return {.Size = m.size, .Baseline = 0};
}

}  // namespace korvel::desktop
