#include "toolkit/io/input/router.h"

#include <algorithm>
#include <iterator>

#include "base/panic.h"

namespace vetra::io::input {

namespace ops = internal::ops;

std::string_view String(TextInputState s) {
  switch (s) {
    case TextInputKeep:
      return "Keep";
    case TextInputClose:
      return "Close";
    case TextInputOpen:
      return "Open";
  }
  base::panic("unexpected value");
}

std::string String(SemanticGestures g) { return (g & ClickGesture) != 0 ? "Click" : ""; }

// Source.

std::optional<Event> Source::Event(std::span<const Filter> filters) const {
  if (!Enabled()) return std::nullopt;
  if (!keyless_) return r_->event(filters, scoped_);
  std::vector<Filter> rest;
  for (const Filter& f : filters) {
    if (!std::holds_alternative<key::Filter>(f) && !std::holds_alternative<key::FocusFilter>(f)) rest.push_back(f);
  }
  if (rest.empty()) return std::nullopt;
  return r_->event(rest, scoped_);
}

Source Source::FocusScope() const {
  Source s = *this;
  s.scoped_ = true;
  if (Enabled()) r_->nextScope_ = true;
  return s;
}

bool Source::Focused(event::Tag tag) const { return Enabled() && !keyless_ && r_->focused(tag); }

void Source::Execute(const Command& c) const {
  if (!Enabled()) return;
  if (keyless_ && (std::holds_alternative<key::FocusCmd>(c) || std::holds_alternative<key::SoftKeyboardCmd>(c))) return;
  r_->execute(c);
}

// The change list.

detail::handler& Router::stateFor(event::Tag tag) {
  auto [it, created] = handlers_.try_emplace(tag);
  detail::handler& h = it->second;
  // Events may have been made for the tag before it had a record (a focus command).
  if (created) h.pending = true;
  h.active = true;
  return h;
}

Router::stateChange& Router::appendChange() {
  if (nchanges_ == changes_.size()) changes_.emplace_back();
  stateChange& c = changes_[nchanges_++];
  c.event.reset();
  c.events.clear();
  return c;
}

void Router::truncateChanges(size_t n) {
  for (size_t i = n; i < nchanges_; i++) {
    changes_[i].event.reset();
    changes_[i].events.clear();
  }
  nchanges_ = std::min(nchanges_, n);
}

void Router::changeState(const input::Event* cause, const inputState& s, std::vector<detail::taggedEvent>& events) {
  // A data stream is opened at once and handed over once; streams nobody took are closed at
  // the next frame.
  for (auto& te : events) {
    auto* d = std::get_if<transfer::DataEvent>(&te.event);
    if (d == nullptr) continue;
    transfer::Stream stream = d->Open ? d->Open() : nullptr;
    size_t i = transfers_.size();
    transfers_.push_back(stream);
    d->Open = [this, i, stream] {
      if (i < transfers_.size() && transfers_[i] == stream) transfers_[i] = nullptr;
      return stream;
    };
  }
  if (nchanges_ == 0) appendChange();
  stateChange* c;
  if (cause != nullptr && !events.empty()) {
    c = &appendChange();
    c->event = *cause;
  } else {
    c = &changes_[nchanges_ - 1];
  }
  if (&c->state != &s) c->state = s;
  for (const auto& te : events) {
    if (!te.tag) {
      keyPending_ = true;
    } else if (auto it = handlers_.find(te.tag); it != handlers_.end()) {
      it->second.pending = true;
    }
  }
  std::move(events.begin(), events.end(), std::back_inserter(c->events));
  events.clear();
}

void Router::collapseState(size_t i) {
  stateChange& first = changes_[0];
  std::swap(first.state, changes_[i].state);
  for (size_t k = 1; k <= i; k++) {
    auto& evs = changes_[k].events;
    std::move(evs.begin(), evs.end(), std::back_inserter(first.events));
  }
  // Entries 1..i go; the later ones move up, the freed records keep their storage.
  std::rotate(changes_.begin() + 1, changes_.begin() + long(i) + 1, changes_.begin() + long(nchanges_));
  truncateChanges(nchanges_ - i);
}

// Intake.

void Router::Queue(std::span<const input::Event> events) {
  for (const auto& e : events) {
    if (auto* s = std::get_if<SystemEvent>(&e)) {
      processEvent(input::Event(s->Event), true, e);
    } else {
      processEvent(e, false, e);
    }
  }
}

namespace {

bool isFocusEvent(const Event& e) {
  return std::holds_alternative<key::EditEvent>(e) || std::holds_alternative<key::FocusEvent>(e) ||
         std::holds_alternative<key::SnippetEvent>(e) || std::holds_alternative<key::SelectionEvent>(e) ||
         std::holds_alternative<key::CompositionEvent>(e);
}

}  // namespace

void Router::processEvent(const input::Event& e, bool system, const input::Event& cause) {
  scratch_ = lastState();
  inputState& s = scratch_;
  events_.clear();
  auto toFocus = [&](input::Event ev) {
    if (s.key.focus) events_.push_back({std::move(ev), s.key.focus});
  };
  if (auto* p = std::get_if<pointer::Event>(&e)) {
    pointer_.Push(handlers_, s.pointer, *p, events_);
  } else if (auto* k = std::get_if<key::Event>(&e)) {
    if (detail::keyFilterMatches(keyFilter_, s.key.focus, *k, system)) events_.push_back({e, {}});
  } else if (auto* sn = std::get_if<key::SnippetEvent>(&e)) {
    key::SnippetEvent ev = *sn;
    key::Range r = s.key.content.Snippet.Range;
    auto lo = [](int a, int b) { return std::min(a, b); };
    auto hi = [](int a, int b) { return std::max(a, b); };
    int rs = lo(r.Start, r.End), re = hi(r.Start, r.End);
    int es = lo(ev.Start, ev.End), ee = hi(ev.Start, ev.End);
    if ((rs <= es && es < re) || (rs <= ee && ee < re)) {
      ev.Start = lo(ev.Start, r.Start);
      ev.End = hi(ev.End, r.End);
    }
    toFocus(ev);
  } else if (auto* c = std::get_if<key::CompositionEvent>(&e)) {
    toFocus(key::CompositionEvent{std::min(c->Start, c->End), std::max(c->Start, c->End), c->ClearOnBlur});
  } else if (isFocusEvent(e)) {
    toFocus(e);
  } else if (auto* d = std::get_if<transfer::DataEvent>(&e)) {
    cqueue_.Push(s.clipboard, *d, events_);
  } else {
    base::panic("unknown event type");
  }
  changeState(&cause, s, events_);
}

void Router::holdEvents(size_t first, std::vector<input::Event>& held) const {
  for (size_t i = first; i < nchanges_; i++) {
    if (changes_[i].event) held.push_back(*changes_[i].event);
  }
}

void Router::replay(std::vector<input::Event>& held) {
  if (held.empty()) return;
  // Replaying may hold events again (through a command); work on a list of its own.
  std::vector<input::Event> list;
  list.swap(held);
  Queue(std::span<const input::Event>(list));
  list.clear();
  if (held.empty()) held.swap(list);
}

// Widget side.

std::optional<Event> Router::event(std::span<const Filter> filters, bool scoped) {
  // Gather.
  keyScratch_.clear();
  nscratch_ = 0;
  for (const auto& f : filters) {
    if (auto* k = std::get_if<key::Filter>(&f)) {
      keyScratch_.push_back(*k);
      continue;
    }
    event::Tag target = std::visit(
        [](const auto& v) -> event::Tag {
          if constexpr (requires { v.Target; }) {
            return v.Target;
          } else {
            return {};
          }
        },
        f);
    if (!target) continue;
    taggedFilter* tf = nullptr;
    for (size_t i = 0; i < nscratch_; i++) {
      if (scratchFilters_[i].tag == target) tf = &scratchFilters_[i];
    }
    if (tf == nullptr) {
      if (nscratch_ == scratchFilters_.size()) scratchFilters_.emplace_back();
      tf = &scratchFilters_[nscratch_++];
      tf->tag = target;
      tf->filter.clear();
    }
    tf->filter.Add(f);
    tf->filter.scoped = tf->filter.scoped || (scoped && tf->filter.focusable);
  }
  // Register.
  for (size_t i = 0; i < nscratch_; i++) {
    taggedFilter& tf = scratchFilters_[i];
    tf.h = &stateFor(tf.tag);
    tf.h->filter.Merge(tf.filter);
    tf.h->nextFilter.Merge(tf.filter);
  }
  auto handlerOf = [this](event::Tag t) -> detail::handler& {
    for (size_t i = 0; i < nscratch_; i++) {
      if (scratchFilters_[i].tag == t) return *scratchFilters_[i].h;
    }
    return handlers_[t];
  };
  keyFilter_.insert(keyFilter_.end(), keyScratch_.begin(), keyScratch_.end());
  keyNextFilter_.insert(keyNextFilter_.end(), keyScratch_.begin(), keyScratch_.end());
  // First use: one unfocus and one pointer cancel per handler life.
  for (const auto& f : filters) {
    if (auto* ff = std::get_if<key::FocusFilter>(&f); ff && ff->Target) {
      detail::handler& h = handlerOf(ff->Target);
      if (!h.key.reset) {
        h.key.reset = true;
        return key::FocusEvent{false};
      }
    } else if (auto* pf = std::get_if<pointer::Filter>(&f); pf && pf->Target) {
      detail::handler& h = handlerOf(pf->Target);
      if (!h.pointer.setup) {
        h.pointer.setup = true;
        pointer::Event cancel{.Kind = pointer::Cancel};
        if (h.filter.pointer.Matches(cancel)) return cancel;
      }
    }
  }
  // Search, unless nothing can be waiting for these filters.
  bool search = !keyScratch_.empty() && keyPending_;
  for (size_t i = 0; i < nscratch_; i++) {
    search = search || scratchFilters_[i].h->pending;
    scratchFilters_[i].seen = false;
  }
  size_t n = !search ? 0 : deferring_ ? std::min<size_t>(nchanges_, 1) : nchanges_;
  bool keySeen = false;
  for (size_t i = 0; i < n; i++) {
    auto& evs = changes_[i].events;
    for (size_t j = 0; j < evs.size(); j++) {
      const detail::taggedEvent& te = evs[j];
      bool match = false;
      if (auto* k = std::get_if<key::Event>(&te.event)) {
        keySeen = true;
        match = detail::keyFilterMatches(keyScratch_, changes_[i].state.key.focus, *k, false);
      } else {
        for (size_t s = 0; s < nscratch_ && !match; s++) {
          taggedFilter& tf = scratchFilters_[s];
          if (tf.tag != te.tag) continue;
          tf.seen = true;
          match = detail::taggedMatch(tf.filter, te.event);
        }
      }
      if (!match) continue;
      input::Event ev = std::move(evs[j].event);
      evs.erase(evs.begin() + long(j));
      if (i != 0) collapseState(i);
      return ev;
    }
  }
  if (search && n == nchanges_) {
    // The whole list was searched: what it did not hold is not waiting.
    if (!keyScratch_.empty()) keyPending_ = keySeen;
    for (size_t i = 0; i < nscratch_; i++) scratchFilters_[i].h->pending = scratchFilters_[i].seen;
  }
  // Drained.
  for (size_t i = 0; i < nscratch_; i++) scratchFilters_[i].h->processedFilter.Merge(scratchFilters_[i].filter);
  return std::nullopt;
}

// Commands.

bool Router::drained(const std::vector<detail::taggedEvent>& events) const {
  for (const auto& te : events) {
    const detail::handler* h = detail::find(handlers_, te.tag);
    if (h != nullptr && detail::taggedMatch(h->processedFilter, te.event)) return true;
  }
  return false;
}

void Router::execute(const Command& c) {
  if (!deferring_) {
    executeCommand(c);
    if (!drained(cmdEvents_)) {
      // Immediate: the command's result becomes the current state, and the input since is
      // interpreted again on top of it.
      held_.clear();
      holdEvents(0, held_);
      truncateChanges(1);
      changeState(nullptr, cmdState_, cmdEvents_);
      replay(held_);
      return;
    }
  }
  deferring_ = true;
  commands_.push_back(c);
}

void Router::executeCommand(const Command& c) {
  cmdState_ = state();
  cmdEvents_.clear();
  inputState& s = cmdState_;
  std::visit(
      [&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, key::FocusCmd>) {
          key_.Focus(s.key, cmd.Tag, cmdEvents_);
        } else if constexpr (std::is_same_v<T, key::SelectionCmd>) {
          if (cmd.Tag && cmd.Tag == s.key.focus) {
            auto& sel = s.key.content.Selection;
            sel.Range = cmd.Range;
            sel.Caret = cmd.Caret;
            sel.CompositionBounds = cmd.CompositionBounds;
          }
        } else if constexpr (std::is_same_v<T, key::SnippetCmd>) {
          if (cmd.Tag && cmd.Tag == s.key.focus) s.key.content.Snippet = cmd.Snippet;
        } else if constexpr (std::is_same_v<T, key::SoftKeyboardCmd>) {
          s.key.state = cmd.Show ? TextInputOpen : TextInputClose;
        } else if constexpr (std::is_same_v<T, pointer::GrabCmd>) {
          pointer_.grab(s.pointer, cmd, cmdEvents_);
        } else if constexpr (std::is_same_v<T, transfer::OfferCmd>) {
          pointer_.offerData(handlers_, s.pointer, cmd, cmdEvents_);
        } else if constexpr (std::is_same_v<T, op::InvalidateCmd>) {
          if (!wakeup_ || cmd.At < wakeupTime_) {
            wakeup_ = true;
            wakeupTime_ = cmd.At;
          }
        } else if constexpr (std::is_same_v<T, clipboard::ReadCmd>) {
          cqueue_.ProcessReadClipboard(s.clipboard, cmd.Tag);
        } else if constexpr (std::is_same_v<T, clipboard::WriteCmd>) {
          cqueue_.ProcessWriteClipboard(cmd);
        }
      },
      c);
}

