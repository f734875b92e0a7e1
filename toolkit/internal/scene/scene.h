// Typed views of the path commands that the clip package records (ops::Command: a tag and up to
// four float32 points). Each decoder checks the tag and stops the program with
// "invalid command" on another one, so a reader that switched on the tag cannot misread points.
//
//   switch (cmd.Tag()) {
//     case ops::CmdLine: { auto [from, to] = scene::DecodeLine(cmd); ... }
//     case ops::CmdCubic: { auto [from, c0, c1, to] = scene::DecodeCubic(cmd); ... }
//   }
#pragma once

#include <array>

#include "toolkit/f32/f32.h"
#include "toolkit/internal/ops/format.h"

namespace vetra::internal::scene {

using Command = ops::Command;

struct Line {
  f32::Point From, To;
};
struct Quad {
  f32::Point From, Ctrl, To;
};
struct Cubic {
  f32::Point From, Ctrl0, Ctrl1, To;
};

Line DecodeLine(const Command& cmd);
// A gap closes a contour back to its start: from, to.
Line DecodeGap(const Command& cmd);
Quad DecodeQuad(const Command& cmd);
Cubic DecodeCubic(const Command& cmd);

}  // namespace vetra::internal::scene
