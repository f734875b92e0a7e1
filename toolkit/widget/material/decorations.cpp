#include "toolkit/widget/material/decorations.h"

#include <utility>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/widget/material/clickable.h"

namespace vetra::widget::material {

namespace clip = op::clip;
namespace paint = op::paint;
using io::system::Action;

DecorationsStyle Decorations(const Theme& th, widget::Decorations* deco, Action actions, std::string title) {
  LabelStyle label = Body1(th, std::move(title));
  label.Color = th.Palette.ContrastFg;
  return {
      .Decorations = deco,
      .Actions = actions,
      .TitleLabel = std::move(label),
      .BackgroundColor = th.Palette.ContrastBg,
      .ButtonColor = th.Palette.ContrastFg,
  };
}

layout::Dimensions DecorationsStyle::Layout(const layout::Context& gtx) const {
  op::Ops& o = *gtx.Ops;
  const layout::Inset inset = layout::UniformInset(unit::Dp(10));

  auto buttons = [&](layout::Context gtx) {
    image::Point size;
    // Maximise and restore share one button, which shows the window's mode.
    Action left = Actions & ~io::system::ActionUnmaximize;
    for (uint32_t bit = 1; left.V != 0; bit <<= 1) {
      const Action a(bit);
      if (!left.Contain(a)) continue;
      left = left & ~a;
      layout::Dimensions (*glyph)(const layout::Context&) = nullptr;
      if (a == io::system::ActionMinimize) {
        glyph = detail::minimizeWindow;
      } else if (a == io::system::ActionMaximize) {
        glyph = Decorations->Maximized ? detail::maximizedWindow : detail::maximizeWindow;
      } else if (a == io::system::ActionClose) {
        glyph = detail::closeWindow;
      } else {
        continue;  // no button, such as for ActionMove
      }
      const layout::Dimensions dims =
          Clickable(gtx, *Decorations->Clickable(a), [&](layout::Context gtx) {
            io::system::ActionInputOp{a}.Add(*gtx.Ops);
            paint::ColorOp{ButtonColor}.Add(*gtx.Ops);
            return inset.Layout(gtx, glyph);
          });
      size.X += dims.Size.X;
      size.Y = std::max(size.Y, dims.Size.Y);
      // Not pushed: it moves every following button.
      op::Offset({dims.Size.X, 0}).Add(*gtx.Ops);
    }
    return layout::Dimensions{size};
  };

  auto content = [&](layout::Context gtx) {
    gtx.Constraints.Min.Y = 0;
    return layout::Flex{.Axis = layout::Horizontal, .Spacing = layout::SpaceBetween, .Alignment = layout::Middle}
        .Layout(gtx,
                layout::Flexed(1,
                               [&](layout::Context gtx) {
                                 return Decorations->LayoutMove(
                                     gtx, [&](layout::Context gtx) { return inset.Layout(gtx, TitleLabel); });
                               }),
                layout::Rigid(buttons));
  };

  const op::MacroOp m = op::Record(o);
  const layout::Dimensions dims = content(gtx);
  const op::CallOp call = m.Stop();
  paint::FillShape(o, BackgroundColor, clip::Rect(image::Rectangle{{0, 0}, dims.Size}).Op());
  call.Add(o);
  return dims;
}

namespace detail {

namespace {

struct glyphMetrics {
  float s, m, w;
};

glyphMetrics metrics(const layout::Context& gtx) {
  return {float(gtx.Dp(unit::Dp(20))), float(gtx.Dp(unit::Dp(4))), float(gtx.Dp(unit::Dp(2)))};
}

// Strokes the path in the current colour.
void stroke(op::Ops& o, clip::Path& p, float width) {
  const clip::Stack c = clip::Stroke{p.End(), width}.Op().Push(o);
  paint::PaintOp{}.Add(o);
  c.Pop();
}

// The outline of the rectangle (x0, y0)-(x1, y1), square corners.
void rectOutline(clip::Path& p, float x0, float y0, float x1, float y1) {
  p.MoveTo({x0, y0});
  p.LineTo({x1, y0});
  p.LineTo({x1, y1});
  p.LineTo({x0, y1});
  p.Close();
}

layout::Dimensions glyphSize(const glyphMetrics& g) { return {{int(g.s), int(g.s)}, 0}; }

}  // namespace

layout::Dimensions minimizeWindow(const layout::Context& gtx) {
  const glyphMetrics g = metrics(gtx);
  clip::Path p;
  p.Begin(*gtx.Ops);
  // Two margins short of the right edge.
  p.MoveTo({g.m, g.s - g.m});
  p.LineTo({g.s - 2 * g.m, g.s - g.m});
  stroke(*gtx.Ops, p, g.w);
  return glyphSize(g);
}

layout::Dimensions maximizeWindow(const layout::Context& gtx) {
  const glyphMetrics g = metrics(gtx);
  op::Ops& o = *gtx.Ops;
  clip::Path p;
  p.Begin(o);
  rectOutline(p, g.m, g.m, g.s - g.m, g.s - g.m);
  stroke(o, p, g.w);
  // A heavier top edge.
  const clip::Stack top = clip::Rect(image::Rect(int(g.m), int(g.m), int(g.s - g.m), int(2 * g.m))).Push(o);
  paint::PaintOp{}.Add(o);
  top.Pop();
  return glyphSize(g);
}

layout::Dimensions maximizedWindow(const layout::Context& gtx) {
  const glyphMetrics g = metrics(gtx);
  op::Ops& o = *gtx.Ops;
  clip::Path back;
  back.Begin(o);
  rectOutline(back, g.m, g.m, g.s - 2 * g.m, g.s - 2 * g.m);
  stroke(o, back, g.w);
  clip::Path front;
  front.Begin(o);
  rectOutline(front, 2 * g.m, 2 * g.m, g.s - g.m, g.s - g.m);
  stroke(o, front, g.w);
  return glyphSize(g);
}

layout::Dimensions closeWindow(const layout::Context& gtx) {
  const glyphMetrics g = metrics(gtx);
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo({g.m, g.m});
  p.LineTo({g.s - g.m, g.s - g.m});
  p.MoveTo({g.s - g.m, g.m});
  p.LineTo({g.m, g.s - g.m});
  stroke(*gtx.Ops, p, g.w);
  return glyphSize(g);
}

}  // namespace detail
}  // namespace vetra::widget::material
