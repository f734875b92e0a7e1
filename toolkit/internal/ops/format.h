// The byte format of the op list, shared by every writer and by both readers (the input
// router and the renderer): the op types with their fixed sizes and reference counts, the
// 40-byte path segment record, and the decoders of single ops.
//
// An op is a type byte followed by its payload; multi-byte fields are little-endian, floats are
// IEEE-754 single precision. `Size(t)` and `NumRefs(t)` come from one constant 256-entry table;
// types outside 200..228 have size 0 and never occur in a list.
//
//   uint8_t t = op.Data[0];
//   if (t == ops::OpTransform) { auto [tr, push] = ops::DecodeTransform(op.Data); ... }
//   if (t == ops::OpClip) { ops::ClipOp c; c.Decode(op.Data); ... c.Bounds ... }
//   if (t == ops::OpAux) for (size_t i = 1; i + 40 <= op.Data.size(); i += 40) {
//     ops::Segment s = ops::DecodeSegment(op.Data.subspan(i, 40));   // s.Contour, s.Cmd
//   }
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"

namespace vetra::internal::ops {

enum OpType : uint8_t {
  OpMacro = 200,
  OpCall,
  OpDefer,
  OpTransform,
  OpPopTransform,
  OpPushOpacity,
  OpPopOpacity,
  OpImage,
  OpPaint,
  OpColor,
  OpLinearGradient,
  OpPass,
  OpPopPass,
  OpInput,
  OpKeyInputHint,
  OpSave,
  OpLoad,
  OpAux,
  OpClip,
  OpPopClip,
  OpCursor,
  OpPath,
  OpStroke,
  OpSemanticLabel,
  OpSemanticDesc,
  OpSemanticClass,
  OpSemanticSelected,
  OpSemanticEnabled,
  OpActionInput,
};

// Total bytes (type byte included) and references of each op type.
struct OpInfo {
  uint8_t Size = 0;
  uint8_t NumRefs = 0;
};

inline constexpr std::array<OpInfo, 256> kOpTable = [] {
  std::array<OpInfo, 256> t{};
  auto set = [&](OpType op, uint8_t size, uint8_t refs) { t[op] = {size, refs}; };
  set(OpMacro, 9, 0);
  set(OpCall, 17, 1);
  set(OpDefer, 1, 0);
  set(OpTransform, 26, 0);
  set(OpPopTransform, 1, 0);
  set(OpPushOpacity, 5, 0);
  set(OpPopOpacity, 1, 0);
  set(OpImage, 2, 2);
  set(OpPaint, 1, 0);
  set(OpColor, 5, 0);
  set(OpLinearGradient, 25, 0);
  set(OpPass, 1, 0);
  set(OpPopPass, 1, 0);
  set(OpInput, 1, 1);
  set(OpKeyInputHint, 2, 1);
  set(OpSave, 5, 0);
  set(OpLoad, 5, 0);
  set(OpAux, 1, 0);
  set(OpClip, 19, 0);
  set(OpPopClip, 1, 0);
  set(OpCursor, 2, 0);
  set(OpPath, 9, 0);
  set(OpStroke, 5, 0);
  set(OpSemanticLabel, 1, 1);
  set(OpSemanticDesc, 1, 1);
  set(OpSemanticClass, 2, 0);
  set(OpSemanticSelected, 2, 0);
  set(OpSemanticEnabled, 2, 0);
  set(OpActionInput, 2, 0);
  return t;
}();

constexpr uint8_t Size(uint8_t t) { return kOpTable[t].Size; }
constexpr uint8_t NumRefs(uint8_t t) { return kOpTable[t].NumRefs; }

// Little-endian field access on op bytes.
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutU64(uint8_t* p, uint64_t v) { PutU32(p, uint32_t(v)), PutU32(p + 4, uint32_t(v >> 32)); }
inline void PutF32(uint8_t* p, float v) { PutU32(p, std::bit_cast<uint32_t>(v)); }
inline float GetF32(const uint8_t* p) { return std::bit_cast<float>(GetU32(p)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }

// The shape byte of a clip op.
enum Shape : uint8_t { ShapePath = 0, ShapeEllipse = 1, ShapeRect = 2 };

// OpClip (19 bytes): bounds min x, min y, max x, max y (int32 at 1, 5, 9, 13), outline (byte 17,
// exactly 1 means fill the outline), shape (byte 18).
struct ClipOp {
  image::Rectangle Bounds;
  bool Outline = false;
  Shape shape = ShapePath;

  // Stops the program with "invalid op" for another type or fewer than 19 bytes.
  void Decode(std::span<const uint8_t> data);
  void Encode(std::span<uint8_t> data) const;
};

// OpTransform (26 bytes): push flag (byte 1, non-zero = push), then sx, hx, ox, hy, sy, oy.
// Returns the transform and the push flag; "invalid op" on a mismatch.
std::pair<f32::Affine2D, bool> DecodeTransform(std::span<const uint8_t> data);
// OpPushOpacity: the float32 at byte 1.
float DecodeOpacity(std::span<const uint8_t> data);
// OpSave and OpLoad: the uint32 state id at byte 1.
uint32_t DecodeSave(std::span<const uint8_t> data);
uint32_t DecodeLoad(std::span<const uint8_t> data);

// Path commands: nine uint32 words, word 0 the tag, then float32 point pairs (line and gap:
// from, to; quadratic: from, ctrl, to; cubic: from, ctrl0, ctrl1, to); unused words are zero.
inline constexpr uint32_t CmdLine = 1, CmdQuad = 2, CmdCubic = 3, CmdGap = 11;

struct Command {
  std::array<uint32_t, 9> Words{};

  uint32_t Tag() const { return Words[0]; }
  // Point i (0..3) of the command.
  f32::Point Pt(int i) const {
    return {std::bit_cast<float>(Words[1 + 2 * i]), std::bit_cast<float>(Words[2 + 2 * i])};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

Command LineCmd(f32::Point from, f32::Point to);
Command GapCmd(f32::Point from, f32::Point to);
Command QuadCmd(f32::Point from, f32::Point ctrl, f32::Point to);
Command CubicCmd(f32::Point from, f32::Point ctrl0, f32::Point ctrl1, f32::Point to);

inline constexpr size_t kCommandSize = 36;
// The 36 command bytes.
void EncodeCommand(std::span<uint8_t> out, const Command& c);
Command DecodeCommand(std::span<const uint8_t> data);

// One 40-byte path segment record: the contour number (uint32, never 0), then the command.
inline constexpr size_t kSegmentSize = 40;
struct Segment {
  uint32_t Contour = 0;
  Command Cmd;
};
Segment DecodeSegment(std::span<const uint8_t> data);

}  // namespace vetra::internal::ops
