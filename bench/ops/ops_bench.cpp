// Writing and reading back a frame of 100,000 ops, against a plain copy of the same bytes (one
// memcpy of the whole list) and against a copy op by op; the run ends with the read's ratio to
// both.
//
// Counters: ns_per_op (time per op written or read) and allocs_per_frame (calls of the global
// operator new per frame, counted through bench/alloc_count.h). In steady state a frame allocates
// nothing: Reset keeps the storage and the reader returns views.
//
//   out/release/bench/ops/ops_bench
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/alloc_count.h"
#include "bench/peer.h"
#include "toolkit/internal/ops/ops.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/semantic/semantic.h"
#include "toolkit/op/clip/clip.h"
#include "toolkit/op/op.h"
#include "toolkit/op/paint/paint.h"

namespace {

using namespace vetra;
namespace iops = internal::ops;
namespace paint = op::paint;

constexpr int kOps = 100000;
constexpr int kOpsPerGroup = 10;  // see writeFrame

struct Widget {
  int state = 0;
};

// A library list with one recorded range of two ops, called from the frame.
struct Lib {
  op::Ops ops;
  op::CallOp call;
  Lib() {
    op::MacroOp m = op::Record(ops);
    paint::ColorOp{{0x10, 0x20, 0x30, 0xff}}.Add(ops);
    paint::PaintOp{}.Add(ops);
    call = m.Stop();
  }
};

// Writes kOps ops: groups of a pushed offset, a rectangle clip, colour, paint, input tag, cursor,
// label, call, clip pop and transform pop.
void writeFrame(op::Ops& o, const Lib& lib, const std::vector<Widget>& widgets) {
  o.Reset();
  for (int g = 0; g < kOps / kOpsPerGroup; g++) {
    op::TransformStack t = op::Offset(image::Pt(g % 640, g % 480)).Push(o);
    op::clip::Stack c = op::clip::Rect(image::Rect(0, 0, 40, 20)).Push(o);
    paint::ColorOp{{uint8_t(g), 0x80, 0x40, 0xff}}.Add(o);
    paint::PaintOp{}.Add(o);
    io::event::Op(o, &widgets[size_t(g) % widgets.size()]);
    io::pointer::CursorPointer.Add(o);
    io::semantic::LabelOp{"label"}.Add(o);
    lib.call.Add(o);
    c.Pop();
    t.Pop();
  }
}

// Reads the whole list; returns the number of ops and folds their bytes into sink.
int readFrame(iops::Reader& r, const op::Ops& o, uint64_t& sink) {
  r.Reset(&o.Internal);
  int n = 0;
  while (auto op = r.Decode()) {
    sink += op->Data[0] + op->Data.size() + op->Refs.size();
    n++;
  }
  return n;
}

// A written frame with what it refers to.
struct Frame {
  Lib lib;
  std::vector<Widget> widgets = std::vector<Widget>(64);
  op::Ops ops;
  Frame() { writeFrame(ops, lib, widgets); }
  std::span<const uint8_t> Data() const { return ops.Internal.Data(); }
};

void report(benchmark::State& state, long allocs, long frames, int opsPerFrame) {
  state.counters["allocs_per_frame"] = double(allocs) / double(frames);
  state.counters["ns_per_op"] =
      benchmark::Counter(double(frames) * opsPerFrame, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = 0;
}

void BM_WriteFrame(benchmark::State& state) {
  Frame f;  // warm: the list has reached its size
  long before = bench::Allocations(), frames = 0;
  for (auto _ : state) {
    writeFrame(f.ops, f.lib, f.widgets);
    benchmark::DoNotOptimize(f.Data().data());
    frames++;
  }
  report(state, bench::Allocations() - before, frames, kOps);
  state.counters["bytes"] = double(f.Data().size());
}
BENCHMARK(BM_WriteFrame)->Unit(benchmark::kMicrosecond);

void BM_ReadFrame(benchmark::State& state) {
  Frame f;
  iops::Reader r;
  uint64_t sink = 0;
  int n = readFrame(r, f.ops, sink);  // warm: the call stack reaches its depth
  long before = bench::Allocations(), frames = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(readFrame(r, f.ops, sink));
    frames++;
  }
  benchmark::DoNotOptimize(sink);
  report(state, bench::Allocations() - before, frames, n);
  state.counters["bytes"] = double(f.Data().size());
  state.counters["ops_read"] = n;
}
BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMicrosecond);

// The baseline: one plain copy of the frame's bytes (and references) into buffers kept across frames.
void BM_CopyFrameBytes(benchmark::State& state) {
  Frame f;
  std::span<const uint8_t> data = f.Data();
  std::vector<uint8_t> dst(data.size());
  long before = bench::Allocations(), frames = 0;
  for (auto _ : state) {
    std::memcpy(dst.data(), data.data(), data.size());
    benchmark::ClobberMemory();
    frames++;
  }
  report(state, bench::Allocations() - before, frames, kOps);
  state.counters["bytes"] = double(data.size());
}
BENCHMARK(BM_CopyFrameBytes)->Unit(benchmark::kMicrosecond);

// The copying reader the list avoids: every op's bytes copied out, one op at a time, walking the
// written list by the size table (calls not followed, which favours the copy).
void BM_CopyEachOp(benchmark::State& state) {
  Frame f;
  std::span<const uint8_t> data = f.Data();
  std::vector<uint8_t> dst(data.size());
  long before = bench::Allocations(), frames = 0;
  int n = 0;
  for (auto _ : state) {
    n = 0;
    for (size_t i = 0; i < data.size(); n++) {
      size_t size = iops::Size(data[i]);
      std::memcpy(dst.data() + i, data.data() + i, size);
      i += size;
    }
    benchmark::ClobberMemory();
    frames++;
  }
  report(state, bench::Allocations() - before, frames, n);
  state.counters["bytes"] = double(data.size());
}
BENCHMARK(BM_CopyEachOp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return korvel::bench::Main(argc, argv, {{"BM_ReadFrame", "BM_CopyFrameBytes"}, {"BM_ReadFrame", "BM_CopyEachOp"}});
}
