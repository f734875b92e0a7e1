#include "desktop/kit/field.h"

#include <algorithm>

#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/editor.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
namespace semantic = vetra::io::semantic;
namespace material = vetra::widget::material;
using vetra::image::Point;
using vetra::image::Rect;
using vetra::image::Rectangle;

namespace {

constexpr NRGBA kText = palette::kBodyText;
constexpr NRGBA kHint = palette::kPlaceholder;
constexpr NRGBA kButtonBorder{0xd5, 0xdb, 0xe3, 0xff};
constexpr NRGBA kButtonBorderHover{0xc5, 0xcd, 0xd8, 0xff};
constexpr NRGBA kSoftFill{0xf4, 0xf7, 0xfb, 0xff};
constexpr NRGBA kButtonLabel{0x55, 0x55, 0x55, 0xff};

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// What every clickable control writes first: a button for accessibility, the pointing hand.
void markButton(const layout::Context& gtx) {
  semantic::Button.Add(*gtx.Ops);
  pointer::CursorPointer.Add(*gtx.Ops);
}

}  // namespace

void fillRect(Rectangle r, NRGBA fill, const layout::Context& gtx) {
  clip::Stack s = clip::Rect(r).Push(*gtx.Ops);
  paint::Fill(*gtx.Ops, fill);
  s.Pop();
}

void fillRoundedRect(Rectangle r, int radius, NRGBA fill, const layout::Context& gtx) {
  clip::Stack s = clip::UniformRRect(r, radius).Push(*gtx.Ops);
  paint::Fill(*gtx.Ops, fill);
  s.Pop();
}

void paintRoundedRect(Rectangle r, int radius, int borderWidth, NRGBA fill, NRGBA border,
                      const layout::Context& gtx) {
  if (border == NRGBA{} || borderWidth <= 0) {
    fillRoundedRect(r, radius, fill, gtx);
    return;
  }
  fillRoundedRect(r, radius, border, gtx);
  Rectangle inner = Rect(r.Min.X + borderWidth, r.Min.Y + borderWidth, r.Max.X - borderWidth, r.Max.Y - borderWidth);
  fillRoundedRect(inner, std::max(radius - borderWidth, 0), fill, gtx);
}

void strokeLine(NRGBA color, float width, vetra::f32::Point from, vetra::f32::Point to, const layout::Context& gtx) {
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo(from);
  p.LineTo(to);
  paint::FillShape(*gtx.Ops, color, clip::Stroke{p.End(), width}.Op());
}

bool hoveredOrFocused(const Clickable& c, const layout::Context& gtx) {
  return c.Hovered() || keyFocused(c, gtx);
}

bool keyFocused(const Clickable& c, const layout::Context& gtx) { return gtx.Enabled() && gtx.Focused(&c); }

void strokeFocusRing(Rectangle r, int radius, const layout::Context& gtx) {
  const int w = std::max(dp(gtx, 2), 2);
  if (r.Dx() <= 2 * w || r.Dy() <= 2 * w) {
    fillRoundedRect(r, radius, palette::kAccent, gtx);
    return;
  }
  // The outer shape less the inner one, as one path filled with the even-odd rule would be:
  // four bands, so that the ring lies wholly inside r.
  const Rectangle inner = Rect(r.Min.X + w, r.Min.Y + w, r.Max.X - w, r.Max.Y - w);
  if (radius <= 0) {
    fillRect(Rect(r.Min.X, r.Min.Y, r.Max.X, inner.Min.Y), palette::kAccent, gtx);
    fillRect(Rect(r.Min.X, inner.Max.Y, r.Max.X, r.Max.Y), palette::kAccent, gtx);
    fillRect(Rect(r.Min.X, inner.Min.Y, inner.Min.X, inner.Max.Y), palette::kAccent, gtx);
    fillRect(Rect(inner.Max.X, inner.Min.Y, r.Max.X, inner.Max.Y), palette::kAccent, gtx);
    return;
  }
  const Rectangle mid = Rect(r.Min.X + w / 2, r.Min.Y + w / 2, r.Max.X - (w + 1) / 2, r.Max.Y - (w + 1) / 2);
  const clip::PathSpec ring = clip::UniformRRect(mid, std::max(radius - w / 2, 0)).Path(*gtx.Ops);
  paint::FillShape(*gtx.Ops, palette::kAccent, clip::Stroke{ring, float(w)}.Op());
}

// --- Buttons ---

