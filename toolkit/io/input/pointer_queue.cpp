#include "toolkit/io/input/pointer_queue.h"

#include <algorithm>

#include "base/panic.h"

namespace vetra::io::input::detail {

namespace {

constexpr int kRootExtent = 1000000;

bool contains(const std::vector<event::Tag>& v, event::Tag t) { return std::find(v.begin(), v.end(), t) != v.end(); }

void addOnce(std::vector<event::Tag>& v, event::Tag t) {
  if (!contains(v, t)) v.push_back(t);
}

pointer::Event cancelEvent() { return pointer::Event{.Kind = pointer::Cancel}; }

// Whether h can take what the source offers: one of its target types is a source type of src.
const std::string* firstMimeMatch(const handler* src, const handler& h) {
  if (src == nullptr) return nullptr;
  for (const auto& m : h.filter.pointer.targetMimes) {
    if (src->filter.pointer.sourceMimes.contains(m)) return &m;
  }
  return nullptr;
}

}  // namespace

namespace {

bool hitShape(uint8_t kind, const f32::Rectangle& r, f32::Point p) {
  float x = p.X - r.Min.X, y = p.Y - r.Min.Y;
  float w = r.Max.X - r.Min.X, h = r.Max.Y - r.Min.Y;
  if (kind == areaRect) return 0 <= x && x < w && 0 <= y && y < h;
  if (kind == areaEllipse) {
    float rx = w / 2, ry = h / 2;
    float dx = x - rx, dy = y - ry;
    return dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1;
  }
  base::panic("invalid area kind");
}

}  // namespace

bool areaOp::Hit(f32::Point p) const { return hitShape(kind, f32::FRect(rect), p); }

image::Rectangle areaNode::bounds() const {
  f32::Rectangle r{trans.Transform(f32::FPt(area.rect.Min)), trans.Transform(f32::FPt(area.rect.Max))};
  return r.Round();
}

// Collector.

void pointerCollector::Reset(pointerQueue* q) {
  q_ = q;
  q_->hitTree_.clear();
  q_->areas_.clear();
  q_->hot_.clear();
  t_ = {};
  nodePlusOne_ = 0;
  pass_ = 0;
  nodeStack_.clear();
  invertedFrom_ = {};
  inverse_ = {};
  pushArea(areaRect, image::Rectangle{{-kRootExtent, -kRootExtent}, {kRootExtent, kRootExtent}});
  baseDepth_ = nodeStack_.size();
}

void pointerCollector::pushArea(uint8_t kind, image::Rectangle bounds) {
  auto& areas = q_->areas_;
  int64_t parent = currentArea();
  auto idx = int64_t(areas.size());
  if (parent != -1) {
    auto& p = areas[size_t(parent)];
    if (p.firstChild == -1) p.firstChild = idx;
    if (p.lastChild != -1) areas[size_t(p.lastChild)].sibling = idx;
    p.lastChild = idx;
  }
  if (!(t_ == invertedFrom_)) {
    invertedFrom_ = t_;
    inverse_ = t_.Invert();
  }
  const f32::Affine2D& inv = inverse_;
  areas.push_back(areaNode{.trans = t_,
                           .invTrans = inv,
                           .offsetOnly = inv.a == 0 && inv.b == 0 && inv.d == 0 && inv.e == 0,
                           .area = {kind, bounds},
                           .parent = parent});
  const areaNode& a = areas.back();
  q_->hot_.push_back(hitArea{.frect = f32::FRect(bounds),
                             .ox = inv.c,
                             .oy = inv.f,
                             .parent = parent,
                             .node = int64_t(q_->hitTree_.size()),
                             .kind = kind,
                             .offsetOnly = a.offsetOnly});
  nodeStack_.push_back(nodePlusOne_ - 1);
  q_->hitTree_.push_back(hitNode{.next = nodePlusOne_ - 1, .area = idx, .pass = true});
  nodePlusOne_ = int64_t(q_->hitTree_.size());
}

void pointerCollector::popArea() {
  if (nodeStack_.size() <= baseDepth_) base::panic("unbalanced operation");
  nodePlusOne_ = nodeStack_.back() + 1;
  nodeStack_.pop_back();
}

void pointerCollector::popPass() {
  if (pass_ == 0) base::panic("unbalanced operation");
  pass_--;
}

void pointerCollector::resetState() {
  t_ = {};
  pass_ = 0;
  nodeStack_.clear();
  baseDepth_ = 0;
  nodePlusOne_ = q_->hitTree_.empty() ? 0 : 1;
}

void pointerCollector::inputOp(event::Tag tag, pointerHandler& h) {
  int64_t area = currentArea();
  q_->hitTree_.push_back(hitNode{.next = nodePlusOne_ - 1, .area = area, .tag = tag, .pass = pass_ > 0});
  nodePlusOne_ = int64_t(q_->hitTree_.size());
  h.areaPlusOne = area + 1;
}

void pointerCollector::cursor(pointer::Cursor c) {
  if (auto a = currentArea(); a != -1) q_->areas_[size_t(a)].cursor = q_->hot_[size_t(a)].cursor = c;
}

void pointerCollector::actionInputOp(system::Action act) {
  if (auto a = currentArea(); a != -1) q_->areas_[size_t(a)].action = act;
}

int64_t pointerCollector::currentArea() const {
  if (nodePlusOne_ <= 0) return -1;
  return q_->hitTree_[size_t(nodePlusOne_ - 1)].area;
}

image::Rectangle pointerCollector::currentAreaBounds() const {
  int64_t a = currentArea();
  if (a == -1) base::panic("no root area");
  return q_->areas_[size_t(a)].bounds();
}

// Queries.

bool pointerQueue::areaContains(int64_t area, f32::Point pos) const {
  const hitArea& a = hot_[size_t(area)];
  f32::Point p = a.offsetOnly ? f32::Point{pos.X + a.ox, pos.Y + a.oy} : areas_[size_t(area)].toArea(pos);
  return hitShape(a.kind, a.frect, p);
}

pointerQueue::hitResult pointerQueue::hit(int64_t area, f32::Point pos) const {
  // A point hits an area when it lies in the area and in every enclosing one. The chain is
  // tested from the outside in, skipping areas this hit test already found to contain the
  // point, so that a miss names the outermost area missed.
  chain_.clear();
  for (int64_t a = area; a != -1 && stamp_[size_t(a)] != epoch_; a = hot_[size_t(a)].parent) chain_.push_back(a);
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (!areaContains(*it, pos)) return {false, pointer::CursorDefault, *it};
    stamp_[size_t(*it)] = epoch_;
  }
  // The innermost cursor that is set.
  pointer::Cursor c = pointer::CursorDefault;
  for (int64_t a = area; a != -1 && c == pointer::CursorDefault; a = hot_[size_t(a)].parent) c = hot_[size_t(a)].cursor;
  return {true, c, -1};
}

