// The op list: the bytes and references that widgets write every frame and that the input
// router and the renderer read, with the write primitives, the state stacks and the `Reader`.
//
// Widgets use the public wrapper `op::Ops` (toolkit/op/op.h); readers take its `Internal`.
// References (tags, called lists, images, handles, strings) live in a side array next to the
// bytes, each op's directly after the previous op's. Reset keeps all storage, so a steady frame
// allocates nothing; the reader returns views into the list and never copies op bytes.
//
//   ops::Reader r;
//   r.Reset(&o.Internal);
//   while (auto op = r.Decode()) {
//     switch (op->Data[0]) {
//       case ops::OpInput: handle(op->Refs[0].AsTag()); break;
//       case ops::OpSemanticLabel: label(op->String(0)); break;
//       ...
//     }
//   }
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/internal/ops/format.h"
#include "toolkit/io/event/tag.h"

namespace vetra::internal::ops {

class Ops;

// What a reference stands for. `Image` holds an `image::RGBA`, `SharedImage` a
// `paint::SharedImage`, `Handle` an image identity; `Object` is any other kept object.
enum class RefKind : uint8_t { None, Ops, Tag, Image, SharedImage, Handle, String, Object };

// One op reference. Kept objects (images, handles) are shared with their owner, so an op list
// keeps them alive until it is reset.
class Ref {
 public:
  Ref() = default;
  static Ref OfOps(const Ops* o) {
    Ref r(RefKind::Ops);
    r.ptr_ = o;
    return r;
  }
  static Ref OfTag(io::event::Tag t) {
    Ref r(RefKind::Tag);
    r.tag_ = t;
    return r;
  }
  static Ref OfObject(RefKind kind, std::shared_ptr<const void> obj) {
    Ref r(kind);
    r.ptr_ = obj.get();
    r.obj_ = std::move(obj);
    return r;
  }

  RefKind Kind() const { return kind_; }
  // The called list, or nullptr when the reference is not a list.
  const Ops* AsOps() const { return kind_ == RefKind::Ops ? static_cast<const Ops*>(ptr_) : nullptr; }
  // The tag, or the empty tag when the reference is not a tag.
  io::event::Tag AsTag() const { return kind_ == RefKind::Tag ? tag_ : io::event::Tag(); }
  // The kept object of that kind (cast to T), or nullptr.
  template <typename T>
  const T* As(RefKind kind) const {
    return kind_ == kind ? static_cast<const T*>(ptr_) : nullptr;
  }
  // The kept object itself (images, handles), shared.
  const std::shared_ptr<const void>& Object() const { return obj_; }

 private:
  friend class Ops;
  explicit Ref(RefKind k) : kind_(k) {}

  RefKind kind_ = RefKind::None;
  uint32_t strOff_ = 0, strLen_ = 0;  // a String: the range in its list's string storage
  const void* ptr_ = nullptr;
  io::event::Tag tag_;
  std::shared_ptr<const void> obj_;
};

// A position in a list: byte offset and reference index.
struct PC {
  uint32_t data = 0;
  uint32_t refs = 0;
  friend bool operator==(const PC&, const PC&) = default;
};

// An entry pushed on a stack.
struct StackID {
  uint32_t id = 0;
  uint32_t prev = 0;
  friend bool operator==(const StackID&, const StackID&) = default;
};

// The four state stacks, in their fixed order.
enum StackKind : uint8_t { ClipStack = 0, TransStack = 1, PassStack = 2, OpacityStack = 3 };

// Identifies one op: its list, the offset of its type byte and the list's version when read.
struct Key {
  const Ops* ops = nullptr;
  uint32_t pc = 0;
  uint32_t version = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// One op from the reader: key, bytes (type byte first) and references; views into the list,
// valid until the list is next written or reset.
struct DecodedOp {
  ops::Key Key;
  std::span<const uint8_t> Data;
  std::span<const Ref> Refs;

  // The text of string reference i (OpSemanticLabel, OpSemanticDesc).
  std::string_view String(size_t i) const;
};

class Ops {
 public:
  Ops() = default;
  // A list is referenced by address from call ops and keys: it does not move or copy.
  Ops(const Ops&) = delete;
  Ops& operator=(const Ops&) = delete;

  // Clears the list for a new frame, keeping its storage; the version advances.
  void Reset();

  // Write primitives: append `size` zero bytes and return them for the caller to fill, type byte
  // first. The span is valid until the next write.
  //   Write: refused with "cannot mix multi ops with single ones" while a path is open.
  //   Write1, Write2, Write1String: also append references; accepted inside an open path.
  //   WriteMulti: only inside an open path, else "cannot use multi ops in single ops".
  std::span<uint8_t> Write(size_t size) {
    if (multipOp_) mixedMulti();
    return grow(size);
  }
  std::span<uint8_t> Write1(size_t size, Ref r) {
    refs_.push_back(std::move(r));
    return grow(size);
  }
  std::span<uint8_t> Write2(size_t size, Ref r1, Ref r2) {
    refs_.push_back(std::move(r1));
    refs_.push_back(std::move(r2));
    return grow(size);
  }
  std::span<uint8_t> Write1String(size_t size, std::string_view s);
  std::span<uint8_t> WriteMulti(size_t size) {
    if (!multipOp_) singleMulti();
    return grow(size);
  }
  // "cannot interleave multi ops" / "cannot end non multi ops" on misuse.
  void BeginMulti();
  void EndMulti();

