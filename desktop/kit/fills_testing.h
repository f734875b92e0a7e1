// Tests only: the fills of a frame's op dump (framedriver's Dump) in window pixels, so layout
// tests can say where a colour lies. Each "paint" under its clips is one fill: its colour, the
// shape of the innermost clip ("rect", "path" or "ellipse") and the bounds of all clips around
// it intersected, after the pushed offsets. Only translations are followed. Also the kit tests'
// density and the program's theme.
//
//   for (const fill& f : fills(d.Dump())) if (f.color == "#eef2f7ff") EXPECT_EQ(f.r.Min.Y, 47);
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/kit/theme.h"
#include "toolkit/f32/f32.h"
#include "toolkit/unit/unit.h"

namespace korvel::desktop::testing {

// The same number of pixels per dp and per sp.
inline vetra::unit::Metric scale(float px) { return {.PxPerDp = px, .PxPerSp = px}; }

// The program's theme, made once per test process.
inline const vetra::widget::material::Theme& programTheme() {
  static const auto th = NewTheme();
  return *th;
}

struct fill {
  std::string color;
  std::string shape;
  vetra::f32::Rectangle r;
};

inline std::vector<fill> fills(const std::vector<std::string>& dump) {
  using vetra::f32::Point;
  using vetra::f32::Rectangle;
  std::vector<Point> offsets{{0, 0}};
  std::vector<std::pair<std::string, Rectangle>> clips{{"rect", {{-1e9f, -1e9f}, {1e9f, 1e9f}}}};
  std::string color;
  std::vector<fill> out;
  for (const std::string& l : dump) {
    float a, b, c, d, e, f;
    char shape[16];
    if (std::sscanf(l.c_str(), "transform push [[%f %f %f] [%f %f %f]]", &a, &b, &c, &d, &e, &f) == 6) {
      offsets.push_back({offsets.back().X + c, offsets.back().Y + f});
    } else if (std::sscanf(l.c_str(), "transform [[%f %f %f] [%f %f %f]]", &a, &b, &c, &d, &e, &f) == 6) {
      offsets.back() = {offsets.back().X + c, offsets.back().Y + f};
    } else if (l == "pop transform") {
      offsets.pop_back();
    } else if (std::sscanf(l.c_str(), "clip %15s (%f,%f)-(%f,%f)", shape, &a, &b, &c, &d) == 5) {
      const Point o = offsets.back();
      const Rectangle& p = clips.back().second;
      clips.push_back({shape,
                       {{std::max(a + o.X, p.Min.X), std::max(b + o.Y, p.Min.Y)},
                        {std::min(c + o.X, p.Max.X), std::min(d + o.Y, p.Max.Y)}}});
    } else if (l == "pop clip") {
      clips.pop_back();
    } else if (l.starts_with("color ")) {
      color = l.substr(6);
    } else if (l == "paint") {
      out.push_back({color, clips.back().first, clips.back().second});
    }
  }
  return out;
}

// The fills of one colour ("#rrggbbaa").
inline std::vector<fill> fillsOf(const std::vector<std::string>& dump, const std::string& color) {
  std::vector<fill> out;
  for (fill& f : fills(dump)) {
    if (f.color == color) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace korvel::desktop::testing
