// Clip areas: every drawing and input area is bounded by the clip pushed around it. A clip is a
// rectangle, an ellipse or an outline of line, quadratic and cubic segments, filled or stroked.
//
// `Path` records segments into the op list (as a recording holding an aux op and one 40-byte
// record per segment, see internal/ops/format.h); `End` gives the `PathSpec`, which `Outline`
// (fill) or `Stroke` (with a width) turn into an `Op`. `Push` returns the `Stack` whose `Pop`
// ends the clip. While a path is open its list accepts only segments and reference ops.
//
//   clip::Stack c = clip::Rect(image::Rect(0, 0, 100, 40)).Push(ops);   // no path data
//   ...
//   c.Pop();
//
//   clip::Path p;
//   p.Begin(ops);
//   p.MoveTo(f32::Pt(10, 0));
//   p.LineTo(f32::Pt(20, 20));
//   p.QuadTo(f32::Pt(10, 30), f32::Pt(0, 20));
//   p.Close();
//   clip::Stack s = clip::Outline{p.End()}.Op().Push(ops);
//   paint::PaintOp{}.Add(ops);
//   s.Pop();
//
//   paint::FillShape(ops, red, clip::UniformRRect(image::Rect(0, 0, 80, 30), 6).Op(ops));
//   paint::FillShape(ops, grey, clip::Stroke{clip::Rect(r).Path(), 2}.Op());
#pragma once

#include <cstdint>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/internal/ops/format.h"
#include "toolkit/op/op.h"

namespace vetra::op::clip {

// 0 path, 1 ellipse, 2 rectangle.
using Shape = internal::ops::Shape;

// A finished outline. Valid while the list that holds its recording is not reset.
class PathSpec {
 public:
  PathSpec() = default;
  bool HasSegments() const { return hasSegments_; }
  image::Rectangle Bounds() const { return bounds_; }
  clip::Shape Shape() const { return shape_; }
  uint64_t Hash() const { return hash_; }

 private:
  friend class Path;
  friend class Op;
  friend struct Rect;
  friend struct Ellipse;
  op::CallOp spec_;
  bool hasSegments_ = false;
  image::Rectangle bounds_;
  clip::Shape shape_ = internal::ops::ShapePath;
  uint64_t hash_ = 0;
};

// The handle of a pushed clip.
class Stack {
 public:
  Stack() = default;
  void Pop() const;

 private:
  friend class Op;
  internal::ops::Ops* ops_ = nullptr;
  internal::ops::StackID id_;
  uint32_t macroID_ = 0;
};

// A clip area ready to push.
class Op {
 public:
  Op() = default;
  // Pushes the clip stack and writes the clip: the path and its call, the stroke, then OpClip.
  [[nodiscard]] Stack Push(op::Ops& o) const;

 private:
  friend struct Outline;
  friend struct Stroke;
  friend struct Rect;
  PathSpec path_;
  bool outline_ = false;
  float width_ = 0;
};

// The path builder. Its zero value is unusable until `Begin`.
class Path {
 public:
  // Starts a path in o: a recording, the open-path mark and the aux byte.
  void Begin(op::Ops& o);
  // Absolute and relative moves; a move to the pen does nothing.
  void MoveTo(f32::Point to);
  void Move(f32::Point delta) { MoveTo(pen_.Add(delta)); }
  void LineTo(f32::Point to);
  void Line(f32::Point delta) { LineTo(pen_.Add(delta)); }
  void QuadTo(f32::Point ctrl, f32::Point to);
  void Quad(f32::Point ctrl, f32::Point to) { QuadTo(pen_.Add(ctrl), pen_.Add(to)); }
  void CubeTo(f32::Point ctrl0, f32::Point ctrl1, f32::Point to);
  void Cube(f32::Point ctrl0, f32::Point ctrl1, f32::Point to) {
    CubeTo(pen_.Add(ctrl0), pen_.Add(ctrl1), pen_.Add(to));
  }
  // Closes the contour with a line back to its start; the next segment starts a new contour.
  void Close();
  // The pen position.
  f32::Point Pos() const { return pen_; }
  // Closes an open contour with a gap segment and returns the outline.
  PathSpec End();

 private:
  void gap();
  void segment(const internal::ops::Command& c);
  void expand(f32::Point p);

  internal::ops::Ops* ops_ = nullptr;
  uint32_t contour_ = 0;
  f32::Point pen_;
  op::MacroOp macro_;
  f32::Point start_;
  bool hasSegments_ = false;
  f32::Rectangle bounds_;
  uint64_t hash_ = 0;
};

// Fill the outline.
struct Outline {
  PathSpec Path;
  clip::Op Op() const;
};

// Stroke the outline with a width in pixels.
struct Stroke {
  PathSpec Path;
  float Width = 0;
  clip::Op Op() const;
};

// A rectangular clip; it carries no path data.
struct Rect : image::Rectangle {
  Rect() = default;
  explicit Rect(image::Rectangle r) : image::Rectangle(r) {}
  clip::Op Op() const;
  [[nodiscard]] Stack Push(op::Ops& o) const { return Op().Push(o); }
  // Shape 2, the rectangle as bounds, no segments.
  PathSpec Path() const;
};

// A rectangle with rounded corners (radii in pixels).
struct RRect {
  image::Rectangle Bounds;
  int BottomRight = 0, BottomLeft = 0, TopLeft = 0, TopRight = 0;

  // The plain rectangle's op when all radii are 0, else the outline of Path.
  clip::Op Op(op::Ops& o) const;
  [[nodiscard]] Stack Push(op::Ops& o) const { return Op(o).Push(o); }
  PathSpec Path(op::Ops& o) const;
};

inline RRect UniformRRect(image::Rectangle r, int radius) { return {r, radius, radius, radius, radius}; }

// The ellipse inside a rectangle.
struct Ellipse : image::Rectangle {
  Ellipse() = default;
  explicit Ellipse(image::Rectangle r) : image::Rectangle(r) {}
  clip::Op Op(op::Ops& o) const;
  [[nodiscard]] Stack Push(op::Ops& o) const { return Op(o).Push(o); }
  // Four cubics and shape 1; a zero width or height gives shape 2 with zero bounds.
  PathSpec Path(op::Ops& o) const;
};

}  // namespace vetra::op::clip
