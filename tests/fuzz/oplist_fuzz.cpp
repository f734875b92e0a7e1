// Op lists as the reader and the router's walk of a frame meet them, from raw bytes: a corrupt
// list must stop with the toolkit's message (a fuzz::Panic here), never read out of bounds or
// walk forever.
//
// Input: one byte of flags, then the bytes of two lists, split at the point the second byte
// names (in 1/256ths of the rest). Each list gets 32 references, in turn: the first list, the
// second list, a tag and a string; so call ops can reach either list, themselves included.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tests/fuzz/fuzz.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/io/input/router.h"
#include "toolkit/op/op.h"

namespace {

using namespace vetra;
namespace iops = internal::ops;

void fill(iops::Ops& o, std::span<const uint8_t> bytes, const iops::Ops* a, const iops::Ops* b, const void* tag) {
  if (!bytes.empty()) {
    std::span<uint8_t> d = o.Write(bytes.size());
    std::copy(bytes.begin(), bytes.end(), d.begin());
  }
  for (int i = 0; i < 32; ++i) {
    switch (i % 4) {
      case 0: o.Write1(0, iops::Ref::OfOps(a)); break;
      case 1: o.Write1(0, iops::Ref::OfOps(b)); break;
      case 2: o.Write1(0, iops::Ref::OfTag(io::event::Tag(tag))); break;
      default: o.Write1String(0, "label"); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  std::span<const uint8_t> rest(data + 2, size - 2);
  const size_t cut = rest.size() * data[1] / 256;
  op::Ops first, second;
  int tag = 0;
  fill(first.Internal, rest.first(cut), &first.Internal, &second.Internal, &tag);
  fill(second.Internal, rest.subspan(cut), &first.Internal, &second.Internal, &tag);
  try {
    if (flags & 1) {
      iops::Reader r;
      r.Reset(&first.Internal);
      size_t n = 0;
      while (auto op = r.Decode()) {
        if (op->Data.empty()) __builtin_trap();
        ++n;
      }
      (void)n;
    } else {
      io::input::Router router;
      router.Frame(first);
      router.Frame(first);  // a second frame over the handlers of the first
    }
  } catch (const fuzz::Panic&) {
  }
  return 0;
}