void pointerQueue::beginHitTest() const {
  if (stamp_.size() < hot_.size()) stamp_.resize(hot_.size());
  if (++epoch_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    epoch_ = 1;
  }
}

image::Rectangle pointerQueue::ClipFor(int64_t area, image::Rectangle r) const {
  if (area < 0) return r;
  for (int64_t a = areas_[size_t(area)].parent; a != -1; a = areas_[size_t(a)].parent) {
    r = r.Intersect(areas_[size_t(a)].bounds());
  }
  return r;
}

pointerQueue::actionResult pointerQueue::ActionAt(f32::Point pos) const {
  actionResult res{{}, false};
  hitTest(pos, [&](const hitNode& n) {
    auto act = areas_[size_t(n.area)].action;
    if (!act) return true;
    res = {act, true};
    return false;
  });
  return res;
}

// Delivery.

pointerInfo& pointerQueue::findOrAdd(pointerState& state, pointer::ID id) {
  for (auto& p : state.pointers) {
    if (p.id == id) return p;
  }
  auto& p = state.pointers.emplace_back();
  p.id = id;
  return p;
}

void pointerQueue::Push(const handlerMap& handlers, pointerState& state, const pointer::Event& ev,
                        std::vector<taggedEvent>& out) {
  pointer::Event e = ev;
  if (e.Kind == pointer::Cancel) {
    for (const auto& [tag, h] : handlers) out.push_back({cancelEvent(), tag});
    state.pointers.clear();
    return;
  }
  if (e.Kind == pointer::Scroll) {
    deliverScroll(handlers, e, out);
    return;
  }
  if (e.Kind != pointer::Press && e.Kind != pointer::Release && e.Kind != pointer::Move &&
      e.Kind != pointer::Leave) {
    base::panic("unsupported pointer event type");
  }
  pointerInfo& p = findOrAdd(state, e.PointerID);
  if (e.Kind == pointer::Press) {
    deliverEnterLeave(handlers, state, p, e, out);
    p.pressed = true;
    deliverEvent(handlers, p, e, out);
  } else if (e.Kind == pointer::Release) {
    deliverEvent(handlers, p, e, out);
    p.pressed = false;
    deliverEnterLeave(handlers, state, p, e, out);
    deliverDrop(handlers, p, out);
  } else if (e.Kind == pointer::Move) {
    if (p.pressed) e.Kind = pointer::Drag;
    deliverEnterLeave(handlers, state, p, e, out);
    deliverEvent(handlers, p, e, out);
    if (p.pressed) deliverDrag(handlers, p, out);
  } else {  // Leave
    deliverEnterLeave(handlers, state, p, e, out);
  }
  p.last = e;
  if (!p.pressed && p.entered.empty()) {
    state.pointers.erase(state.pointers.begin() + (&p - state.pointers.data()));
  }
}