layout::Dimensions layoutPillButton(const Theme& th, Clickable& btn, std::string text, NRGBA fill, bool border,
                                    NRGBA hoverFill, NRGBA label, layout::Context gtx) {
  const int h = dp(gtx, 40), w = gtx.Constraints.Max.X;
  gtx.Constraints = layout::Exact({w, h});
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const bool hot = hoveredOrFocused(btn, gtx);
    const NRGBA bg = hot ? hoverFill : fill;
    if (border) {
      paintRoundedRect(Rect(0, 0, w, h), h / 2, dp(gtx, 1), bg, hot ? kButtonBorderHover : kButtonBorder, gtx);
    } else {
      fillRoundedRect(Rect(0, 0, w, h), h / 2, bg, gtx);
    }
    vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
    layout::Dimensions l = layoutInkText(&th, font::Normal, label, std::move(text), unit::Sp(14), gtx);
    vetra::op::CallOp call = m.Stop();
    clip::Stack c = clip::Rect(Rect(0, 0, w, h)).Push(*gtx.Ops);
    const int pad = dp(gtx, 16);
    int room = w - 2 * pad;
    if (room <= 0) room = w;
    int x = l.Size.X <= room ? (w - l.Size.X) / 2 : pad;
    int y = (h - l.Size.Y) / 2;
    vetra::op::TransformStack t = vetra::op::Offset({std::max(x, 0), std::max(y, 0)}).Push(*gtx.Ops);
    call.Add(*gtx.Ops);
    t.Pop();
    c.Pop();
    return layout::Dimensions{.Size = {w, h}};
  });
}

layout::Dimensions layoutPrimaryButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx) {
  return layoutPillButton(th, btn, std::move(text), palette::kAccent, false, palette::kAccentHover,
                          palette::kWhite, gtx);
}

layout::Dimensions layoutCancelButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx) {
  return layoutPillButton(th, btn, std::move(text), palette::kWhite, true, kSoftFill, kButtonLabel, gtx);
}

layout::Dimensions layoutOutlineButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx) {
  const int h = dp(gtx, 32), w = gtx.Constraints.Max.X;
  gtx.Constraints = layout::Exact({w, h});
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const bool hot = hoveredOrFocused(btn, gtx);
    paintRoundedRect(Rect(0, 0, w, h), dp(gtx, 6), dp(gtx, 1), hot ? kSoftFill : palette::kWhite,
                     hot ? kButtonBorderHover : kButtonBorder, gtx);
    return layout::Center.Layout(gtx, [&](layout::Context gtx) {
      return layoutInkText(&th, font::Normal, kButtonLabel, text, unit::Sp(13), gtx);
    });
  });
}

layout::Dimensions layoutQuietButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const bool hot = hoveredOrFocused(btn, gtx);
    return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(6), .Right = {}}.Layout(gtx, [&](layout::Context gtx) {
      material::LabelStyle l = material::Label(th, unit::Sp(12), text);
      l.Color = hot ? palette::kError : NRGBA{0xc0, 0xc0, 0xc0, 0xff};
      l.LineHeightScale = 1.0f;
      return l.Layout(gtx);
    });
  });
}

layout::Dimensions layoutAvatar(const Theme& th, Clickable& btn, std::string initial, layout::Context gtx) {
  const int side = dp(gtx, 44);
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    gtx.Constraints = layout::Exact({side, side});
    const NRGBA fill = btn.Hovered() ? NRGBA{0xe0, 0x5a, 0x45, 0xff} : NRGBA{0xc7, 0x3e, 0x32, 0xff};
    paint::FillShape(*gtx.Ops, fill, clip::Ellipse(Rect(0, 0, side, side)).Op(*gtx.Ops));
    return layout::Center.Layout(gtx, [&](layout::Context gtx) {
      return layoutInkText(&th, font::Normal, palette::kWhite, initial, unit::Sp(16), gtx);
    });
  });
}

// --- Surfaces, text and lines ---

layout::Dimensions layoutSurface(const layout::Widget& content, float radiusDp, layout::Context gtx) {
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  layout::Dimensions d = content(gtx);
  vetra::op::CallOp call = m.Stop();
  const int bw = dp(gtx, 1), r = dp(gtx, radiusDp);
  paintRoundedRect(Rect(0, 0, d.Size.X, d.Size.Y), r, bw, palette::kWhite, palette::kFieldBorder, gtx);
  Rectangle inner = Rect(bw, bw, d.Size.X - bw, d.Size.Y - bw);
  if (d.Size.X - 2 * bw > 0 && d.Size.Y - 2 * bw > 0) {
    clip::Stack c = clip::UniformRRect(inner, std::max(r - bw, 0)).Push(*gtx.Ops);
    call.Add(*gtx.Ops);
    c.Pop();
  } else {
    call.Add(*gtx.Ops);
  }
  return d;
}

