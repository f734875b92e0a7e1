// The scripted page of the damage tests, drawn by each back end with and without damage and
// compared pixel for pixel: host cards under a header (hover on and off a card), a toast fading
// in and leaving, scrolling.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu::testing {

using image::color::NRGBA;

// The window the page is drawn in.
inline constexpr image::Point kPageSize{128, 160};

struct pageState {
  int hover = -1;     // the card under the pointer
  float toast = 0;    // the toast's opacity; 0 is no toast
  int scroll = 0;     // the list's scroll offset, px
};

inline void pageLabel(op::Ops& o, text::Shaper& shaper, const std::string& s, image::Point at, NRGBA color) {
  text::Parameters params;
  params.PxPerEm = 11 * 64;
  params.MaxWidth = 200;
  shaper.LayoutString(params, s);
  std::vector<text::Glyph> glyphs;
  while (auto g = shaper.NextGlyph()) glyphs.push_back(*g);
  op::TransformStack base = op::Offset(at).Push(o);
  op::clip::Stack outline = op::clip::Outline{shaper.Shape(glyphs)}.Op().Push(o);
  op::paint::Fill(o, color);
  outline.Pop();
  base.Pop();
}

// A list of host cards under a header, and a toast above them.
inline void recordPage(op::Ops& o, text::Shaper& shaper, const pageState& s) {
  o.Reset();
  op::paint::Fill(o, {245, 245, 248, 255});
  op::clip::Stack list = op::clip::Rect(image::Rect(0, 24, kPageSize.X, kPageSize.Y)).Push(o);
  op::TransformStack scroll = op::Offset({0, -s.scroll}).Push(o);
  for (int i = 0; i < 6; i++) {
    const image::Rectangle r = image::Rect(6, 28 + i * 30, 122, 28 + i * 30 + 26);
    op::clip::Stack card = op::clip::UniformRRect(r, 6).Push(o);
    op::paint::Fill(o, i == s.hover ? NRGBA{214, 226, 255, 255} : NRGBA{255, 255, 255, 255});
    pageLabel(o, shaper, "host-" + std::to_string(i + 1), r.Min.Add({8, 17}), {30, 30, 40, 255});
    card.Pop();
  }
  scroll.Pop();
  list.Pop();
  op::clip::Stack header = op::clip::Rect(image::Rect(0, 0, kPageSize.X, 24)).Push(o);
  op::paint::Fill(o, {40, 60, 120, 255});
  header.Pop();
  pageLabel(o, shaper, "Hosts", {6, 17}, {255, 255, 255, 255});
  if (s.toast > 0) {
    op::paint::OpacityStack fade = op::paint::PushOpacity(o, s.toast);
    op::clip::Stack toast = op::clip::UniformRRect(image::Rect(14, 120, 114, 146), 8).Push(o);
    op::paint::Fill(o, {30, 30, 30, 255});
    pageLabel(o, shaper, "Saved", {24, 137}, {250, 250, 250, 255});
    toast.Pop();
    fade.Pop();
  }
}

// The frames of the script: hover on a card and off, onto another, a toast fading in over it and
// leaving, scrolling, and hover while scrolled.
inline const std::vector<pageState>& pageScript() {
  static const std::vector<pageState> script = {
      {},        {1, 0, 0},   {1, 0, 0},   {},          {2, 0, 0},  {2, 0.4f, 0}, {2, 0.8f, 0},
      {-1, 1, 0}, {-1, 1, 0}, {},          {-1, 0, 3},  {-1, 0, 17}, {4, 0, 17},  {4, 0, 17}, {}};
  return script;
}

inline bool samePage(const pageState& a, const pageState& b) {
  return a.hover == b.hover && a.toast == b.toast && a.scroll == b.scroll;
}

// The first pixel where two pictures differ by more than one level in a channel, for the
// message; empty when none does. One level is the renderer's own spread: coverage rendered at
// another place in its atlas (as a full redraw of the same text after a scroll puts it) can
// round the other way, so two full redraws of one picture may differ by that much too.
// Rows come from the bottom when fromBottom (as OpenGL reads them); the message counts from the top.
inline std::string firstDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool fromBottom) {
  for (size_t i = 0; i < a.size(); i++) {
    if (std::abs(int(a[i]) - int(b[i])) <= 1) continue;
    const size_t p = i / 4, w = size_t(kPageSize.X);
    const size_t y = fromBottom ? size_t(kPageSize.Y) - 1 - p / w : p / w;
    return fmt::format("pixel {},{} channel {}: {} against {}", p % w, y, i % 4, a[i], b[i]);
  }
  return {};
}

}  // namespace vetra::gpu::testing