// Hands e to one handler when its filter wants it; a scroll takes what the handler's ranges
// allow from what is still to be distributed. Returns false once a scroll is used up.
bool pointerQueue::deliverTo(const handler& h, event::Tag tag, const pointer::Event& e, f32::Point& scroll,
                             std::vector<taggedEvent>& out) const {
  if (!h.filter.pointer.Matches(e)) return true;
  pointer::Event ev = e;
  if (e.Kind == pointer::Scroll) {
    if (scroll.X == 0 && scroll.Y == 0) return false;
    auto [left, accepted] = h.filter.pointer.clampScroll(scroll);
    ev.Scroll = accepted;
    scroll = left;
  }
  ev.Position = invTransform(h.pointer.areaPlusOne - 1, e.Position);
  out.push_back({ev, tag});
  return true;
}

void pointerQueue::deliverEvent(const handlerMap& handlers, const pointerInfo& p, pointer::Event e,
                                std::vector<taggedEvent>& out) const {
  if (p.pressed && p.handlers.size() == 1) e.Priority = pointer::Grabbed;
  f32::Point scroll = e.Scroll;
  for (event::Tag tag : p.handlers) {
    const handler* h = find(handlers, tag);
    if (h != nullptr && !deliverTo(*h, tag, e, scroll, out)) break;
  }
}

bool pointerQueue::deliverEnterLeave(const handlerMap& handlers, pointerState& state, pointerInfo& p,
                                     const pointer::Event& e, std::vector<taggedEvent>& out) {
  hits_.clear();
  if (e.Kind != pointer::Leave && (e.Source == pointer::Mouse || p.pressed || e.Kind == pointer::Press)) {
    const handler* src = p.dataSource ? find(handlers, p.dataSource) : nullptr;
    state.cursor = hitTest(e.Position, [&](const hitNode& n) {
      if (!n.tag) return true;
      const handler* h = find(handlers, n.tag);
      if (h == nullptr) return true;
      if (!p.pressed || contains(p.handlers, n.tag) || (p.dataSource && firstMimeMatch(src, *h) != nullptr)) {
        addOnce(hits_, n.tag);
      }
      return true;
    });
  }
  bool changed = false;
  if (!p.pressed) {
    p.handlers = hits_;
    changed = true;
  }
  auto send = [&](const handler& h, event::Tag tag, pointer::Kind kind) {
    pointer::Event ev = e;
    ev.Kind = kind;
    ev.Position = invTransform(h.pointer.areaPlusOne - 1, e.Position);
    if (h.filter.pointer.Matches(ev)) out.push_back({ev, tag});
  };
  for (event::Tag tag : p.entered) {
    if (contains(hits_, tag)) continue;
    const handler* h = find(handlers, tag);
    if (h == nullptr) continue;
    changed = true;
    send(*h, tag, pointer::Leave);
  }
  for (event::Tag tag : hits_) {
    if (contains(p.entered, tag)) continue;
    const handler* h = find(handlers, tag);
    if (h == nullptr) continue;
    changed = true;
    send(*h, tag, pointer::Enter);
  }
  p.entered = hits_;
  return changed;
}

