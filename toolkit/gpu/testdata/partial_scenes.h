// Scenes of the partial-redraw tests, drawn by each back end: a frame drawn whole, then the
// scene changed in one small place and drawn again into a target that kept the first frame;
// the second frame must equal the changed scene drawn whole, pixel for pixel. The scenes are a
// table of clip trees the widgets make (a rectangle clip inside a rounded surface inside a
// rectangle, in a layer or under a transform, with images and text inside) and a seeded random
// generator of such trees and of their changes.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"
#include "toolkit/text/shaper.h"

namespace vetra::gpu::testing {

using image::color::NRGBA;

// The window the scenes are drawn in.
inline constexpr image::Point kSceneSize{96, 80};

// One node of a scene: a clip, a transform or an opacity layer around its children, or a
// paint. Rectangles are in the node's own coordinates.
struct sceneNode {
  enum kind { rect, rrect, offset, affine, layer, fill, picture, label, stroke } k = fill;
  image::Rectangle r;  // rect, rrect: the clip; picture: where the image goes; label: its origin in Min
  int radius = 0;      // rrect
  f32::Affine2D t;     // offset and affine
  float opacity = 1;   // layer
  NRGBA color{0, 0, 0, 255};
  int image = 0;  // picture: which of the test images
  std::string text;
  std::vector<sceneNode> kids;

  bool container() const { return k < fill; }
};

using scene = std::vector<sceneNode>;

inline sceneNode sceneOf(sceneNode::kind k, std::vector<sceneNode> kids = {}) {
  sceneNode n;
  n.k = k;
  n.kids = std::move(kids);
  return n;
}
inline sceneNode clipRect(image::Rectangle r, std::vector<sceneNode> kids) {
  sceneNode n = sceneOf(sceneNode::rect, std::move(kids));
  n.r = r;
  return n;
}
inline sceneNode clipRRect(image::Rectangle r, int radius, std::vector<sceneNode> kids) {
  sceneNode n = sceneOf(sceneNode::rrect, std::move(kids));
  n.r = r;
  n.radius = radius;
  return n;
}
inline sceneNode moved(f32::Point by, std::vector<sceneNode> kids) {
  sceneNode n = sceneOf(sceneNode::offset, std::move(kids));
  n.t = f32::AffineId().Offset(by);
  return n;
}
inline sceneNode turned(float radians, f32::Point about, std::vector<sceneNode> kids) {
  sceneNode n = sceneOf(sceneNode::affine, std::move(kids));
  n.t = f32::AffineId().Rotate(about, radians);
  return n;
}
inline sceneNode faded(float opacity, std::vector<sceneNode> kids) {
  sceneNode n = sceneOf(sceneNode::layer, std::move(kids));
  n.opacity = opacity;
  return n;
}
inline sceneNode filled(NRGBA c) {
  sceneNode n = sceneOf(sceneNode::fill);
  n.color = c;
  return n;
}
inline sceneNode pictured(image::Rectangle at, int image) {
  sceneNode n = sceneOf(sceneNode::picture);
  n.r = at;
  n.image = image;
  return n;
}
inline sceneNode labelled(image::Point at, std::string s, NRGBA c) {
  sceneNode n = sceneOf(sceneNode::label);
  n.r = {at, at};
  n.color = c;
  n.text = std::move(s);
  return n;
}
inline sceneNode stroked(image::Rectangle box, NRGBA c) {
  sceneNode n = sceneOf(sceneNode::stroke);
  n.r = box;
  n.color = c;
  return n;
}

// The test images: two checkerboards and a gradient, made once so that their identities hold
// across frames as a widget's do.
inline const op::paint::ImageOp& sceneImage(int i) {
  static const std::vector<op::paint::ImageOp> images = [] {
    std::vector<op::paint::ImageOp> v;
    for (int n = 0; n < 3; n++) {
      auto img = std::make_shared<image::RGBA>(image::Rect(0, 0, 12, 12));
      for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 12; x++) {
          const bool a = (x / (n + 2) + y / (n + 2)) % 2 == 0;
          img->Set(x, y, n == 2 ? image::color::RGBA{uint8_t(x * 20), uint8_t(y * 20), 200, 255}
                         : a    ? image::color::RGBA{255, uint8_t(100 + 60 * n), 0, 255}
                                : image::color::RGBA{0, 0, uint8_t(90 + 80 * n), 255});
        }
      }
      op::paint::ImageOp op = op::paint::NewImageOp(img);
      op.Filter = n == 1 ? op::paint::FilterLinear : op::paint::FilterNearest;
      v.push_back(op);
    }
    return v;
  }();
  return images[size_t(i) % images.size()];
}

