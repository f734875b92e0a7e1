// SVG path data into a toolkit path, and the audit page's refresh icon drawn from it.
//
// The interpreter reads the part of the SVG 1.1 path grammar the icon uses: M, L, H, V, C, S,
// A and Z, each absolute (upper case) or relative (lower case), with repeated parameters (the
// letter may be left out) and further pairs after a move drawing lines. Numbers are read
// without the locale (std::from_chars), so a process whose decimal mark is a comma reads the
// same data. Malformed data ends the interpretation where it occurs and keeps what came before:
// a letter outside that set (the quadratic Q, q, T and t among them), parameters before the
// first letter, a missing or unreadable number, and any number after Z or z (Z reads none, so
// repeating it would never end). A command emits all of its segments or none.
//
// A point the toolkit path could not hold also ends it: a parameter or a relative sum that is
// not finite, or an emitted point (controls too) whose scaled coordinates are not finite or lie
// outside the int range; the path rounds its bounds to whole pixels.
//
//   clip::Path p;
//   p.Begin(ops);
//   svgpath::drawSVGPath(p, "M10 10 20 20", 2);              // MoveTo(20,20), LineTo(40,40)
//   paint::FillShape(ops, grey, clip::Outline{p.End()}.Op());
//   svgpath::fillAuditRefreshPath(ops, grey, 16);             // the icon, 16 px square
//
// This directory is a library of its own, needing only the toolkit's op, clip and paint, so the
// fuzz target links it without the desktop. It runs on whatever thread owns the op list.
#pragma once

#include <cstddef>
#include <string_view>

#include "toolkit/f32/f32.h"
#include "toolkit/image/color/color.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"

namespace korvel::desktop::svgpath {

namespace f32 = vetra::f32;

// What the interpreter emits into, in pixels; clip::Path through an adapter, or a recorder.
class pathSink {
 public:
  virtual void MoveTo(f32::Point to) = 0;
  virtual void LineTo(f32::Point to) = 0;
  virtual void CubeTo(f32::Point ctrl0, f32::Point ctrl1, f32::Point to) = 0;
  virtual void Close() = 0;

 protected:
  ~pathSink() = default;
};

// A number read at pos: `end` is the position after it. Separators (space, tab, line feed,
// carriage return, comma) before it are skipped. An "e" without exponent digits is left in the
// text; "." and "-." alone, and values beyond the double range, are no number.
struct svgNum {
  size_t end = 0;
  bool ok = false;
  double value = 0;
};
svgNum svgNumber(std::string_view d, size_t pos);

// The data interpreted into the path, every point multiplied by scale.
void drawSVGPath(vetra::op::clip::Path& path, std::string_view d, float scale);
void drawSVGPath(pathSink& path, std::string_view d, float scale);

// The elliptical arc from (x1, y1) to (x2, y2) in path units, appended as at most four cubics
// (or a line for a zero radius, nothing for equal end points) scaled by scale. False, with
// nothing emitted, when a point would not be finite or fit the int range.
bool svgArc(pathSink& path, float scale, bool large, bool sweep, float x1, float y1, float rx, float ry, float rotation,
            float x2, float y2);

// The signed angle from u to v in radians; 0 when either is the zero vector.
double svgVecAngle(double ux, double uy, double vx, double vy);

// The refresh icon's path data in its 1024-unit box.
extern const std::string_view auditRefreshData;

// The refresh icon filled in the colour, size × size pixels at the origin.
void fillAuditRefreshPath(vetra::op::Ops& ops, vetra::image::color::NRGBA color, float size);

}  // namespace korvel::desktop::svgpath