void pointerQueue::deliverScroll(const handlerMap& handlers, const pointer::Event& e, std::vector<taggedEvent>& out) {
  hits_.clear();
  hitTest(e.Position, [&](const hitNode& n) {
    if (n.tag && find(handlers, n.tag) != nullptr) addOnce(hits_, n.tag);
    return true;
  });
  scrollPointer_.pressed = false;
  scrollPointer_.handlers = hits_;
  deliverEvent(handlers, scrollPointer_, e, out);
}

void pointerQueue::deliverDrag(const handlerMap& handlers, pointerInfo& p, std::vector<taggedEvent>& out) {
  if (p.dataSource) return;
  for (event::Tag tag : p.entered) {
    const handler* src = find(handlers, tag);
    if (src == nullptr || src->filter.pointer.sourceMimes.empty()) continue;
    p.dataSource = tag;
    for (const auto& [k, h] : handlers) {
      if (firstMimeMatch(src, h) != nullptr) out.push_back({transfer::InitiateEvent{}, k});
    }
    return;
  }
}

void pointerQueue::deliverDrop(const handlerMap& handlers, pointerInfo& p, std::vector<taggedEvent>& out) {
  if (!p.dataSource) return;
  const handler* src = find(handlers, p.dataSource);
  for (event::Tag tag : p.entered) {
    const handler* h = find(handlers, tag);
    if (h == nullptr) continue;
    if (const std::string* m = firstMimeMatch(src, *h)) {
      p.dataTarget = tag;
      out.push_back({transfer::RequestEvent{*m}, p.dataSource});
      return;
    }
  }
  deliverTransferCancel(handlers, p, out);
}

void pointerQueue::deliverTransferCancel(const handlerMap& handlers, pointerInfo& p, std::vector<taggedEvent>& out) {
  out.push_back({transfer::CancelEvent{}, p.dataSource});
  const handler* src = find(handlers, p.dataSource);
  for (const auto& [k, h] : handlers) {
    if (firstMimeMatch(src, h) != nullptr) out.push_back({transfer::CancelEvent{}, k});
  }
  p.dataSource = {};
  p.dataTarget = {};
}

void pointerQueue::offerData(const handlerMap& handlers, pointerState& state, const transfer::OfferCmd& c,
                             std::vector<taggedEvent>& out) {
  for (auto& p : state.pointers) {
    if (p.dataSource != c.Tag) continue;
    if (p.dataTarget) {
      transfer::Stream data = c.Data;
      out.push_back({transfer::DataEvent{c.Type, [data] { return data; }}, p.dataTarget});
    }
    deliverTransferCancel(handlers, p, out);
    return;
  }
}

void pointerQueue::grab(pointerState& state, const pointer::GrabCmd& g, std::vector<taggedEvent>& out) {
  for (auto& p : state.pointers) {
    if (!p.pressed || p.id != g.ID || !contains(p.handlers, g.Tag)) continue;
    for (auto i = p.handlers.size(); i-- > 0;) {
      event::Tag tag = p.handlers[i];
      if (tag == g.Tag) continue;
      out.push_back({cancelEvent(), tag});
      for (auto& q : state.pointers) {
        std::erase(q.handlers, tag);
        std::erase(q.entered, tag);
      }
    }
    return;
  }
}

void pointerQueue::Frame(const handlerMap& handlers, pointerState& state, std::vector<taggedEvent>& out) {
  for (auto& p : state.pointers) deliverEnterLeave(handlers, state, p, p.last, out);
}

void pointerQueue::Deliver(const handlerMap& handlers, int64_t area, const pointer::Event& e,
                           std::vector<taggedEvent>& out) const {
  int64_t idx = -1;
  for (auto i = int64_t(hitTree_.size()) - 1; i >= 0; i--) {
    if (hitTree_[size_t(i)].area == area) {
      idx = i;
      break;
    }
  }
  if (idx == -1) return;
  f32::Point scroll = e.Scroll;
  for (; idx != -1; idx = hitTree_[size_t(idx)].next) {
    const hitNode& n = hitTree_[size_t(idx)];
    const handler* h = n.tag ? find(handlers, n.tag) : nullptr;
    if (h == nullptr || !h->filter.pointer.Matches(e)) continue;
    if (!deliverTo(*h, n.tag, e, scroll, out) || e.Kind != pointer::Scroll) break;
  }
}

}  // namespace vetra::io::input::detail
