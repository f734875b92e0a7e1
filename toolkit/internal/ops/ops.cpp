#include "toolkit/internal/ops/ops.h"

#include <algorithm>

#include "base/panic.h"

namespace vetra::internal::ops {

std::string_view DecodedOp::String(size_t i) const { return Key.ops->String(Refs[i]); }

StackID Ops::stack::push() {
  nextID++;
  StackID s{nextID, currentID};
  currentID = nextID;
  return s;
}

void Ops::stack::pop(StackID id) {
  if (currentID != id.id) base::panic("unbalanced operation");
  currentID = id.prev;
}

void Ops::Reset() {
  macroStack_ = {};
  for (stack& s : stacks_) s = {};
  // clear() drops every kept object and keeps the storage.
  len_ = 0;
  refs_.clear();
  stringRefs_.clear();
  nextStateID_ = 0;
  version_++;
}

void Ops::mixedMulti() { base::panic("cannot mix multi ops with single ones"); }
void Ops::singleMulti() { base::panic("cannot use multi ops in single ops"); }

std::span<uint8_t> Ops::Write1String(size_t size, std::string_view s) {
  Ref r(RefKind::String);
  r.strOff_ = uint32_t(stringRefs_.size());
  r.strLen_ = uint32_t(s.size());
  r.ptr_ = this;
  stringRefs_.append(s);
  return Write1(size, std::move(r));
}

void Ops::BeginMulti() {
  if (multipOp_) base::panic("cannot interleave multi ops");
  multipOp_ = true;
}

void Ops::EndMulti() {
  if (!multipOp_) base::panic("cannot end non multi ops");
  multipOp_ = false;
}

StackID Ops::PushOp(StackKind k) { return stacks_[k].push(); }

void Ops::PopOp(StackKind k, StackID id, uint32_t macroID) {
  static constexpr OpType kPop[4] = {OpPopClip, OpPopTransform, OpPopPass, OpPopOpacity};
  if (macroStack_.currentID != macroID) base::panic("stack push and pop must not cross macro boundary");
  stacks_[k].pop(id);
  Write(Size(kPop[k]))[0] = kPop[k];
}

StackID Ops::PushMacro() { return macroStack_.push(); }

void Ops::PopMacro(StackID id) { macroStack_.pop(id); }

void Ops::FillMacro(PC pc) {
  PC end = PCFor();
  uint8_t* d = &buf_[pc.data];
  d[0] = OpMacro;
  PutU32(d + 1, end.data);
  PutU32(d + 5, end.refs);
}

void Ops::AddCall(const Ops* callee, PC start, PC end) {
  std::span<uint8_t> d = Write1(Size(OpCall), Ref::OfOps(callee));
  d[0] = OpCall;
  PutU32(&d[1], start.data), PutU32(&d[5], start.refs);
  PutU32(&d[9], end.data), PutU32(&d[13], end.refs);
}

void Reader::ResetAt(const Ops* o, PC pc) {
  stack_.clear();
  deferOps_.Reset();
  deferred_ = 0;
  deferDone_ = false;
  ops_ = o;
  pc_ = pc;
}

namespace {

[[noreturn]] void invalidOp() { base::panic("invalid op"); }

}  // namespace

std::optional<DecodedOp> Reader::decodeStep() {
  if (ops_ == nullptr) return std::nullopt;
  bool deferring = false;
  for (;;) {
    if (!stack_.empty() && pc_ == stack_.back().endPC) {
      ops_ = stack_.back().ops;
      pc_ = stack_.back().retPC;
      stack_.pop_back();
      continue;
    }
    std::span<const uint8_t> data = ops_->Data();
    if (stack_.empty() && pc_.data == data.size()) {
      if (deferDone_) return std::nullopt;
      deferDone_ = true;
      ops_ = &deferOps_;
      pc_ = {};
      continue;
    }
    // The end of what is being read: the called range (checked to lie inside its list when the
    // call was followed), else the list.
    const PC limit = stack_.empty() ? ops_->PCFor() : stack_.back().endPC;
    if (pc_.data >= limit.data || pc_.refs > limit.refs) invalidOp();
    uint8_t t = data[pc_.data];
    uint32_t n = Size(t), r = NumRefs(t);
    if (n == 0) invalidOp();
    if (t == OpAux) {
      // Its bytes (and any references written among them) run to the end of the range.
      if (stack_.empty()) invalidOp();
      n = limit.data - pc_.data;
      r = limit.refs - pc_.refs;
    }
    if (size_t(pc_.data) + n > limit.data || size_t(pc_.refs) + r > limit.refs) invalidOp();
    std::span<const uint8_t> bytes = data.subspan(pc_.data, n);
    std::span<const Ref> refs = std::span<const Ref>(ops_->refs_).subspan(pc_.refs, r);
    switch (t) {
      case OpDefer:
        pc_.data += n, pc_.refs += r;
        deferring = true;
        continue;
      case OpCall:
        if (deferring) {
          deferring = false;
          if (refs.size() != 1) base::panic("internal error: unexpected number of macro refs");
          if (++deferred_ > kMaxDeferred) invalidOp();
          // Copy first: the op may live in the deferred list itself, which the append can move.
          uint8_t buf[17];
          std::copy(bytes.begin(), bytes.end(), buf);
          Ref ref = refs[0];
          std::span<uint8_t> d = deferOps_.Write1(n, std::move(ref));
          std::copy(buf, buf + 17, d.begin());
          pc_.data += n, pc_.refs += r;
          continue;
        } else {
          const Ops* callee = refs.empty() ? nullptr : refs[0].AsOps();
          if (callee == nullptr) invalidOp();
          const PC start{GetU32(&bytes[1]), GetU32(&bytes[5])}, end{GetU32(&bytes[9]), GetU32(&bytes[13])};
          const PC calleeEnd = callee->PCFor();
          if (start.data > end.data || start.refs > end.refs || end.data > calleeEnd.data || end.refs > calleeEnd.refs) invalidOp();
          if (stack_.size() >= kMaxCallDepth) invalidOp();
          stack_.push_back(frame{ops_, PC{pc_.data + n, pc_.refs + r}, end});
          ops_ = callee;
          pc_ = start;
          continue;
        }
      case OpMacro: {
        PC end{GetU32(&bytes[1]), GetU32(&bytes[5])};
        if (end == PC{}) {
          // A recording never stopped hides the rest of the list; a called range cannot hold
          // one, since stopping the range's own recording requires it stopped.
          if (!stack_.empty()) invalidOp();
          end = limit;
        }
        if (end.data < pc_.data + n || end.refs < pc_.refs || end.data > limit.data || end.refs > limit.refs) invalidOp();
        pc_ = end;
        continue;
      }
      default:
        break;
    }
    DecodedOp op{Key{ops_, pc_.data, ops_->version_}, bytes, refs};
    pc_.data += n, pc_.refs += r;
    return op;
  }
}

}  // namespace vetra::internal::ops
