#include "toolkit/internal/scene/scene.h"

#include "base/panic.h"

namespace vetra::internal::scene {

namespace {

void expect(const Command& cmd, uint32_t tag) {
  if (cmd.Tag() != tag) base::panic("invalid command");
}

}  // namespace

Line DecodeLine(const Command& cmd) {
  expect(cmd, ops::CmdLine);
  return {cmd.Pt(0), cmd.Pt(1)};
}

Line DecodeGap(const Command& cmd) {
  expect(cmd, ops::CmdGap);
  return {cmd.Pt(0), cmd.Pt(1)};
}

Quad DecodeQuad(const Command& cmd) {
  expect(cmd, ops::CmdQuad);
  return {cmd.Pt(0), cmd.Pt(1), cmd.Pt(2)};
}

Cubic DecodeCubic(const Command& cmd) {
  expect(cmd, ops::CmdCubic);
  return {cmd.Pt(0), cmd.Pt(1), cmd.Pt(2), cmd.Pt(3)};
}

}  // namespace vetra::internal::scene