inline void recordNode(op::Ops& o, text::Shaper& shaper, const sceneNode& n) {
  auto kids = [&] {
    for (const sceneNode& k : n.kids) recordNode(o, shaper, k);
  };
  switch (n.k) {
    case sceneNode::rect: {
      op::clip::Stack s = op::clip::Rect(n.r).Push(o);
      kids();
      s.Pop();
      break;
    }
    case sceneNode::rrect: {
      op::clip::Stack s = op::clip::UniformRRect(n.r, n.radius).Push(o);
      kids();
      s.Pop();
      break;
    }
    case sceneNode::offset:
    case sceneNode::affine: {
      op::TransformStack s = op::Affine(n.t).Push(o);
      kids();
      s.Pop();
      break;
    }
    case sceneNode::layer: {
      op::paint::OpacityStack s = op::paint::PushOpacity(o, n.opacity);
      kids();
      s.Pop();
      break;
    }
    case sceneNode::fill:
      op::paint::Fill(o, n.color);
      break;
    case sceneNode::picture: {
      const op::paint::ImageOp& im = sceneImage(n.image);
      f32::Affine2D t = f32::AffineId()
                            .Scale({0, 0}, {float(n.r.Dx()) / 12, float(n.r.Dy()) / 12})
                            .Offset(f32::FPt(n.r.Min));
      op::TransformStack s = op::Affine(t).Push(o);
      im.Add(o);
      op::paint::PaintOp{}.Add(o);
      s.Pop();
      break;
    }
    case sceneNode::label: {
      text::Parameters params;
      params.PxPerEm = 10 * 64;
      params.MaxWidth = 200;
      shaper.LayoutString(params, n.text);
      std::vector<text::Glyph> glyphs;
      while (auto g = shaper.NextGlyph()) glyphs.push_back(*g);
      op::TransformStack base = op::Offset(n.r.Min).Push(o);
      op::clip::Stack outline = op::clip::Outline{shaper.Shape(glyphs)}.Op().Push(o);
      op::paint::Fill(o, n.color);
      outline.Pop();
      base.Pop();
      break;
    }
    case sceneNode::stroke: {
      op::clip::Path p;
      p.Begin(o);
      p.MoveTo(f32::FPt(n.r.Min));
      p.QuadTo(f32::Pt(float(n.r.Max.X), float(n.r.Min.Y)), f32::FPt(n.r.Max));
      op::clip::Stack s = op::clip::Stroke{p.End(), 1.5f}.Op().Push(o);
      op::paint::Fill(o, n.color);
      s.Pop();
      break;
    }
  }
}

// The scene into a fresh frame of o: a page colour, not over the whole window, then the nodes.
inline void recordScene(op::Ops& o, text::Shaper& shaper, const scene& s) {
  o.Reset();
  op::paint::FillShape(o, {236, 238, 242, 255}, op::clip::Rect(image::Rect(0, 0, kSceneSize.X, kSceneSize.Y - 4)).Op());
  for (const sceneNode& n : s) recordNode(o, shaper, n);
}

// A scene and the same scene changed in one small place.
struct scenePair {
  std::string name;
  scene before, after;
};

