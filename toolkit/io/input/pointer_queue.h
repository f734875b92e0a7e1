// Internal to the router: the hit tree of the frame on screen, the collector that builds it
// from the op walk, and the pointer delivery with enter/leave, grabs, scroll splitting and
// drag and drop.
//
// The tree is two lists in op order: areas (one per clip, the root first) and hit nodes (one
// per area and one per registered handler). A node's next is the node that was current when
// it was added, so following next walks a node's ancestors. A hit test visits nodes from the
// topmost down; the first hit on a handler outside a pass region stops it from visiting nodes
// beside or below that handler.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/f32/f32.h"
#include "toolkit/image/image.h"
#include "toolkit/io/input/handler.h"
#include "toolkit/io/pointer/cursor.h"
#include "toolkit/io/system/action.h"

namespace vetra::io::input::detail {

enum areaKind : uint8_t { areaRect = 0, areaEllipse = 1 };

struct areaOp {
  uint8_t kind = areaRect;
  image::Rectangle rect{};
  // Whether p, in the area's own coordinates, lies inside the shape.
  bool Hit(f32::Point p) const;
};

struct areaNode {
  f32::Affine2D trans{};
  // trans inverted once, when the area is pushed; hit tests map every position through it.
  f32::Affine2D invTrans{};
  // invTrans is a pure translation, which maps a point by two additions.
  bool offsetOnly = false;
  areaOp area{};
  pointer::Cursor cursor = pointer::CursorDefault;
  int64_t parent = -1, firstChild = -1, lastChild = -1, sibling = -1;
  system::Action action{};
  // The area's window bounds: floor of the transformed minimum corner, ceiling of the maximum.
  image::Rectangle bounds() const;
  // Maps a window position into the area's coordinates.
  f32::Point toArea(f32::Point p) const {
    if (offsetOnly) return {p.X + invTrans.c, p.Y + invTrans.f};
    return invTrans.Transform(p);
  }
};

// The part of an area that hit tests read, kept in an array of its own so that a test over a
// large tree walks little memory.
struct hitArea {
  f32::Rectangle frect{};
  // The inverse transform's offset, used when it is a pure translation.
  float ox = 0, oy = 0;
  int64_t parent = -1;
  // The area's own (tagless) hit node.
  int64_t node = -1;
  uint8_t kind = areaRect;
  bool offsetOnly = false;
  pointer::Cursor cursor = pointer::CursorDefault;
};

struct hitNode {
  int64_t next = -1;
  int64_t area = -1;
  event::Tag tag{};
  bool pass = false;
};

struct pointerInfo {
  pointer::ID id = 0;
  bool pressed = false;
  // The handlers taking part in this pointer's events, topmost first.
  std::vector<event::Tag> handlers;
  pointer::Event last{};
  // The handlers the pointer is over, topmost first.
  std::vector<event::Tag> entered;
  event::Tag dataSource{};
  event::Tag dataTarget{};
};

struct pointerState {
  pointer::Cursor cursor = pointer::CursorDefault;
  std::vector<pointerInfo> pointers;
};

class pointerQueue;

// Fills a pointerQueue while the router walks an op list.
class pointerCollector {
 public:
  void Reset(pointerQueue* q);
  void setTrans(const f32::Affine2D& t) { t_ = t; }
  void pushArea(uint8_t kind, image::Rectangle bounds);
  // The pops stop the program with "unbalanced operation" when nothing is open: a corrupt
  // list, since the writers balance every pop.
  void popArea();
  void pass() { pass_++; }
  void popPass();
  void resetState();
  void inputOp(event::Tag tag, pointerHandler& h);
  void cursor(pointer::Cursor c);
  void actionInputOp(system::Action a);
  int64_t currentArea() const;
  image::Rectangle currentAreaBounds() const;

