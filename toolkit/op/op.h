// The op list that widgets write each frame, with recordings, calls and transforms.
//
// A widget appends ops to the `Ops` it gets through the layout context. `Record` starts a
// recording; `Stop` ends it and returns the `CallOp` of the recorded ops, which `Add` replays
// (into the same list or another). Transforms nest: `Push` returns a handle whose `Pop` ends it;
// `Add` applies a transform until the enclosing pop. Pushes and pops must balance and must not
// cross a recording's boundary; misuse stops the program with a fixed message.
//
//   op::Ops ops;                                      // zero value ready; ops.Reset() per frame
//   op::MacroOp m = op::Record(ops);
//   paint::ColorOp{{0xff, 0, 0, 0xff}}.Add(ops);
//   op::CallOp red = m.Stop();
//   op::TransformStack t = op::Offset(image::Pt(10, 20)).Push(ops);
//   red.Add(ops);                                     // replays the colour op under the offset
//   t.Pop();
#pragma once

#include <chrono>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/internal/ops/ops.h"

namespace vetra::op {

// The public op list; its zero value is empty and usable. It does not move or copy: call ops
// and readers refer to it by address.
struct Ops {
  internal::ops::Ops Internal;
  // Clears the list for a new frame, keeping its storage.
  void Reset() { Internal.Reset(); }
};

class CallOp;

// An open recording, returned by `Record`.
class MacroOp {
 public:
  MacroOp() = default;
  // Ends the recording ("unbalanced operation" when an inner recording is still open) and
  // returns the range of the recorded ops.
  CallOp Stop() const;

 private:
  friend MacroOp Record(Ops& o);
  internal::ops::Ops* ops_ = nullptr;
  internal::ops::StackID id_;
  internal::ops::PC pc_;
};

// Starts a recording in o (refused inside an open path).
MacroOp Record(Ops& o);

// A recorded range; the zero value adds nothing. Valid until its list is reset.
class CallOp {
 public:
  CallOp() = default;
  // Appends a call of the range to o (accepted inside an open path).
  void Add(Ops& o) const;

 private:
  friend class MacroOp;
  const internal::ops::Ops* ops_ = nullptr;
  internal::ops::PC start_, end_;
};

// The handle of a pushed transform.
class TransformStack {
 public:
  TransformStack() = default;
  void Pop() const;

 private:
  friend class TransformOp;
  internal::ops::StackID id_;
  uint32_t macroID_ = 0;
  internal::ops::Ops* ops_ = nullptr;
};

class TransformOp {
 public:
  TransformOp() = default;
  explicit TransformOp(f32::Affine2D t) : t_(t) {}
  // Applies the transform until the returned handle's Pop.
  [[nodiscard]] TransformStack Push(Ops& o) const;
  // Applies the transform until the enclosing pop.
  void Add(Ops& o) const;
  f32::Affine2D Transform() const { return t_; }

 private:
  void write(Ops& o, bool push) const;
  f32::Affine2D t_;
};

// A pure translation by the integer offset.
inline TransformOp Offset(image::Point p) { return TransformOp(f32::AffineId().Offset(f32::FPt(p))); }
inline TransformOp Affine(f32::Affine2D t) { return TransformOp(t); }

// The handle of a pushed pass area.
class PassStack {
 public:
  PassStack() = default;
  void Pop() const;

 private:
  friend struct PassOp;
  internal::ops::Ops* ops_ = nullptr;
  internal::ops::StackID id_;
  uint32_t macroID_ = 0;
};

// Until the matching pop, input areas let pointer hits through to the areas beneath them.
struct PassOp {
  [[nodiscard]] PassStack Push(Ops& o) const;
};

// A command to the input router, not an op: redraw at `At` (the zero time means at once).
struct InvalidateCmd {
  std::chrono::steady_clock::time_point At;
};

}  // namespace vetra::op