// The clip trees the desktop's surfaces make, each changed where a user's action changes it.
inline std::vector<scenePair> sceneTable() {
  const NRGBA white{255, 255, 255, 255}, hover{230, 236, 250, 255}, ink{40, 40, 48, 255}, blue{40, 90, 220, 255};
  // A surface as the widgets draw one: its fill under a rounded clip of its own, then its
  // content under another rounded clip of the same shape.
  auto surface = [&](image::Rectangle r, int radius, NRGBA fill, std::vector<sceneNode> content) {
    return std::vector<sceneNode>{clipRRect(r, radius, {filled(fill)}), clipRRect(r, radius, std::move(content))};
  };
  // A menu: a rounded white surface in the window's rectangle, an entry's clickable rectangle
  // inside it holding the hover fill, an icon and a label.
  auto menu = [&](bool hovered, NRGBA label) {
    std::vector<sceneNode> entry;
    if (hovered) entry.push_back(filled(hover));
    entry.push_back(pictured(image::Rect(12, 14, 22, 24), 0));
    entry.push_back(labelled({26, 23}, "Profile", label));
    return scene{clipRect(image::Rect(0, 0, 96, 76),
                          surface(image::Rect(6, 6, 90, 70), 8, white,
                                  {clipRect(image::Rect(6, 10, 90, 28), entry),
                                   clipRect(image::Rect(6, 30, 90, 48), {pictured(image::Rect(12, 34, 22, 44), 1),
                                                                         labelled({26, 43}, "Sign out", ink)})}))};
  };
  // A card: a rounded surface with a rounded button inside a clickable rectangle.
  auto card = [&](NRGBA button, image::Point at) {
    const image::Rectangle b = image::Rect(at.X, at.Y, at.X + 40, at.Y + 20);
    std::vector<sceneNode> buttonTree = surface(b, 4, button, {labelled({at.X + 6, at.Y + 14}, "Files", white)});
    return scene{surface(image::Rect(4, 4, 92, 72), 6, white,
                         {labelled({10, 18}, "web-01", ink), clipRect(b, buttonTree),
                          stroked(image::Rect(60, 30, 86, 60), blue)})};
  };
  // A dialog in a layer fading in, over a transform: the same tree below an opacity layer.
  auto dialog = [&](float opacity, NRGBA text) {
    return scene{faded(opacity, {moved({3.25f, 2.5f},
                                       {clipRect(image::Rect(2, 2, 88, 70),
                                                 surface(image::Rect(4, 4, 86, 68), 10, white,
                                                         {clipRect(image::Rect(8, 8, 80, 30),
                                                                   {labelled({10, 24}, "Delete?", text)}),
                                                          pictured(image::Rect(60, 40, 76, 56), 2)}))})})};
  };
  auto rotated = [&](image::Point inner) {
    return scene{turned(0.2f, {48, 40},
                        {clipRect(image::Rect(8, 8, 88, 72),
                                  surface(image::Rect(14, 12, 82, 66), 9, {250, 240, 230, 255},
                                          {clipRect(image::Rect(inner.X, inner.Y, inner.X + 30, inner.Y + 24),
                                                    {filled(blue), pictured(image::Rect(inner.X + 4, inner.Y + 4,
                                                                                        inner.X + 20, inner.Y + 20),
                                                                            1)})}))})};
  };
  auto overlap = [&](bool swapped) {
    std::vector<sceneNode> two = {clipRRect(image::Rect(10, 10, 60, 50), 6, {filled({220, 60, 60, 200})}),
                                  clipRRect(image::Rect(30, 25, 80, 65), 6, {filled({60, 160, 60, 200})})};
    if (swapped) std::swap(two[0], two[1]);
    return scene{clipRect(image::Rect(0, 0, 96, 76), two)};
  };
  auto nested = [&](float inner, bool text) {
    std::vector<sceneNode> kids = {filled({90, 120, 200, 255})};
    if (text) kids.push_back(labelled({20, 40}, "Team", white));
    std::vector<sceneNode> outer = surface(image::Rect(6, 6, 90, 70), 8, white,
                                           {faded(inner, {clipRect(image::Rect(14, 20, 80, 56),
                                                                   {clipRRect(image::Rect(14, 20, 80, 56), 5, kids)})})});
    return scene{faded(0.8f, outer)};
  };
  return {
      {"menu entry hovered", menu(false, ink), menu(true, ink)},
      {"menu entry left", menu(true, ink), menu(false, ink)},
      {"menu label colour", menu(true, ink), menu(true, blue)},
      {"card button colour", card(blue, {10, 30}), card({20, 60, 180, 255}, {10, 30})},
      {"card button moved", card(blue, {10, 30}), card(blue, {12, 34})},
      {"dialog in a fading layer", dialog(0.5f, ink), dialog(0.75f, ink)},
      {"dialog text colour", dialog(1, ink), dialog(1, blue)},
      {"rotated clip moved", rotated({26, 22}), rotated({30, 26})},
      {"fills change places", overlap(false), overlap(true)},
      {"nested layers", nested(0.5f, false), nested(0.5f, true)},
      {"nested layer opacity", nested(0.5f, true), nested(0.9f, true)},
      {"a surface goes", menu(false, ink), scene{}},
      {"a surface comes", scene{}, card(blue, {10, 30})},
  };
}

