#include "toolkit/internal/ops/format.h"

#include "base/panic.h"

namespace vetra::internal::ops {
namespace {

void check(std::span<const uint8_t> data, OpType t, size_t min) {
  if (data.size() < min || data[0] != t) base::panic("invalid op");
}

Command cmd(uint32_t tag, std::initializer_list<f32::Point> pts) {
  Command c;
  c.Words[0] = tag;
  size_t i = 1;
  for (f32::Point p : pts) {
    c.Words[i++] = std::bit_cast<uint32_t>(p.X);
    c.Words[i++] = std::bit_cast<uint32_t>(p.Y);
  }
  return c;
}

}  // namespace

void ClipOp::Decode(std::span<const uint8_t> d) {
  check(d, OpClip, 19);
  Bounds = {{GetI32(&d[1]), GetI32(&d[5])}, {GetI32(&d[9]), GetI32(&d[13])}};
  Outline = d[17] == 1;
  shape = Shape(d[18]);
}

void ClipOp::Encode(std::span<uint8_t> d) const {
  d[0] = OpClip;
  PutI32(&d[1], Bounds.Min.X), PutI32(&d[5], Bounds.Min.Y);
  PutI32(&d[9], Bounds.Max.X), PutI32(&d[13], Bounds.Max.Y);
  d[17] = Outline ? 1 : 0;
  d[18] = shape;
}

std::pair<f32::Affine2D, bool> DecodeTransform(std::span<const uint8_t> d) {
  check(d, OpTransform, 26);
  return {f32::NewAffine2D(GetF32(&d[2]), GetF32(&d[6]), GetF32(&d[10]), GetF32(&d[14]), GetF32(&d[18]),
                           GetF32(&d[22])),
          d[1] != 0};
}

float DecodeOpacity(std::span<const uint8_t> d) {
  check(d, OpPushOpacity, 5);
  return GetF32(&d[1]);
}

uint32_t DecodeSave(std::span<const uint8_t> d) {
  check(d, OpSave, 5);
  return GetU32(&d[1]);
}

uint32_t DecodeLoad(std::span<const uint8_t> d) {
  check(d, OpLoad, 5);
  return GetU32(&d[1]);
}

Command LineCmd(f32::Point from, f32::Point to) { return cmd(CmdLine, {from, to}); }
Command GapCmd(f32::Point from, f32::Point to) { return cmd(CmdGap, {from, to}); }
Command QuadCmd(f32::Point from, f32::Point ctrl, f32::Point to) { return cmd(CmdQuad, {from, ctrl, to}); }
Command CubicCmd(f32::Point from, f32::Point c0, f32::Point c1, f32::Point to) {
  return cmd(CmdCubic, {from, c0, c1, to});
}

void EncodeCommand(std::span<uint8_t> out, const Command& c) {
  if (out.size() < kCommandSize) base::panic("invalid op");
  for (size_t i = 0; i < 9; i++) PutU32(&out[4 * i], c.Words[i]);
}

Command DecodeCommand(std::span<const uint8_t> d) {
  if (d.size() < kCommandSize) base::panic("invalid op");
  Command c;
  for (size_t i = 0; i < 9; i++) c.Words[i] = GetU32(&d[4 * i]);
  return c;
}

Segment DecodeSegment(std::span<const uint8_t> d) {
  if (d.size() < kSegmentSize) base::panic("invalid op");
  return {GetU32(&d[0]), DecodeCommand(d.subspan(4))};
}

}  // namespace vetra::internal::ops
