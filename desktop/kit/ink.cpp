#include "desktop/kit/ink.h"

#include <algorithm>
#include <optional>

#include "desktop/kit/field.h"
#include "desktop/kit/theme.h"
#include "toolkit/font/builtin/builtin.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace text = vetra::text;
namespace material = vetra::widget::material;
using vetra::image::Rectangle;

namespace {

// The search glass of the search box.
constexpr NRGBA kSearchIcon{0xa0, 0xa6, 0xb0, 0xff};
// The cursor block after the wordmark.
constexpr NRGBA kWordmarkCursor{0x3a, 0xd4, 0xff, 0xff};

// The parameters every ink measurement shares with the label that draws the text.
text::Parameters inkParams(const font::Font& f, unit::Sp size, const layout::Context& gtx) {
  text::Parameters p;
  p.Font = f;
  p.PxPerEm = text::Fixed(gtx.Sp(size)) * 64;
  p.MaxLines = 1;
  p.Truncator = "…";
  p.LineHeightScale = 1.0f;
  p.MinWidth = 0;
  p.MaxWidth = gtx.Constraints.Max.X;
  p.Alignment = text::Start;
  return p;
}

// The line's advance in whole pixels: where the pen stands after the last glyph. The label gives
// trailing spaces no width, so a text of spaces only is measured by this.
int lineAdvance(const material::Theme* th, font::Weight weight, std::string_view txt, unit::Sp size,
                const layout::Context& gtx) {
  if (th == nullptr || !th->Shaper || txt.empty()) return 0;
  text::Shaper& sh = *th->Shaper;
  text::Parameters p = inkParams({.Typeface = "", .Style = font::Regular, .Weight = weight}, size, gtx);
  p.DisableSpaceTrim = true;
  sh.LayoutString(p, txt);
  text::Fixed end = 0;
  while (auto g = sh.NextGlyph()) end = std::max(end, g->X + g->Advance);
  return std::min(text::Ceil(end), gtx.Constraints.Max.X);
}

}  // namespace

Rectangle glyphInk(const material::Theme* th, const font::Typeface& face, font::Style style, font::Weight weight,
                   std::string_view txt, unit::Sp size, layout::Context gtx) {
  if (th == nullptr || !th->Shaper || txt.empty()) return {};
  text::Shaper& sh = *th->Shaper;
  sh.LayoutString(inkParams({.Typeface = face, .Style = style, .Weight = weight}, size, gtx), txt);
  Rectangle ink;
  std::optional<int> lineTop;
  while (auto g = sh.NextGlyph()) {
    // One vertical origin for the whole call: the first glyph's line top.
    if (!lineTop) lineTop = g->Y - text::Ceil(g->Ascent);
    int left = text::Floor(g->X + g->Bounds.Min.X), right = text::Ceil(g->X + g->Bounds.Max.X);
    int top = text::Floor(g->Bounds.Min.Y) + g->Y - *lineTop;
    int bottom = text::Ceil(g->Bounds.Max.Y) + g->Y - *lineTop;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (left == right || top == bottom) continue;  // spaces, empty glyphs
    Rectangle box{{left, top}, {right, bottom}};
    ink = ink.Empty() ? box : ink.Union(box);
  }
  return ink;
}

int lineInkShift(const material::Theme* th, std::string_view txt, unit::Sp size, layout::Context gtx) {
  gtx.Constraints.Max.X = std::max(gtx.Constraints.Max.X, 64);
  std::string_view sample = txt.empty() ? std::string_view("国") : txt;
  Rectangle ink = glyphInk(th, "", font::Regular, font::Normal, sample, size, gtx);
  if (ink.Max.Y - ink.Min.Y <= 0 || th == nullptr || !th->Shaper) return 0;
  text::Shaper& sh = *th->Shaper;
  sh.LayoutString(inkParams({}, size, gtx), sample);
  std::optional<text::Glyph> first;
  while (auto g = sh.NextGlyph()) {
    if (!first) first = g;
  }
  if (!first) return 0;
  int lineHeight = text::Ceil(first->Ascent) + text::Ceil(first->Descent);
  return lineHeight / 2 - (ink.Min.Y + ink.Max.Y) / 2;
}

std::string_view shownPart(std::string_view txt, unit::Sp size, const layout::Context& gtx) {
  return text::ShowablePart(txt, inkParams({}, size, gtx));
}

inkLabel layoutInkLabel(const material::Theme* th, font::Weight weight, NRGBA color, std::string_view whole,
                        unit::Sp size, layout::Context gtx) {
  gtx.Constraints.Min = {};
  // Names come from the service at any length; the line shows the same with only the start of a
  // long one, which keeps the measuring and the label's copy of it small.
  const std::string_view txt = shownPart(whole, size, gtx);
  Rectangle ink = glyphInk(th, "", font::Regular, weight, txt, size, gtx);
  const int advance = ink.Empty() ? lineAdvance(th, weight, txt, size, gtx) : 0;
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  layout::Dimensions dims;
  if (th != nullptr && th->Shaper) {
    material::LabelStyle l = material::Label(*th, size, std::string(txt));
    l.Color = color;
    l.Font.Weight = weight;
    l.MaxLines = 1;
    l.Truncator = "…";
    l.LineHeightScale = 1.0f;
    dims = l.Layout(gtx);
  }
  inkLabel out{.call = m.Stop(), .ink = ink, .width = dims.Size.X};
  if (out.ink.Empty()) {
    out.width = std::max(out.width, advance);
    out.ink = Rectangle{{0, 0}, {out.width, dims.Size.Y}};
  }
  return out;
}