layout::Dimensions layoutLoginCard(const layout::Widget& content, layout::Context gtx) {
  int w = dp(gtx, 380);
  const int narrow = gtx.Constraints.Max.X - dp(gtx, 48);
  if (narrow > 0 && narrow < w) w = narrow;
  if (w <= 0) w = gtx.Constraints.Max.X;
  gtx.Constraints.Min = {w, 0};
  gtx.Constraints.Max.X = w;
  vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
  const int h = content(gtx).Size.Y;
  vetra::op::CallOp call = m.Stop();
  paintRoundedRect(Rect(0, 0, w, h), dp(gtx, 16), dp(gtx, 1), palette::kWhite, palette::kFieldBorder, gtx);
  call.Add(*gtx.Ops);
  return {.Size = {w, h}};
}

layout::Dimensions layoutCenteredText(const Theme& th, std::string text, NRGBA color, font::Weight weight,
                                      unit::Sp size, layout::Context gtx, int maxLines) {
  gtx.Constraints.Min.X = gtx.Constraints.Max.X;
  material::LabelStyle l = material::Label(th, size, std::move(text));
  l.Color = color;
  l.Font.Weight = weight;
  l.Alignment = vetra::text::Middle;
  l.LineHeightScale = 1.0f;
  l.MaxLines = std::max(maxLines, 0);
  return l.Layout(gtx);
}

layout::Dimensions layoutRule(NRGBA color, layout::Context gtx) {
  int t = dp(gtx, 1);
  if (t <= 0) t = 1;
  const int w = gtx.Constraints.Max.X;
  paint::FillShape(*gtx.Ops, color, clip::Rect(Rect(0, 0, w, t)).Op());
  return {.Size = {w, t}};
}

layout::Dimensions layoutHairline(layout::Context gtx) { return layoutRule({0xee, 0xf1, 0xf6, 0xff}, gtx); }

layout::FlexChild gap(float heightDp) { return layout::Rigid(layout::Spacer{.Width = {}, .Height = unit::Dp(heightDp)}); }

// --- Input fields ---

layout::Dimensions layoutFieldPress(Tag tag, Editor* ed, layout::Context gtx) {
  const Point max = gtx.Constraints.Max;
  clip::Stack c = clip::Rect(Rect(0, 0, max.X, max.Y)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, tag);
  pointer::CursorText.Add(*gtx.Ops);
  while (auto ev = gtx.Event(pointer::Filter{.Target = tag, .Kinds = pointer::Press})) {
    if (std::holds_alternative<pointer::Event>(*ev) && gtx.Enabled()) gtx.Execute(vetra::io::key::FocusCmd{ed});
  }
  c.Pop();
  return {.Size = max};
}

layout::Dimensions layoutVCenter(const layout::Widget& w, layout::Context gtx) {
  gtx.Constraints.Min.Y = gtx.Constraints.Max.Y;
  return layout::W.Layout(gtx, [&](layout::Context gtx) {
    gtx.Constraints.Min = {};
    return w(gtx);
  });
}

std::string editorSample(Editor* ed, std::string_view sample) {
  if (ed != nullptr) {
    std::string t = ed->Text();
    if (!t.empty()) return t;
  }
  return std::string(sample);
}

layout::Dimensions layoutFieldEditor(const Theme& th, std::string_view sample, const layout::Widget& editor,
                                     unit::Sp size, layout::Context gtx) {
  const int shift = lineInkShift(&th, sample, size, gtx);
  return layoutVCenter(
      [&](layout::Context gtx) {
        vetra::op::TransformStack t = vetra::op::Offset({0, shift}).Push(*gtx.Ops);
        layout::Dimensions d = editor(gtx);
        t.Pop();
        return d;
      },
      gtx);
}

layout::Dimensions layoutFieldPlaceholder(const Theme& th, Editor& ed, std::string hint, unit::Sp size,
                                          layout::Context gtx) {
  if (ed.Len() > 0) return {.Size = gtx.Constraints.Max};
  return layoutVCenter(
      [&](layout::Context gtx) { return layoutInkText(&th, font::Normal, kHint, hint, size, gtx); }, gtx);
}

