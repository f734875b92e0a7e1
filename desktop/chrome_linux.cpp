#include "desktop/chrome_linux.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

#include "build/linux/linux.h"
#include "desktop/app.h"
#include "desktop/kit/field.h"
#include "desktop/kit/theme.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/text/decode.h"
#include "toolkit/widget/image.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {

namespace clip = vetra::op::clip;
namespace paint = vetra::op::paint;
namespace system = vetra::io::system;
using vetra::f32::Pt;
using vetra::image::Point;
using vetra::image::Rect;
using vetra::image::Rectangle;

namespace {

constexpr NRGBA kTitleText = palette::kBodyText;

// The size the window gets when the platform turns out to decorate it: the created 1200 × 782
// less the band, so the content keeps its size.
constexpr dpSize kDecoratedSize{1200, 750};

int dp(const layout::Context& gtx, float v) { return gtx.Dp(unit::Dp(v)); }

// The glyphs' centre: half the button's pixel size, rounded toward zero.
Point glyphCentre(const layout::Context& gtx) { return gtx.Constraints.Min.Div(2); }

}  // namespace

void chromeStroke(NRGBA color, Point a, Point b, const layout::Context& gtx) {
  // The line between the pixels' centres, widened by half a pixel to each side and lengthened
  // by half a pixel at each end (square ends).
  const float ax = float(a.X) + 0.5f, ay = float(a.Y) + 0.5f, bx = float(b.X) + 0.5f, by = float(b.Y) + 0.5f;
  float ux = 0.5f, uy = 0;  // half a pixel along the line
  if (const float len = std::hypot(bx - ax, by - ay); len > 0) {
    ux = (bx - ax) / len * 0.5f;
    uy = (by - ay) / len * 0.5f;
  }
  const float nx = -uy, ny = ux;  // half a pixel across it
  clip::Path p;
  p.Begin(*gtx.Ops);
  p.MoveTo(Pt(ax - ux + nx, ay - uy + ny));
  p.LineTo(Pt(bx + ux + nx, by + uy + ny));
  p.LineTo(Pt(bx + ux - nx, by + uy - ny));
  p.LineTo(Pt(ax - ux - nx, ay - uy - ny));
  p.Close();
  paint::FillShape(*gtx.Ops, color, clip::Outline{p.End()}.Op());
}

void chromeStrokeRect(NRGBA color, Rectangle r, const layout::Context& gtx) {
  r = r.Canon();
  if (r.Empty()) return;
  const auto x0 = float(r.Min.X), y0 = float(r.Min.Y), x1 = float(r.Max.X), y1 = float(r.Max.Y);
  clip::Path p;
  p.Begin(*gtx.Ops);
  // The outer edge one way round, the inner edge the other: the ring between them is filled.
  p.MoveTo(Pt(x0, y0));
  p.LineTo(Pt(x1, y0));
  p.LineTo(Pt(x1, y1));
  p.LineTo(Pt(x0, y1));
  p.Close();
  if (r.Dx() > 2 && r.Dy() > 2) {
    p.MoveTo(Pt(x0 + 1, y0 + 1));
    p.LineTo(Pt(x0 + 1, y1 - 1));
    p.LineTo(Pt(x1 - 1, y1 - 1));
    p.LineTo(Pt(x1 - 1, y0 + 1));
    p.Close();
  }
  paint::FillShape(*gtx.Ops, color, clip::Outline{p.End()}.Op());
}

void chromeMinimizeIcon(NRGBA color, const layout::Context& gtx) {
  const Point c = glyphCentre(gtx);
  chromeStroke(color, {c.X - 5, c.Y}, {c.X + 5, c.Y}, gtx);
}

void chromeMaximizeIcon(NRGBA color, const layout::Context& gtx) {
  const Point c = glyphCentre(gtx);
  chromeStrokeRect(color, Rect(c.X - 5, c.Y - 5, c.X + 6, c.Y + 6), gtx);
}

void chromeRestoreIcon(NRGBA color, const layout::Context& gtx) {
  const Point c = glyphCentre(gtx);
  chromeStrokeRect(color, Rect(c.X - 2, c.Y - 6, c.X + 6, c.Y + 2), gtx);
  chromeStrokeRect(color, Rect(c.X - 6, c.Y - 2, c.X + 2, c.Y + 6), gtx);
}