layout::Dimensions layoutInkText(const material::Theme* th, font::Weight weight, NRGBA color, std::string_view txt,
                                 unit::Sp size, layout::Context gtx) {
  inkLabel l = layoutInkLabel(th, weight, color, txt, size, gtx);
  int dx = -std::min(l.ink.Min.X, 0), dy = -l.ink.Min.Y;
  vetra::op::TransformStack t = vetra::op::Offset({dx, dy}).Push(*gtx.Ops);
  l.call.Add(*gtx.Ops);
  t.Pop();
  int w = dx + std::max(l.width, l.ink.Max.X), h = l.ink.Max.Y - l.ink.Min.Y;
  return {.Size = {std::max(w, 1), std::max(h, 1)}, .Baseline = 0};
}

vetra::f32::Point dpPt(float x, float y, const layout::Context& gtx) {
  return {float(gtx.Dp(unit::Dp(x))), float(gtx.Dp(unit::Dp(y)))};
}

namespace {

// The stroke width of the account menu's line icons: 1.3 dp, at least a pixel.
float lineIconWidth(const layout::Context& gtx) { return std::max(float(gtx.Dp(unit::Dp(1))) * 1.3f, 1.0f); }

void strokeCircle(NRGBA color, float w, float x0, float y0, float x1, float y1, const layout::Context& gtx) {
  vetra::f32::Point a = dpPt(x0, y0, gtx), b = dpPt(x1, y1, gtx);
  clip::Ellipse e(vetra::image::Rect(int(a.X), int(a.Y), int(b.X), int(b.Y)));
  paint::FillShape(*gtx.Ops, color, clip::Stroke{e.Path(*gtx.Ops), w}.Op());
}

void strokeQuad(NRGBA color, float w, vetra::f32::Point from, vetra::f32::Point ctrl, vetra::f32::Point to,
                const layout::Context& gtx) {
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo(from);
  p.QuadTo(ctrl, to);
  paint::FillShape(*gtx.Ops, color, clip::Stroke{p.End(), w}.Op());
}

layout::Dimensions iconSize(int dp, const layout::Context& gtx) {
  int s = gtx.Dp(unit::Dp(float(dp)));
  return {.Size = {s, s}};
}

}  // namespace

layout::Dimensions layoutProfileIcon(NRGBA color, layout::Context gtx) {
  float w = lineIconWidth(gtx);
  strokeCircle(color, w, 1, 1, 15, 15, gtx);
  strokeCircle(color, w, 6, 4, 10, 8, gtx);
  strokeQuad(color, w, dpPt(4, 13, gtx), dpPt(8, 9, gtx), dpPt(12, 13, gtx), gtx);
  return iconSize(16, gtx);
}

layout::Dimensions layoutMemberIcon(NRGBA color, layout::Context gtx) {
  float w = lineIconWidth(gtx);
  vetra::op::TransformStack t = vetra::op::Offset({0, gtx.Dp(unit::Dp(1))}).Push(*gtx.Ops);
  strokeCircle(color, w, 5, 1, 11, 7, gtx);
  strokeQuad(color, w, dpPt(2, 13, gtx), dpPt(8, 7, gtx), dpPt(14, 13, gtx), gtx);
  t.Pop();
  return iconSize(16, gtx);
}

layout::Dimensions layoutTeamIcon(NRGBA color, layout::Context gtx) {
  float w = lineIconWidth(gtx);
  vetra::op::TransformStack t = vetra::op::Offset({0, -(gtx.Dp(unit::Dp(1)) / 2)}).Push(*gtx.Ops);
  strokeCircle(color, w, 9, 1, 14, 6, gtx);
  strokeQuad(color, w, dpPt(8, 11, gtx), dpPt(12, 6, gtx), dpPt(16, 11, gtx), gtx);
  strokeCircle(color, w, 1, 6, 7, 12, gtx);
  strokeQuad(color, w, dpPt(0, 16, gtx), dpPt(4, 11, gtx), dpPt(8, 16, gtx), gtx);
  t.Pop();
  return iconSize(16, gtx);
}

layout::Dimensions layoutGridIcon(NRGBA color, layout::Context gtx) {
  int s = gtx.Dp(unit::Dp(5));
  if (s <= 0) s = 1;
  int g = gtx.Dp(unit::Dp(2)), r = gtx.Dp(unit::Dp(1));
  for (auto [x, y] : {std::pair{0, 0}, {s + g, 0}, {0, s + g}, {s + g, s + g}}) {
    fillRoundedRect(vetra::image::Rect(x, y, x + s, y + s), r, color, gtx);
  }
  return {.Size = {2 * s + g, 2 * s + g}};
}