namespace {

// Press area, placeholder and editor, stacked, at one text size.
layout::Dimensions layoutEditorStack(const Theme& th, Editor& ed, Tag tag, const std::string& hint, unit::Sp size,
                                     layout::Context gtx) {
  const std::string sample = editorSample(&ed, hint);
  auto editor = [&](layout::Context gtx) {
    gtx.Constraints.Min.X = gtx.Constraints.Max.X;
    material::EditorStyle e = material::Editor(th, &ed, "");
    e.TextSize = size;
    e.Color = kText;
    e.LineHeightScale = 1.0f;
    return e.Layout(gtx);
  };
  return layout::Stack{.Alignment = layout::NW}.Layout(
      gtx, layout::Expanded([&](layout::Context gtx) { return layoutFieldPress(tag, &ed, gtx); }),
      layout::Expanded([&](layout::Context gtx) { return layoutFieldPlaceholder(th, ed, hint, size, gtx); }),
      layout::Expanded([&](layout::Context gtx) { return layoutFieldEditor(th, sample, editor, size, gtx); }));
}

}  // namespace

layout::Dimensions layoutRoundEditor(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx) {
  return layoutEditorStack(th, ed, tag, hint, unit::Sp(14), gtx);
}

layout::Dimensions layoutRoundFieldInset(const layout::Widget& content, float rightDp, layout::Context gtx) {
  const int h = dp(gtx, 40), w = gtx.Constraints.Max.X;
  gtx.Constraints = layout::Exact({w, h});
  paintRoundedRect(Rect(0, 0, w, h), h / 2, dp(gtx, 1), palette::kWhite, palette::kFieldBorder, gtx);
  return layout::Inset{.Top = unit::Dp(1), .Bottom = unit::Dp(1), .Left = unit::Dp(16), .Right = unit::Dp(rightDp)}
      .Layout(gtx, content);
}

layout::Dimensions layoutRoundInput(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx) {
  return layoutRoundFieldInset(
      [&](layout::Context gtx) { return layoutRoundEditor(th, ed, tag, hint, gtx); }, 16, gtx);
}

layout::Dimensions layoutRoundPasswordInput(const Theme& th, Editor& ed, Tag tag, Clickable& reveal, bool& visible,
                                            std::string hint, layout::Context gtx) {
  if (reveal.Clicked(gtx)) visible = !visible;
  ed.Mask = visible ? 0 : U'•';
  // Shown or hidden, a password never goes through the input method.
  ed.InputHint = vetra::io::key::HintPassword;
  return layoutRoundFieldInset(
      [&](layout::Context gtx) {
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
            gtx, layout::Flexed(1, [&](layout::Context gtx) { return layoutRoundEditor(th, ed, tag, hint, gtx); }),
            layout::Rigid([&](layout::Context gtx) { return layoutPasswordReveal(reveal, visible, gtx); }));
      },
      6, gtx);
}

layout::Dimensions layoutPasswordReveal(Clickable& reveal, bool visible, layout::Context gtx) {
  const int side = dp(gtx, 28);
  gtx.Constraints = layout::Exact({side, side});
  return reveal.Layout(gtx, [&](layout::Context gtx) {
    semantic::Button.Add(*gtx.Ops);
    semantic::DescriptionOp{visible ? "隐藏密码" : "显示密码"}.Add(*gtx.Ops);
    pointer::CursorPointer.Add(*gtx.Ops);
    const NRGBA color = reveal.Hovered() ? kText : palette::kSecondaryText;
    return layout::Center.Layout(gtx, [&](layout::Context gtx) { return layoutEyeIcon(color, visible, gtx); });
  });
}

layout::Dimensions layoutEyeIcon(NRGBA color, bool open, layout::Context gtx) {
  const int side = dp(gtx, 16);
  gtx.Constraints = layout::Exact({side, side});
  paintEyeIcon(color, side, open, gtx);
  return {.Size = {side, side}};
}

void paintEyeIcon(NRGBA color, int size, bool open, const layout::Context& gtx) {
  const float s = float(size);
  const float w = std::max(s / 12, 1.2f);
  if (!open) {
    paintClosedEyeIcon(color, s, w, gtx);
    return;
  }
  const float c = 0.5f * s, a = 0.42f * s, b = 0.22f * s;
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo({c - a, c});
  p.QuadTo({c, c - 2 * b}, {c + a, c});
  p.QuadTo({c, c + 2 * b}, {c - a, c});
  p.Close();
  paint::FillShape(*gtx.Ops, color, clip::Stroke{p.End(), w}.Op());
  // The pupil: a ring one pixel wide around a white centre.
  const int r = std::max(int(0.5f + 0.14f * s), 2), k = int(c);
  paintRoundedRect(Rect(k - r, k - r, k + r, k + r), r, 1, palette::kWhite, color, gtx);
}