void Router::executeCommands() {
  for (const auto& c : commands_) {
    executeCommand(c);
    changeState(nullptr, cmdState_, cmdEvents_);
  }
  commands_.clear();
}

// The frame cycle.

void Router::Frame(const op::Ops& o) {
  held_.clear();
  if (nchanges_ > 0) {
    if (deferring_) {
      holdEvents(1, held_);
    } else if (nchanges_ > 1) {
      std::swap(changes_[0].state, changes_[nchanges_ - 1].state);
    }
    truncateChanges(1);
    changes_[0].event.reset();
    changes_[0].events.clear();
  }
  for (auto& t : transfers_) {
    if (t) t->Close();
  }
  transfers_.clear();
  deferring_ = false;
  for (auto& [tag, h] : handlers_) {
    std::swap(h.filter, h.nextFilter);
    h.nextFilter.clear();
    h.processedFilter.clear();
    h.pointer.Reset();
    h.key.Reset();
  }
  std::swap(keyFilter_, keyNextFilter_);
  keyNextFilter_.clear();
  const bool wasScoped = std::exchange(scope_, std::exchange(nextScope_, false));

  collect(o);

  std::erase_if(handlers_, [](const auto& kv) { return !kv.second.active; });
  for (auto& [tag, h] : handlers_) h.active = false;

  executeCommands();
  replay(held_);

  scratch_ = lastState();
  events_.clear();
  pointer_.Frame(handlers_, scratch_.pointer, events_);
  // A focus outside a scope that has just come is let go, and its widget hears of it as of any
  // unfocus. A widget outside that takes the focus itself later on (a press on it) keeps it.
  if (scope_ && !wasScoped && scratch_.key.focus) {
    const detail::handler* h = detail::find(handlers_, scratch_.key.focus);
    if (h && !h->filter.scoped) key_.Focus(scratch_.key, {}, events_);
  }
  key_.Frame(handlers_, scratch_.key);
  if (!scope_) {
    // The scope has gone: what had the focus before it gets it back, if nothing took it since
    // and it is still there.
    if (wasScoped && !scratch_.key.focus && unscopedFocus_) {
      const detail::handler* h = detail::find(handlers_, unscopedFocus_);
      if (h && h->filter.focusable && h->key.visible) key_.Focus(scratch_.key, unscopedFocus_, events_);
    }
    unscopedFocus_ = scratch_.key.focus;
  }
  changeState(nullptr, scratch_, events_);

  if (nchanges_ > 1) {
    stateChange& first = changes_[0];
    std::swap(first.state, changes_[nchanges_ - 1].state);
    for (size_t k = 1; k < nchanges_; k++) {
      auto& evs = changes_[k].events;
      std::move(evs.begin(), evs.end(), std::back_inserter(first.events));
    }
    truncateChanges(1);
  }
}

