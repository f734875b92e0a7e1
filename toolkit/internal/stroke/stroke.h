// Stroking of clip paths with round joins and round caps.
//
// A stroke becomes a filled outline: every segment is offset to both sides by half the width by
// flattening it into short straight pieces (each kept as a quadratic whose control point is its
// midpoint); joins and caps are circular arcs of quadratics, at most π/8 each. Closed contours
// give two loops of opposite direction, so the filled area between them is the stroke; open
// contours give one loop around the line with a half circle at each end.
//
//   stroke::StrokeQuads outline = stroke::StrokePathCommands(pathRecords, 2.0f);
//   for (const stroke::StrokeQuad& q : outline) fill(q.Quad.Transform(t));
//
// The arithmetic follows fixed float32 and double steps, so outlines are the same on every
// machine. The renderer's fill path also uses SplitCubic and QuadSegment::Transform.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "toolkit/f32/f32.h"

namespace vetra::internal::stroke {

struct QuadSegment {
  f32::Point From, Ctrl, To;
  QuadSegment Transform(const f32::Affine2D& t) const {
    return {t.Transform(From), t.Transform(Ctrl), t.Transform(To)};
  }
  friend bool operator==(const QuadSegment&, const QuadSegment&) = default;
};

struct StrokeQuad {
  uint32_t Contour = 0;
  QuadSegment Quad;
};

using StrokeQuads = std::vector<StrokeQuad>;

// The outline of the path records (40 bytes each: contour number and command) stroked with
// width (> 0). Every element carries contour 0. A record of another tag than line, quadratic,
// cubic or gap stops the program with "unsupported scene command".
StrokeQuads StrokePathCommands(std::span<const uint8_t> path, float width);

// Empties scratch, appends quadratics approximating the cubic (at most 33) and returns scratch.
std::vector<QuadSegment>& SplitCubic(std::vector<QuadSegment>& scratch, f32::Point from, f32::Point ctrl0,
                                     f32::Point ctrl1, f32::Point to);

// The step of a circular arc from pen about the foci's centre through angle: a rotation by half
// a step, applied twice per quadratic, and the number of quadratics. The stroker passes one
// centre as both foci.
std::pair<f32::Affine2D, int> ArcTransform(f32::Point pen, f32::Point focus1, f32::Point focus2, float angle);

}  // namespace vetra::internal::stroke