void paintClosedEyeIcon(NRGBA color, float size, float width, const layout::Context& gtx) {
  const float u = size / 24;
  auto pt = [u](float x, float y) { return vetra::f32::Point{x * u, y * u}; };
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo(pt(21, 9));
  p.CubeTo(pt(18.6f, 11.67f), pt(15.6f, 13), pt(12, 13));
  p.CubeTo(pt(8.4f, 13), pt(5.4f, 11.67f), pt(3, 9));
  paint::FillShape(*gtx.Ops, color, clip::Stroke{p.End(), width}.Op());
  strokeLine(color, width, pt(3, 15), pt(5.5f, 11.2f), gtx);
  strokeLine(color, width, pt(21, 15), pt(18.5f, 11.2f), gtx);
  strokeLine(color, width, pt(9, 17), pt(9.5f, 12.5f), gtx);
  strokeLine(color, width, pt(15, 17), pt(14.5f, 12.5f), gtx);
}

// --- Search box ---

layout::Dimensions layoutSearchBoxW(const Theme& th, Editor& ed, Tag tag, std::string hint, float widthDp,
                                    layout::Context gtx) {
  int w = dp(gtx, widthDp);
  if (gtx.Constraints.Max.X > 0 && gtx.Constraints.Max.X < w) w = gtx.Constraints.Max.X;
  const int h = dp(gtx, 36);
  gtx.Constraints = layout::Exact({w, h});
  paintRoundedRect(Rect(0, 0, w, h), dp(gtx, 6), dp(gtx, 1), palette::kWhite, {0xd8, 0xdc, 0xe3, 0xff}, gtx);
  return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(10), .Right = unit::Dp(12)}.Layout(gtx, [&](layout::Context gtx) {
    return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
        gtx, layout::Rigid([](layout::Context gtx) { return layoutSearchIcon(gtx); }),
        layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}), layout::Flexed(1, [&](layout::Context gtx) {
          return layoutVCenter(
              [&](layout::Context gtx) { return layoutSearchEditor(th, ed, tag, hint, gtx); }, gtx);
        }));
  });
}

layout::Dimensions layoutSearchBox(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx) {
  return layoutSearchBoxW(th, ed, tag, std::move(hint), 260, gtx);
}

std::string searchQuery(Editor& ed, const layout::Context& gtx) {
  // The box's own layout later in the frame finds these events taken; nothing else reads them.
  while (ed.Update(gtx)) {
  }
  return ed.Text();
}

layout::Dimensions layoutSearchEditor(const Theme& th, Editor& ed, Tag tag, std::string hint, layout::Context gtx) {
  return layoutEditorStack(th, ed, tag, hint, unit::Sp(13), gtx);
}

void fillField(Editor& ed, fieldFill& f, std::string value) {
  ed.SetText(value);
  f.value = std::move(value);
  f.version = ed.TextVersion();
  f.shown = std::min(ed.Text().size(), f.value.size());
}

bool fieldEdited(const Editor& ed, const fieldFill& f) { return ed.TextVersion() != f.version; }

std::optional<std::string> fieldText(Editor& ed, const fieldFill& f) {
  if (!fieldEdited(ed, f)) return f.value;
  std::string text = ed.Text();
  if (fieldAtLimit(text)) return std::nullopt;
  if (f.shown < f.value.size()) {
    const std::string_view start = std::string_view(f.value).substr(0, f.shown);
    const size_t n = std::min(text.size(), start.size());
    size_t head = 0, tail = 0;
    while (head < n && text[head] == start[head]) head++;
    while (tail < n - head && text[text.size() - 1 - tail] == start[start.size() - 1 - tail]) tail++;
    if (2 * (head + tail) >= start.size()) return std::nullopt;
  }
  return text;
}

bool fieldAtLimit(std::string_view text) {
  size_t runes = 0;
  for (char c : text) runes += (uint8_t(c) & 0xc0) != 0x80;
  return runes >= size_t(kMaxFieldRunes);
}

}  // namespace korvel::desktop