  // Stacks. A state push returns the entry and the macro id to note in the handle; the pop
  // checks "stack push and pop must not cross macro boundary" and "unbalanced operation" and
  // writes the stack's pop op.
  StackID PushOp(StackKind k);
  void PopOp(StackKind k, StackID id, uint32_t macroID);
  StackID PushMacro();
  void PopMacro(StackID id);
  // The id of the innermost open recording (0 outside any).
  uint32_t MacroID() const { return macroStack_.currentID; }

  // Writes type 200 and the current end position into the macro op at pc.
  void FillMacro(PC pc);
  // Appends an OpCall of the range [start, end) of `callee`.
  void AddCall(const Ops* callee, PC start, PC end);

  // The position at the current end.
  PC PCFor() const { return {uint32_t(len_), uint32_t(refs_.size())}; }
  std::span<const uint8_t> Data() const { return {buf_.data(), len_}; }
  std::span<const Ref> Refs() const { return refs_; }
  uint32_t Version() const { return version_; }
  // The text of a string reference made by Write1String on this list.
  std::string_view String(const Ref& r) const {
    return std::string_view(stringRefs_).substr(r.strOff_, r.strLen_);
  }

 private:
  friend class Reader;
  struct stack {
    uint32_t currentID = 0;
    uint32_t nextID = 0;
    StackID push();
    void pop(StackID id);
  };

  // Appends n zero bytes. The bytes live in buf_[0, len_); buf_ only grows, so a reset list
  // writes its next frame without allocating.
  std::span<uint8_t> grow(size_t n) {
    if (len_ + n > buf_.size()) buf_.resize(std::max(len_ + n, 2 * buf_.size()));
    if (n == 0) return {};  // a reference alone: the buffer may not exist yet
    uint8_t* p = buf_.data() + len_;
    std::memset(p, 0, n);
    len_ += n;
    return {p, n};
  }
  [[noreturn]] static void mixedMulti();
  [[noreturn]] static void singleMulti();

  uint32_t version_ = 0;
  std::vector<uint8_t> buf_;
  size_t len_ = 0;
  std::vector<Ref> refs_;
  std::string stringRefs_;
  uint32_t nextStateID_ = 0;
  bool multipOp_ = false;
  stack macroStack_;
  stack stacks_[4];
};

// Walks a list through its calls: call ops are followed into the called range and back, macro
// bodies are skipped, a call after a defer op is replayed after the end of the list.
//
// A corrupt list stops the program with "invalid op" rather than being read out of bounds or
// forever: an op that runs past the list or the called range, a call whose range does not lie
// inside its list, a macro whose end is not after it and within the range being read, calls
// nested deeper than kMaxCallDepth (a list that calls itself) and more than kMaxDeferred
// deferred calls in one walk (a deferred range that defers itself).
class Reader {
 public:
  static constexpr size_t kMaxCallDepth = 4096;
  static constexpr size_t kMaxDeferred = size_t(1) << 20;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Reset(const Ops* o) { ResetAt(o, PC{}); }
  void ResetAt(const Ops* o, PC pc);
  // The next op, or nullopt at the end.
  std::optional<DecodedOp> Decode() {
    // The common case inline: a plain op inside the current range. Calls, range ends, macros,
    // deferrals, aux ops and the end of the list take the full step.
    if (ops_ != nullptr && (stack_.empty() || pc_ != stack_.back().endPC)) {
      const uint8_t* data = ops_->buf_.data();
      // The op must end within the range being read: the called range, else the list.
      const size_t len = stack_.empty() ? ops_->len_ : stack_.back().endPC.data;
      const size_t nrefs = stack_.empty() ? ops_->refs_.size() : stack_.back().endPC.refs;
      if (pc_.data < len) {
        uint8_t t = data[pc_.data];
        if (t >= OpTransform && t <= OpActionInput && t != OpAux) {
          uint32_t n = Size(t), r = NumRefs(t);
          if (size_t(pc_.data) + n <= len && size_t(pc_.refs) + r <= nrefs) {
            DecodedOp op{Key{ops_, pc_.data, ops_->version_}, {data + pc_.data, n},
                         {ops_->refs_.data() + pc_.refs, r}};
            pc_.data += n, pc_.refs += r;
            return op;
          }
        }
      }
    }
    return decodeStep();
  }

 private:
  std::optional<DecodedOp> decodeStep();

  struct frame {
    const Ops* ops;
    PC retPC;
    PC endPC;
  };

  PC pc_;
  std::vector<frame> stack_;
  const Ops* ops_ = nullptr;
  Ops deferOps_;
  size_t deferred_ = 0;
  bool deferDone_ = false;
};

}  // namespace vetra::internal::ops

template <>
struct std::hash<vetra::internal::ops::Key> {
  size_t operator()(const vetra::internal::ops::Key& k) const {
    return std::hash<const void*>()(k.ops) ^ (size_t(k.pc) * 0x9E3779B97F4A7C15ull) ^ (size_t(k.version) << 17);
  }
};