void chromeCloseIcon(NRGBA color, const layout::Context& gtx) {
  const Point c = glyphCentre(gtx);
  chromeStroke(color, {c.X - 5, c.Y - 5}, {c.X + 5, c.Y + 5}, gtx);
  chromeStroke(color, {c.X + 5, c.Y - 5}, {c.X - 5, c.Y + 5}, gtx);
}

namespace {

// sRGB-encoded 8-bit values and linear light, to average the icon's pixels as light adds up.
float linearOf(uint8_t v) {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; i++) {
      float c = float(i) / 255;
      t[size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table[v];
}

uint8_t srgbOf(float l) {
  l = std::clamp(l, 0.0f, 1.0f);
  float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
  return uint8_t(std::lround(c * 255));
}

}  // namespace

std::shared_ptr<vetra::image::NRGBA> shrinkImage(const vetra::image::NRGBA& src, int side) {
  const Point size = src.Rect.Size();
  auto out = std::make_shared<vetra::image::NRGBA>(Rect(0, 0, side, side));
  const double fx = double(size.X) / side, fy = double(size.Y) / side;
  for (int y = 0; y < side; y++) {
    const double y0 = y * fy, y1 = (y + 1) * fy;
    for (int x = 0; x < side; x++) {
      const double x0 = x * fx, x1 = (x + 1) * fx;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      for (int sy = int(y0); sy < std::min(size.Y, int(std::ceil(y1))); sy++) {
        const double wy = std::min(y1, double(sy + 1)) - std::max(y0, double(sy));
        for (int sx = int(x0); sx < std::min(size.X, int(std::ceil(x1))); sx++) {
          const double w = wy * (std::min(x1, double(sx + 1)) - std::max(x0, double(sx)));
          const uint8_t* p = &src.Pix[src.PixOffset(src.Rect.Min.X + sx, src.Rect.Min.Y + sy)];
          const double a = w * p[3] / 255;
          for (int c = 0; c < 3; c++) sum[c] += a * linearOf(p[c]);
          sum[3] += a;
          area += w;
        }
      }
      const double alpha = area > 0 ? sum[3] / area : 0;
      NRGBA px{0, 0, 0, uint8_t(std::lround(alpha * 255))};
      if (sum[3] > 0) {
        px.R = srgbOf(float(sum[0] / sum[3]));
        px.G = srgbOf(float(sum[1] / sum[3]));
        px.B = srgbOf(float(sum[2] / sum[3]));
      }
      out->Set(x, y, px);
    }
  }
  return out;
}

const titleIcon& titleIconOp(int side) {
  // The PNG is decoded once; each size it is shown at is made once and kept (a window shows one
  // or two: its scale at start and after a move to another screen).
  static const std::shared_ptr<vetra::image::NRGBA> source = vetra::text::detail::DecodeImage(buildlinux::IconPNG(), 256);
  static std::mutex mu;
  static std::map<int, titleIcon> sizes;
  std::lock_guard lock(mu);
  auto [it, fresh] = sizes.try_emplace(side);
  titleIcon& t = it->second;
  if (!fresh || !source || side <= 0) return t;  // no icon for the life of the process
  t.op = paint::NewImageOp(side == source->Rect.Dx() ? source : shrinkImage(*source, side));
  // Drawn one to one: nearest sampling gives the pixels as they are, with no mipmap chain.
  t.op.Filter = paint::FilterNearest;
  t.valid = true;
  return t;
}

layout::Dimensions layoutTitleIcon(layout::Context gtx) {
  const Point box = gtx.Constraints.Min;
  const titleIcon& icon = titleIconOp(std::min(box.X, box.Y));
  if (!icon.valid) return {};
  return vetra::widget::Image{.Src = icon.op, .Fit = vetra::widget::FitContain, .Placement = layout::Center}.Layout(
      gtx);
}

void App::notePlatformDecorated(bool decorated) {
  const bool was = platformDecorated;
  platformDecorated = decorated;
  if (was || !decorated) return;
  if (windowHandle* w = win.load()) w->Option({.Size = kDecoratedSize, .MinSize = kDecoratedSize});
}

system::Action App::applyChromeActions(layout::Context gtx) {
  system::Action a;
  if (titleClose.Clicked(gtx)) {
    a = system::ActionClose;
  } else if (titleMin.Clicked(gtx)) {
    a = system::ActionMinimize;
  } else if (titleMax.Clicked(gtx)) {
    a = chromeMaximized() ? system::ActionUnmaximize : system::ActionMaximize;
  }
  windowHandle* w = win.load();
  if (a.V == 0 || w == nullptr) return {};
  // Unsaved editor text asks before the window is told: a close it then holds would already
  // have cost the window its input method.
  if (a == system::ActionClose && holdWindowClose()) return {};
  w->Perform(a);
  return a;
}

layout::Dimensions App::layoutClientChrome(const material::Theme& th, layout::Context gtx) {
  applyChromeActions(gtx);
  const int w = std::max(gtx.Constraints.Max.X, 0), h = std::max(gtx.Constraints.Max.Y, 0);
  const int bandH = std::clamp(dp(gtx, 32), 0, h);
  const Rectangle band = Rect(0, 0, w, bandH);
  paint::FillShape(*gtx.Ops, kChromeBand, clip::Rect(band).Op());
  layoutTitleBar(th, band, gtx);
  if (w > 0 && h > bandH) {
    vetra::op::TransformStack t = vetra::op::Offset({0, bandH}).Push(*gtx.Ops);
    layout::Context content = gtx;
    content.Constraints = layout::Exact({w, h - bandH});
    layoutContent(th, content);
    t.Pop();
  }
  return {.Size = {w, h}};
}

layout::Dimensions App::layoutTitleBar(const material::Theme& th, Rectangle band, layout::Context gtx) {
  vetra::op::TransformStack t = vetra::op::Offset(band.Min).Push(*gtx.Ops);
  gtx.Constraints = layout::Exact(band.Size());
  const layout::Dimensions d =
      layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
          gtx, layout::Flexed(1, [&](layout::Context gtx) { return layoutTitleDrag(th, gtx); }),
          layout::Rigid([&](layout::Context gtx) { return layoutChromeButton(titleMin, false, chromeMinimizeIcon, gtx); }),
          layout::Rigid([&](layout::Context gtx) {
            return layoutChromeButton(titleMax, false, chromeMaximized() ? chromeRestoreIcon : chromeMaximizeIcon, gtx);
          }),
          layout::Rigid([&](layout::Context gtx) { return layoutChromeButton(titleClose, true, chromeCloseIcon, gtx); }));
  t.Pop();
  return d;
}