// ---- the random scenes ----

class sceneGen {
 public:
  explicit sceneGen(uint32_t seed) : rng_(seed) {}

  scene Scene() {
    scene s;
    const int n = pick(1, 3);
    for (int i = 0; i < n; i++) s.push_back(node(0));
    return s;
  }

  // s changed in one place: a colour, a node added or removed, a clip moved, two neighbours
  // swapped, a layer's opacity or a transform changed.
  scene Change(scene s) {
    std::vector<std::vector<sceneNode>*> lists{&s};
    collect(s, lists);
    for (int tries = 0; tries < 20; tries++) {
      std::vector<sceneNode>& l = *lists[size_t(pick(0, int(lists.size()) - 1))];
      switch (pick(0, 5)) {
        case 0:
          l.insert(l.begin() + pick(0, int(l.size())), leaf());
          return s;
        case 1:
          if (l.empty()) continue;
          l.erase(l.begin() + pick(0, int(l.size()) - 1));
          return s;
        case 2:
          if (l.size() < 2) continue;
          {
            const int i = pick(0, int(l.size()) - 2);
            std::swap(l[size_t(i)], l[size_t(i + 1)]);
          }
          return s;
        default: {
          if (l.empty()) continue;
          sceneNode& n = l[size_t(pick(0, int(l.size()) - 1))];
          switch (n.k) {
            case sceneNode::rect:
            case sceneNode::rrect:
            case sceneNode::picture:
            case sceneNode::stroke:
            case sceneNode::label:
              n.r = n.r.Add({pick(-3, 3), pick(-3, 3)});
              if (n.k != sceneNode::label && pick(0, 1) == 1) n.r.Max = n.r.Max.Add({pick(-2, 2), pick(-2, 2)});
              if (n.r.Empty() && n.k != sceneNode::label) continue;
              break;
            case sceneNode::offset:
            case sceneNode::affine:
              n.t = n.t.Offset({float(pick(-4, 4)) / 4, float(pick(-4, 4)) / 4});
              break;
            case sceneNode::layer:
              n.opacity = float(pick(2, 9)) / 10;
              break;
            case sceneNode::fill:
              n.color = color();
              break;
          }
          return s;
        }
      }
    }
    return s;
  }

  // s with one clip or paint of another size where it stands: a clip's, image's or stroke's
  // box grows or shrinks at its far corner, or a label gains or loses a character, as an
  // edited line of text does; the areas of the other ops stay.
  scene Resize(scene s) {
    std::vector<sceneNode*> nodes;
    resizable(s, nodes);
    if (nodes.empty()) return Change(std::move(s));
    sceneNode& n = *nodes[size_t(pick(0, int(nodes.size()) - 1))];
    if (n.k == sceneNode::label) {
      const std::string chars = "AgWi-1";
      if (n.text.size() > 1 && pick(0, 2) == 0) {
        n.text.erase(size_t(pick(0, int(n.text.size()) - 1)), 1);
      } else {
        n.text.insert(size_t(pick(0, int(n.text.size()))), 1, chars[size_t(pick(0, int(chars.size()) - 1))]);
      }
      return s;
    }
    for (int tries = 0; tries < 10; tries++) {
      const image::Point max = n.r.Max.Add({pick(-6, 6), pick(-6, 6)});
      if (max == n.r.Max || max.X <= n.r.Min.X || max.Y <= n.r.Min.Y) continue;
      n.r.Max = max;
      break;
    }
    return s;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  static void resizable(scene& s, std::vector<sceneNode*>& out) {
    for (sceneNode& n : s) {
      if (n.k == sceneNode::rect || n.k == sceneNode::rrect || n.k == sceneNode::picture ||
          n.k == sceneNode::stroke || n.k == sceneNode::label) {
        out.push_back(&n);
      }
      resizable(n.kids, out);
    }
  }

  static void collect(scene& s, std::vector<std::vector<sceneNode>*>& lists) {
    for (sceneNode& n : s) {
      if (!n.container()) continue;
      lists.push_back(&n.kids);
      collect(n.kids, lists);
    }
  }

  NRGBA color() {
    return {uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), uint8_t(pick(0, 3) == 0 ? 160 : 255)};
  }