layout::Dimensions layoutSearchIcon(layout::Context gtx) {
  const NRGBA color = kSearchIcon;
  const float w = 1.4f;  // not scaled with the density
  strokeCircle(color, w, 1, 1, 9, 9, gtx);
  strokeLine(color, w, dpPt(8, 8, gtx), dpPt(12, 12, gtx), gtx);
  return iconSize(14, gtx);
}

// --- Wordmark and team name ---

namespace {

// The display faces' family when any were found, else the built-in collection's own typeface.
font::Typeface displayFamily() {
  if (!loadDisplay().empty()) return kDisplayFamily;
  const auto& builtin = vetra::font::builtin::Collection();
  return builtin.empty() ? font::Typeface{} : builtin.front().Font.Typeface;
}

}  // namespace

layout::Dimensions layoutInkWord(const material::Theme& th, std::string txt, NRGBA color, layout::Context gtx) {
  const font::Typeface family = displayFamily();
  Rectangle ink = glyphInk(&th, family, font::Regular, font::Bold, txt, unit::Sp(22), gtx);
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  material::LabelStyle l = material::Label(th, unit::Sp(22), std::move(txt));
  l.Color = color;
  l.Font.Typeface = family;
  l.Font.Style = font::Regular;
  l.Font.Weight = font::Bold;
  l.MaxLines = 1;
  l.LineHeightScale = 1.0f;
  layout::Dimensions d = th.Shaper ? l.Layout(gtx) : layout::Dimensions{};
  vetra::op::CallOp call = m.Stop();
  const int dy = ink.Empty() ? 0 : -ink.Min.Y;
  const int h = ink.Empty() ? d.Size.Y : ink.Max.Y - ink.Min.Y;
  vetra::op::TransformStack t = vetra::op::Offset({0, dy}).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
  return {.Size = {d.Size.X, h}, .Baseline = 0};
}

layout::Dimensions layoutWordmarkCursor(layout::Context gtx) {
  const int side = std::max(gtx.Dp(unit::Dp(9)), 4);
  int r = gtx.Dp(unit::Dp(2));
  if (r <= 0) r = 1;
  fillRoundedRect(vetra::image::Rect(0, 0, side, side), r, kWordmarkCursor, gtx);
  return {.Size = {side, side}};
}

layout::Dimensions layoutBrandLockup(const material::Theme& th, layout::Context gtx) {
  gtx.Constraints.Min = {};
  return layout::Flex{.Alignment = layout::End}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) { return layoutInkWord(th, "K", palette::kGold, gtx); }),
      layout::Rigid([&](layout::Context gtx) { return layoutInkWord(th, "orvel", palette::kWhite, gtx); }),
      layout::Rigid(layout::Spacer{unit::Dp(5), unit::Dp(0)}), layout::Rigid(layoutWordmarkCursor));
}

layout::Dimensions layoutTeamName(const material::Theme& th, std::string_view whole, bool hovered,
                                  layout::Context gtx) {
  const int padX = gtx.Dp(unit::Dp(8)), padY = gtx.Dp(unit::Dp(5));
  // The name is cut with "…" where it and its padding would pass the width offered.
  layout::Context tgtx = gtx;
  tgtx.Constraints.Max.X = std::max(gtx.Constraints.Max.X - 2 * padX, 0);
  tgtx.Constraints.Min.X = std::min(tgtx.Constraints.Min.X, tgtx.Constraints.Max.X);
  const std::string_view name = shownPart(whole, unit::Sp(18), tgtx);
  material::LabelStyle l = material::Label(th, unit::Sp(18), std::string(name));
  l.Color = hovered ? palette::kGold : palette::kWhite;
  l.Font.Weight = font::SemiBold;
  l.MaxLines = 1;
  l.LineHeightScale = 1.0f;
  Rectangle ink = glyphInk(&th, l.Font.Typeface, l.Font.Style, font::SemiBold, name, unit::Sp(18), tgtx);
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  layout::Dimensions d = th.Shaper ? l.Layout(tgtx) : layout::Dimensions{};
  vetra::op::CallOp call = m.Stop();
  if (ink.Empty()) ink = Rectangle{{0, 0}, {d.Size.X, d.Size.Y}};
  const Rectangle box{{ink.Min.X - padX, ink.Min.Y - padY}, {ink.Max.X + padX, ink.Max.Y + padY}};
  const int w = box.Max.X - box.Min.X, h = box.Max.Y - box.Min.Y;
  // A faint white wash while hovered.
  constexpr NRGBA kWash{palette::kWhite.R, palette::kWhite.G, palette::kWhite.B, 0x28};
  if (hovered) fillRoundedRect(vetra::image::Rect(0, 0, w, h), h / 2, kWash, gtx);
  vetra::op::TransformStack t = vetra::op::Offset({-box.Min.X, -box.Min.Y}).Push(*gtx.Ops);
  call.Add(*gtx.Ops);
  t.Pop();
  return {.Size = {w, h}};
}

}  // namespace korvel::desktop