layout::Dimensions App::layoutTitleDrag(const material::Theme& th, layout::Context gtx) {
  const Point size = gtx.Constraints.Max;
  clip::Stack c = clip::Rect(Rect(0, 0, size.X, size.Y)).Push(*gtx.Ops);
  system::ActionInputOp{system::ActionMove}.Add(*gtx.Ops);
  gtx.Constraints = layout::Exact(size);
  layoutVCenter(
      [&](layout::Context gtx) {
        return layout::Inset{.Top = {}, .Bottom = {}, .Left = unit::Dp(10), .Right = {}}.Layout(gtx, [&](layout::Context gtx) {
          return layout::Flex{.Axis = layout::Horizontal, .Alignment = layout::Middle}.Layout(
              gtx,
              layout::Rigid([&](layout::Context gtx) {
                const Point box{dp(gtx, 16), dp(gtx, 16)};
                gtx.Constraints = layout::Exact(box);
                layoutTitleIcon(gtx);
                return layout::Dimensions{.Size = box};
              }),
              layout::Rigid(layout::Spacer{.Width = unit::Dp(8), .Height = {}}),
              layout::Rigid([&](layout::Context gtx) {
                material::LabelStyle l = material::Label(th, unit::Sp(13), "Korvel");
                l.Color = kTitleText;
                l.MaxLines = 1;
                return l.Layout(gtx);
              }));
        });
      },
      gtx);
  c.Pop();
  return {.Size = size};
}

layout::Dimensions App::layoutChromeButton(widget::Clickable& btn, bool close, void (*glyph)(NRGBA, const layout::Context&),
                                           layout::Context gtx) {
  const Point size{dp(gtx, 46), gtx.Constraints.Max.Y};
  gtx.Constraints = layout::Exact(size);
  return btn.Layout(gtx, [&](layout::Context gtx) {
    vetra::io::semantic::Button.Add(*gtx.Ops);
    vetra::io::pointer::CursorPointer.Add(*gtx.Ops);
    const bool hot = btn.Hovered();
    if (hot) paint::FillShape(*gtx.Ops, close ? kChromeCloseHover : kChromeHover, clip::Rect(Rect(0, 0, size.X, size.Y)).Op());
    glyph(close && hot ? palette::kWhite : kChromeGlyph, gtx);
    return layout::Dimensions{.Size = size};
  });
}

}  // namespace korvel::desktop