 private:
  pointerQueue* q_ = nullptr;
  f32::Affine2D t_{};
  int64_t nodePlusOne_ = 0;
  int pass_ = 0;
  std::vector<int64_t> nodeStack_;
  // Entries of nodeStack_ that the list did not push (the root area's), which no pop may close.
  size_t baseDepth_ = 0;
  // The last transform inverted, and its inverse: areas under one transform share it.
  f32::Affine2D invertedFrom_{};
  f32::Affine2D inverse_{};
};

class pointerQueue {
 public:
  // Visits the hit nodes under a window position in search order; visit returns false to stop.
  // Returns the cursor under the position.
  template <typename Visit>
  pointer::Cursor hitTest(f32::Point pos, Visit&& visit) const;
  struct hitResult {
    bool hit;
    pointer::Cursor cursor;
    // On a miss, the area that does not contain the position.
    int64_t missed;
  };
  // Within a hit test (hitTest calls it), whether pos hits the area and all its ancestors.
  hitResult hit(int64_t area, f32::Point pos) const;
  f32::Point invTransform(int64_t area, f32::Point pos) const {
    return area < 0 ? pos : areas_[size_t(area)].toArea(pos);
  }
  // r clipped to the bounds of every ancestor of area.
  image::Rectangle ClipFor(int64_t area, image::Rectangle r) const;

  // Pointer delivery. Each routine changes the state it is given (the router hands it a copy
  // of the latest state) and appends the events it produces to out.
  void Push(const handlerMap& handlers, pointerState& state, const pointer::Event& e,
            std::vector<taggedEvent>& out);
  void Frame(const handlerMap& handlers, pointerState& state, std::vector<taggedEvent>& out);
  void grab(pointerState& state, const pointer::GrabCmd& g, std::vector<taggedEvent>& out);
  void offerData(const handlerMap& handlers, pointerState& state, const transfer::OfferCmd& c,
                 std::vector<taggedEvent>& out);
  // Delivery to the handlers of one area, topmost first; used to scroll the focus into view.
  void Deliver(const handlerMap& handlers, int64_t area, const pointer::Event& e,
               std::vector<taggedEvent>& out) const;
  struct actionResult {
    system::Action action;
    bool found;
  };
  actionResult ActionAt(f32::Point pos) const;

  const std::vector<areaNode>& areas() const { return areas_; }

 private:
  friend class pointerCollector;

  // Whether pos lies inside the area's own shape.
  bool areaContains(int64_t area, f32::Point pos) const;
  void beginHitTest() const;

  pointerInfo& findOrAdd(pointerState& state, pointer::ID id);
  bool deliverTo(const handler& h, event::Tag tag, const pointer::Event& e, f32::Point& scroll,
                 std::vector<taggedEvent>& out) const;
  void deliverEvent(const handlerMap& handlers, const pointerInfo& p, pointer::Event e,
                    std::vector<taggedEvent>& out) const;
  bool deliverEnterLeave(const handlerMap& handlers, pointerState& state, pointerInfo& p,
                         const pointer::Event& e, std::vector<taggedEvent>& out);
  void deliverScroll(const handlerMap& handlers, const pointer::Event& e, std::vector<taggedEvent>& out);
  void deliverDrag(const handlerMap& handlers, pointerInfo& p, std::vector<taggedEvent>& out);
  void deliverDrop(const handlerMap& handlers, pointerInfo& p, std::vector<taggedEvent>& out);
  void deliverTransferCancel(const handlerMap& handlers, pointerInfo& p, std::vector<taggedEvent>& out);

  std::vector<hitNode> hitTree_;
  std::vector<areaNode> areas_;
  std::vector<hitArea> hot_;
  // Per area, the hit test that found it to contain the position (epoch_ is the current one).
  mutable std::vector<uint32_t> stamp_;
  mutable uint32_t epoch_ = 0;
  mutable std::vector<int64_t> chain_;
  // Scratch for the handlers a hit test collects.
  std::vector<event::Tag> hits_;
  pointerInfo scrollPointer_;
};

template <typename Visit>
pointer::Cursor pointerQueue::hitTest(f32::Point pos, Visit&& visit) const {
  beginHitTest();
  auto idx = int64_t(hitTree_.size()) - 1;
  bool pass = true;
  pointer::Cursor cursor = pointer::CursorDefault;
  while (idx >= 0) {
    const hitNode& n = hitTree_[size_t(idx)];
    auto [ok, c, missed] = hit(n.area, pos);
    if (!ok) {
      // Every node from the missed area's own node up to this one lies inside that area, so
      // misses as well.
      idx = hot_[size_t(missed)].node - 1;
      continue;
    }
    if (cursor == pointer::CursorDefault) cursor = c;
    pass = pass && n.pass;
    idx = pass ? idx - 1 : n.next;
    if (!visit(n)) break;
  }
  return cursor;
}

}  // namespace vetra::io::input::detail
