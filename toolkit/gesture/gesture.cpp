#include "toolkit/gesture/gesture.h"

#include <cmath>

#include "base/panic.h"
#include "toolkit/io/event/op.h"

namespace vetra::gesture {
namespace {

namespace pointer = io::pointer;

constexpr std::chrono::milliseconds kDoubleClick{200};

int touchSlop(const unit::Metric& m) {
  double s = m.PxPerDp == 0 ? 1.0 : static_cast<double>(m.PxPerDp);
  return static_cast<int>(std::round(3 * s));
}

float along(Axis a, f32::Point p) {
  switch (a) {
    case Horizontal: return p.X;
    case Vertical: return p.Y;
    case Both: return p.X + p.Y;
  }
  return 0;
}

// The next pointer event for filter f, skipping anything else (the filter only asks for
// pointer events, so nothing else arrives).
std::optional<pointer::Event> next(const io::input::Source& src, const pointer::Filter& f) {
  while (auto ev = src.Event(f)) {
    if (auto* p = std::get_if<pointer::Event>(&*ev)) return *p;
  }
  return std::nullopt;
}

}  // namespace

std::string String(ClickKind k) {
  switch (k) {
    case KindPress: return "KindPress";
    case KindClick: return "KindClick";
    case KindCancel: return "KindCancel";
  }
  base::panic("invalid ClickKind");
}

void Click::Add(op::Ops& o) const { io::event::Op(o, this); }

std::optional<ClickEvent> Click::Update(const io::input::Source& src) {
  const pointer::Filter f{.Target = this,
                          .Kinds = pointer::Cancel | pointer::Press | pointer::Release | pointer::Enter |
                                   pointer::Leave};
  while (auto e = next(src, f)) {
    if (e->Kind == pointer::Cancel) {
      bool wasPressed = pressed_;
      pressed_ = hovered_ = entered_ = false;
      if (wasPressed) return ClickEvent{.Kind = KindCancel};
    } else if (e->Kind == pointer::Press) {
      if (pressed_) continue;
      if (e->Source == pointer::Mouse && e->Buttons != pointer::ButtonPrimary) continue;
      pid_ = e->PointerID;
      pressed_ = true;
      if (e->Time - clickedAt_ < kDoubleClick) {
        clicks_++;
      } else {
        clicks_ = 1;
      }
      clickedAt_ = e->Time;
      return ClickEvent{KindPress, e->Position.Round(), e->Source, e->Modifiers, clicks_};
    } else if (e->Kind == pointer::Release) {
      if (!pressed_ || e->PointerID != pid_) continue;
      pressed_ = false;
      if (entered_ && !hovered_) return ClickEvent{.Kind = KindCancel};
      return ClickEvent{KindClick, e->Position.Round(), e->Source, e->Modifiers, clicks_};
    } else if (e->Kind == pointer::Enter) {
      if (!pressed_) pid_ = e->PointerID;
      if (e->PointerID == pid_) hovered_ = entered_ = true;
    } else if (e->Kind == pointer::Leave) {
      if (!pressed_) pid_ = e->PointerID;
      if (e->PointerID == pid_) hovered_ = false;
    }
  }
  return std::nullopt;
}

void Scroll::Add(op::Ops& o) const { io::event::Op(o, this); }

int Scroll::Update(const unit::Metric& m, const io::input::Source& src, Time now, Axis axis,
                   pointer::ScrollRange scrollX, pointer::ScrollRange scrollY) {
  const pointer::Filter f{.Target = this,
                          .Kinds = pointer::Cancel | pointer::Press | pointer::Release | pointer::Drag |
                                   pointer::Scroll,
                          .ScrollX = scrollX,
                          .ScrollY = scrollY};
  const int slop = touchSlop(m);
  int total = 0;
  while (auto e = next(src, f)) {
    if (e->Kind == pointer::Cancel) {
      dragging_ = false;
    } else if (e->Kind == pointer::Press) {
      if (dragging_ || e->Source != pointer::Touch) continue;
      Stop();
      estimator_ = {};
      float v = along(axis, e->Position);
      last_ = static_cast<int>(std::round(v));
      estimator_.Sample(e->Time, v);
      dragging_ = true;
      pid_ = e->PointerID;
    } else if (e->Kind == pointer::Release) {
      if (e->PointerID != pid_) continue;
      auto est = estimator_.Estimate();
      if (est.Distance < static_cast<float>(-slop) || est.Distance > static_cast<float>(slop)) {
        flinger_.Start(m, now, est.Velocity);
      }
      dragging_ = false;
    } else if (e->Kind == pointer::Drag) {
      if (!dragging_ || e->PointerID != pid_) continue;
      float v = along(axis, e->Position);
      estimator_.Sample(e->Time, v);
      int vi = static_cast<int>(std::round(v));
      if (e->Priority == pointer::Grabbed) {
        total += last_ - vi;
        last_ = vi;
      } else if (last_ - vi >= slop || last_ - vi <= -slop) {
        src.Execute(pointer::GrabCmd{.Tag = this, .ID = e->PointerID});
      }
    } else if (e->Kind == pointer::Scroll) {
      switch (axis) {
        case Horizontal: scroll_ += e->Scroll.X; break;
        case Vertical: scroll_ += e->Scroll.Y; break;
        case Both: scroll_ += e->Scroll.X + e->Scroll.Y; break;
      }
      float whole = std::trunc(scroll_);
      scroll_ -= whole;
      total += static_cast<int>(whole);
    }
  }
  total += flinger_.Tick(now);
  if (flinger_.Active()) src.Execute(op::InvalidateCmd{});
  return total;
}

ScrollState Scroll::State() const {
  if (flinger_.Active()) return ScrollFlinging;
  if (dragging_) return ScrollDragging;
  return ScrollIdle;
}

void Drag::Add(op::Ops& o) const { io::event::Op(o, this); }

std::optional<pointer::Event> Drag::Update(const unit::Metric& m, const io::input::Source& src, Axis axis) {
  const pointer::Filter f{.Target = this,
                          .Kinds = pointer::Cancel | pointer::Press | pointer::Release | pointer::Drag};
  const int slop = touchSlop(m);
  while (auto e = next(src, f)) {
    if (e->Kind == pointer::Press) {
      if (e->Buttons != pointer::ButtonPrimary && e->Source != pointer::Touch) continue;
      pressed_ = true;
      if (dragging_) continue;
      dragging_ = true;
      pid_ = e->PointerID;
      start_ = e->Position;
      return e;
    } else if (e->Kind == pointer::Drag) {
      if (!dragging_ || e->PointerID != pid_) continue;
      if (axis == Horizontal) {
        e->Position.Y = start_.Y;
      } else if (axis == Vertical) {
        e->Position.X = start_.X;
      }
      if (e->Priority == pointer::Shared) {
        float dx = e->Position.X - start_.X, dy = e->Position.Y - start_.Y;
        if (dx * dx + dy * dy > static_cast<float>(slop * slop)) {
          src.Execute(pointer::GrabCmd{.Tag = this, .ID = e->PointerID});
        }
      }
      return e;
    } else if (e->Kind == pointer::Release || e->Kind == pointer::Cancel) {
      pressed_ = false;
      if (!dragging_ || e->PointerID != pid_) continue;
      dragging_ = false;
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace vetra::gesture