  image::Rectangle box() {
    const int x = pick(-6, 80), y = pick(-6, 64);
    return image::Rect(x, y, x + pick(4, 60), y + pick(4, 50));
  }

  sceneNode leaf() {
    switch (pick(0, 4)) {
      case 0:
      case 1:
        return filled(color());
      case 2:
        return pictured(box(), pick(0, 2));
      case 3:
        return labelled({pick(0, 70), pick(8, 76)}, pick(0, 1) ? "Ag" : "host-1", color());
      default:
        return stroked(box(), color());
    }
  }

  sceneNode node(int depth) {
    if (depth >= 4 || pick(0, 9) < 2 + depth) return leaf();
    sceneNode n;
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2:
        n = clipRect(box(), {});
        break;
      case 3:
      case 4:
      case 5:
        n = clipRRect(box(), pick(1, 12), {});
        break;
      case 6:
        n = moved({float(pick(-8, 8)) / 2, float(pick(-8, 8)) / 2}, {});
        break;
      case 7:
        n = turned(float(pick(-3, 3)) / 10, {48, 40}, {});
        break;
      default:
        n = faded(float(pick(2, 9)) / 10, {});
        break;
    }
    const int kids = pick(1, 3);
    for (int i = 0; i < kids; i++) n.kids.push_back(node(depth + 1));
    return n;
  }

  std::mt19937 rng_;
};

// The pairs of the random scenes for the seeds first .. first + count - 1.
inline std::vector<scenePair> randomScenes(uint32_t first, int count) {
  std::vector<scenePair> v;
  for (int i = 0; i < count; i++) {
    sceneGen g(first + uint32_t(i));
    scene a = g.Scene();
    scene b = g.Change(a);
    v.push_back({fmt::format("random seed {}", first + uint32_t(i)), std::move(a), std::move(b)});
  }
  return v;
}

// The first pixel where two pictures of the scene size differ at all, for the message; empty
// when none does. Rows from the top.
inline std::string firstPixelOff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, image::Point size) {
  if (got.size() != want.size()) return fmt::format("{} bytes against {}", got.size(), want.size());
  for (size_t i = 0; i < got.size(); i += 4) {
    if (std::equal(got.begin() + long(i), got.begin() + long(i) + 4, want.begin() + long(i))) continue;
    const size_t p = i / 4;
    return fmt::format("pixel {},{}: {},{},{},{} against {},{},{},{}", p % size_t(size.X), p / size_t(size.X), got[i],
                       got[i + 1], got[i + 2], got[i + 3], want[i], want[i + 1], want[i + 2], want[i + 3]);
  }
  return {};
}

// Draws each pair's two scenes in turn with two renderers: one draws every frame whole, the
// other into a target that keeps its pixels and is told so, so each frame after the first is
// drawn only where it changed. frame draws one list with both and returns the first pixel
// where they differ ("" when none) and what the second drew. The result is a failure message
// per frame that differs; partialFrames counts the frames drawn partially.
using bothFrame = std::function<std::pair<std::string, image::Rectangle>(const op::Ops&)>;

inline std::vector<std::string> drawPairs(const bothFrame& frame, text::Shaper& shaper,
                                          const std::vector<scenePair>& pairs, int& partialFrames) {
  std::vector<std::string> failures;
  op::Ops o;
  const image::Rectangle full{{0, 0}, kSceneSize};
  for (const scenePair& p : pairs) {
    for (const scene* s : {&p.before, &p.after}) {
      recordScene(o, shaper, *s);
      const auto [off, d] = frame(o);
      if (d != full) partialFrames++;
      if (!off.empty()) failures.push_back(fmt::format("{}, {}: {}", p.name, s == &p.before ? "before" : "after", off));
    }
  }
  return failures;
}

}  // namespace vetra::gpu::testing