void Router::collect(const op::Ops& o) {
  transStack_.clear();
  collector_.Reset(&pointer_);
  key_.Reset();
  f32::Affine2D t;
  reader_.Reset(&o.Internal);
  auto tagOf = [](const ops::DecodedOp& op) {
    event::Tag tag = op.Refs.empty() ? event::Tag() : op.Refs[0].AsTag();
    if (!tag) base::panic("Tag must be non-nil");
    return tag;
  };
  while (auto op = reader_.Decode()) {
    switch (op->Data[0]) {
      case ops::OpTransform: {
        auto [tr, push] = ops::DecodeTransform(op->Data);
        if (push) transStack_.push_back(t);
        t = t.Mul(tr);
        collector_.setTrans(t);
        break;
      }
      case ops::OpPopTransform:
        if (transStack_.empty()) base::panic("unbalanced operation");
        t = transStack_.back();
        transStack_.pop_back();
        collector_.setTrans(t);
        break;
      case ops::OpPass:
        collector_.pass();
        break;
      case ops::OpPopPass:
        collector_.popPass();
        break;
      case ops::OpInput: {
        event::Tag tag = tagOf(*op);
        detail::handler& h = stateFor(tag);
        collector_.inputOp(tag, h.pointer);
        if (h.filter.focusable) {
          key_.inputOp(tag, h.key, t, collector_.currentArea(), collector_.currentAreaBounds(),
                       !scope_ || h.filter.scoped);
        }
        break;
      }
      case ops::OpKeyInputHint:
        stateFor(tagOf(*op)).key.hint = key::InputHint(op->Data[1]);
        break;
      case ops::OpSave: {
        savedTrans_[ops::DecodeSave(op->Data)] = t;
        break;
      }
      case ops::OpLoad: {
        auto saved = savedTrans_.find(ops::DecodeLoad(op->Data));
        t = saved != savedTrans_.end() ? saved->second : f32::Affine2D();
        collector_.resetState();
        collector_.setTrans(t);
        break;
      }
      case ops::OpClip: {
        ops::ClipOp c;
        c.Decode(op->Data);
        collector_.pushArea(c.shape == ops::ShapeEllipse ? detail::areaEllipse : detail::areaRect, c.Bounds);
        break;
      }
      case ops::OpPopClip:
        collector_.popArea();
        break;
      case ops::OpCursor:
        collector_.cursor(pointer::Cursor(op->Data[1]));
        break;
      case ops::OpActionInput:
        collector_.actionInputOp(system::Action(op->Data[1]));
        break;
      default:
        // Paint ops, and the semantic annotations, which nothing in the toolkit reads.
        break;
    }
  }
}

