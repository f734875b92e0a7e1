#include "desktop/kit/modal.h"

#include "desktop/kit/theme.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/paint/paint.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace pointer = vetra::io::pointer;
using vetra::image::Rect;

namespace {

// The tag of every card's blank area: its presses are taken and dropped.
int cardBlank;

}  // namespace

layout::Dimensions layoutScrim(Tag tag, NRGBA tint, const std::function<void()>& dismiss, layout::Context gtx) {
  const vetra::image::Point max = gtx.Constraints.Max;
  clip::Stack c = clip::Rect(Rect(0, 0, max.X, max.Y)).Push(*gtx.Ops);
  vetra::io::event::Op(*gtx.Ops, tag);
  if (tint.A != 0) paint::Fill(*gtx.Ops, tint);
  while (auto ev = gtx.Event(pointer::Filter{.Target = tag, .Kinds = pointer::Press})) {
    if (std::holds_alternative<pointer::Event>(*ev) && dismiss) dismiss();
  }
  c.Pop();
  return {.Size = max};
}

bool escapePressed(const layout::Context& gtx) {
  namespace key = vetra::io::key;
  bool pressed = false;
  while (auto ev = gtx.Source.Event(key::Filter{.Name = std::string(key::NameEscape)})) {
    const auto* e = std::get_if<key::Event>(&*ev);
    if (e != nullptr && e->State == key::Press) pressed = true;
  }
  return pressed;
}

layout::Dimensions layoutOverlay(Tag tag, const std::function<void()>& dismiss, const layout::Widget& card,
                                 layout::Context gtx) {
  gtx.Constraints.Min = gtx.Constraints.Max;
  while (gtx.Event(pointer::Filter{.Target = &cardBlank, .Kinds = pointer::Press})) {
  }
  return layout::Stack{.Alignment = layout::NW}.Layout(
      gtx,
      layout::Expanded(
          [&](layout::Context gtx) { return layoutScrim(tag, palette::kModalScrim, dismiss, gtx); }),
      layout::Stacked([&](layout::Context gtx) {
        gtx.Constraints.Min = gtx.Constraints.Max;
        return layout::Center.Layout(gtx, [&](layout::Context gtx) {
          gtx.Constraints.Min = {};
          vetra::op::MacroOp m = vetra::op::Record(*gtx.Ops);
          layout::Dimensions d = card(gtx);
          vetra::op::CallOp call = m.Stop();
          // The card's own area, beneath its controls.
          clip::Stack c = clip::Rect(Rect(0, 0, d.Size.X, d.Size.Y)).Push(*gtx.Ops);
          vetra::io::event::Op(*gtx.Ops, &cardBlank);
          c.Pop();
          call.Add(*gtx.Ops);
          return d;
        });
      }));
}

layout::Dimensions layoutModalTitle(const Theme& th, std::string title, layout::Context gtx) {
  return layout::Flex{.Axis = layout::Vertical}.Layout(
      gtx,
      layout::Rigid([&](layout::Context gtx) {
        gtx.Constraints = layout::Exact({gtx.Constraints.Max.X, gtx.Dp(unit::Dp(48))});
        return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
            gtx, layout::Rigid(layout::Spacer{.Width = unit::Dp(22), .Height = {}}),
            layout::Flexed(1,
                           [&](layout::Context gtx) {
                             return layoutVCenter(
                                 [&](layout::Context gtx) {
                                   return layoutInkText(&th, font::Medium, th.Palette.Fg, title,
                                                        th.TextSize * (20 * 0.0625f), gtx);
                                 },
                                 gtx);
                           }),
            layout::Rigid(layout::Spacer{.Width = unit::Dp(22), .Height = {}}));
      }),
      layout::Rigid([](layout::Context gtx) { return layoutRule({0xd4, 0xd9, 0xe1, 0xff}, gtx); }));
}

}  // namespace korvel::desktop
