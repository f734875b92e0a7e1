#include "desktop/admin/formkit.h"

#include <algorithm>

#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace material = vetra::widget::material;
using vetra::image::Rect;

namespace {

constexpr NRGBA kAccentHot = palette::kAccentHover;

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

void markButton(const layout::Context& gtx) {
  vetra::io::semantic::Button.Add(*gtx.Ops);
  vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
}

// A one-line material label of the kit.
layout::Dimensions label(const Theme& th, std::string text, NRGBA color, layout::Context gtx) {
  material::LabelStyle l = material::Label(th, unit::Sp(14), std::move(text));
  l.Color = color;
  l.MaxLines = 1;
  return l.Layout(gtx);
}

}  // namespace

layout::Dimensions layoutMemberTab(const Theme& th, Clickable& btn, std::string text, bool selected,
                                   layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const NRGBA color = selected || btn.Hovered() ? palette::kAccent : palette::kLabelText;
    const layout::Dimensions d =
        layout::Inset{.Top = unit::Dp(12), .Bottom = unit::Dp(12), .Left = unit::Dp(16), .Right = unit::Dp(16)}.Layout(
            gtx, [&](layout::Context gtx) { return label(th, std::move(text), color, gtx); });
    if (selected) {
      const int bar = std::max(dp(gtx, 3), 1);
      vetra::op::clip::Stack s = vetra::op::clip::Rect(Rect(0, d.Size.Y - bar, d.Size.X, d.Size.Y)).Push(*gtx.Ops);
      vetra::op::paint::Fill(*gtx.Ops, palette::kAccent);
      s.Pop();
    }
    return d;
  });
}

layout::Dimensions layoutLinkButton(const Theme& th, Clickable& btn, std::string text, layout::Context gtx) {
  return btn.Layout(gtx, [&](layout::Context gtx) {
    markButton(gtx);
    const NRGBA color = hoveredOrFocused(btn, gtx) ? kAccentHot : palette::kAccent;
    return layout::UniformInset(unit::Dp(12)).Layout(gtx, [&](layout::Context gtx) {
      return label(th, std::move(text), color, gtx);
    });
  });
}

layout::Dimensions layoutMemberBody(const layout::Widget& body, layout::Context gtx) {
  return layout::Inset{.Top = unit::Dp(20), .Bottom = unit::Dp(12), .Left = unit::Dp(40), .Right = unit::Dp(24)}.Layout(
      gtx, [&](layout::Context gtx) {
        const int w = std::max(std::min(gtx.Constraints.Max.X, dp(gtx, 420)), 1);
        gtx.Constraints.Min.X = gtx.Constraints.Max.X = w;
        return body(gtx);
      });
}

layout::Dimensions layoutMemberLine(const Theme& th, std::string text, const layout::Widget& value,
                                    layout::Context gtx) {
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, layout::Rigid([&](layout::Context gtx) {
        const int w = dp(gtx, 96);
        gtx.Constraints.Min.X = gtx.Constraints.Max.X = w;
        if (text.empty()) return layout::Dimensions{.Size = {w, 0}};
        layout::Dimensions d = layoutMemberValue(th, std::move(text), gtx);
        d.Size.X = w;
        return d;
      }),
      layout::Flexed(1, [&](layout::Context gtx) {
        return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(8), .Right = {}}.Layout(gtx, value);
      }));
}

layout::Dimensions layoutMemberValue(const Theme& th, std::string text, layout::Context gtx) {
  return label(th, std::move(text), palette::kBodyText, gtx);
}

layout::Dimensions layoutMemberField(const Theme& th, const layout::Widget& field, layout::Context gtx) {
  return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
      gtx, layout::Flexed(1, field), layout::Rigid(layout::Spacer{.Width = unit::Dp(4), .Height = {}}),
      layout::Rigid([&](layout::Context gtx) {
        return label(th, "*", palette::kError, gtx);
      }));
}

layout::Widget layoutMemberInput(const Theme& th, Editor& ed, Tag tag, std::string hint) {
  return
      [&th, &ed, tag, hint = std::move(hint)](layout::Context gtx) { return layoutRoundInput(th, ed, tag, hint, gtx); };
}

layout::Widget layoutMemberPasswordInput(const Theme& th, Editor& ed, Tag tag, Clickable& reveal, bool& visible,
                                         std::string hint) {
  return [&th, &ed, tag, &reveal, &visible, hint = std::move(hint)](layout::Context gtx) {
    return layoutRoundPasswordInput(th, ed, tag, reveal, visible, hint, gtx);
  };
}

}  // namespace korvel::desktop