// Window side.

void Router::MoveFocus(FocusDirection dir) {
  scratch_ = lastState();
  events_.clear();
  key_.MoveFocus(handlers_, scratch_.key, dir, events_);
  changeState(nullptr, scratch_, events_);
}

void Router::ScrollFocus(image::Point dist) {
  event::Tag focus = lastState().key.focus;
  if (!focus) return;
  const detail::handler* h = detail::find(handlers_, focus);
  if (h == nullptr) return;
  scratch_ = lastState();
  events_.clear();
  pointer::Event e{.Kind = pointer::Scroll, .Source = pointer::Touch, .Scroll = f32::FPt(dist)};
  pointer_.Deliver(handlers_, key_.AreaFor(h->key), e, events_);
  changeState(nullptr, scratch_, events_);
}

void Router::RevealFocus(image::Rectangle viewport) {
  event::Tag focus = lastState().key.focus;
  if (!focus) return;
  const detail::handler* h = detail::find(handlers_, focus);
  if (h == nullptr) return;
  image::Rectangle b = key_.BoundsFor(h->key);
  image::Rectangle v = pointer_.ClipFor(key_.AreaFor(h->key), viewport);
  auto axis = [](int bmin, int bmax, int vmin, int vmax) {
    int p = bmin - vmin, q = bmax - vmax;
    if (std::max(p, q) < 0) return std::max(p, q);
    if (std::min(p, q) > 0) return std::min(p, q);
    return 0;
  };
  ScrollFocus({axis(b.Min.X, b.Max.X, v.Min.X, v.Max.X), axis(b.Min.Y, b.Max.Y, v.Min.Y, v.Max.Y)});
}

std::optional<system::Action> Router::ActionAt(f32::Point pos) const {
  auto [action, found] = pointer_.ActionAt(pos);
  if (!found) return std::nullopt;
  return action;
}

std::pair<Router::Time, bool> Router::WakeupTime() {
  Time t = wakeupTime_;
  bool w = wakeup_;
  wakeup_ = false;
  if (nchanges_ > 1 || (nchanges_ == 1 && !changes_[0].events.empty())) return {Time{}, true};
  return {t, w};
}

pointer::Cursor Router::Cursor() const { return state().pointer.cursor; }

TextInputState Router::TextInputState() {
  scratch_ = state();
  input::TextInputState v = scratch_.key.state;
  scratch_.key.state = TextInputKeep;
  events_.clear();
  changeState(nullptr, scratch_, events_);
  return v;
}

EditorState Router::EditorState() const {
  input::EditorState es = state().key.content;
  if (event::Tag f = state().key.focus) {
    if (const detail::handler* h = detail::find(handlers_, f)) es.Selection.Transform = h->key.trans;
  }
  return es;
}

std::pair<key::InputHint, bool> Router::TextInputHint() {
  auto [hint, changed] = key_.InputHint(handlers_, state().key);
  return {hint, changed};
}

bool Router::ClipboardRequested() { return cqueue_.ClipboardRequested(lastState().clipboard); }

std::optional<Router::ClipboardWrite> Router::WriteClipboard() {
  auto w = cqueue_.WriteClipboard();
  if (!w) return std::nullopt;
  return ClipboardWrite{std::move(w->mime), std::move(w->text)};
}

}  // namespace vetra::io::input
