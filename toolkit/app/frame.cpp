// The window's frame path: preparing a back end's frame request, wrapping the application's op
// list with the toolkit title bar, and telling the back end what the frame changed.
#include <fmt/format.h>

#include "base/panic.h"
#include "toolkit/app/app.h"
#include "toolkit/app/driver.h"
#include "toolkit/widget/material/decorations.h"

namespace vetra::app {
namespace {

namespace system = io::system;

// The title bar's actions: a move area, minimise, maximise or restore, and close.
constexpr system::Action barActions =
    system::ActionMinimize | system::ActionMaximize | system::ActionUnmaximize | system::ActionClose |
    system::ActionMove;

}  // namespace

void Window::prepareFrame(detail::frameEvent fe) {
  FrameEvent& e = fe.FrameEvent;
  if (e.Size == image::Point{0, 0}) base::panic("internal error: zero-sized Draw");
  metric_ = e.Metric;
  hasNextFrame_ = false;
  e.Frame = [this](op::Ops& ops) {
    if (driver_ != nullptr) driver_->Frame(ops);
  };
  e.Source = io::input::Source(&queue_);

  const unit::Metric& m = e.Metric;
  const image::Rectangle vp{{m.Dp(e.Insets.Left), m.Dp(e.Insets.Top)},
                            {e.Size.X - m.Dp(e.Insets.Right), e.Size.Y - m.Dp(e.Insets.Bottom)}};
  if (vp.Dx() < viewport_.Dx() || vp.Dy() < viewport_.Dy()) queue_.RevealFocus(vp);
  viewport_ = vp;

  op::Ops& wrapper = decorations_.Ops;
  wrapper.Reset();
  op::MacroOp bar = op::Record(wrapper);
  const image::Point off = decorate(e, wrapper);
  lastFrame_.deco = bar.Stop();

  lastFrame_.size = e.Size;
  lastFrame_.sync = fe.Sync;
  lastFrame_.off = off;
  e.Size = e.Size.Sub(off);
  coalesced_.frame = std::move(e);
}

image::Point Window::decorate(FrameEvent& e, op::Ops& list) {
  decorationsState& deco = decorations_;
  const Config& reported = deco.Config;
  if (!deco.enabled || reported.Decorated || reported.Mode == Fullscreen || nocontext_) return {0, 0};
  auto style = widget::material::Decorations(*deco.Theme, &deco.Decorations, barActions, reported.Title);
  if (reported.Mode.V > Maximized.V) base::panic(fmt::format("unknown WindowMode {}", reported.Mode.V));
  layout::Context gtx;
  gtx.Constraints = layout::Exact(e.Size);
  gtx.Metric = e.Metric;
  gtx.Now = e.Now;
  gtx.Source = e.Source;
  gtx.Ops = &list;

  auto [modes, rest] = detail::splitModes(deco.Decorations.Update(gtx));
  if (!modes.empty()) driver_->Configure(modes);
  if (rest) driver_->Perform(rest);

  style.Layout(gtx);
  const int h = gtx.Dp(reported.decoHeight);
  if (h != deco.currentHeight) {
    deco.currentHeight = h;
    coalesced_.cfg = ConfigEvent{effectiveConfig()};
  }
  return {0, h};
}

void Window::processFrame(op::Ops& ops) {
  coalesced_.framePending = false;
  if (driver_ == nullptr) return;
  op::Ops& wrapper = decorations_.Ops;
  op::TransformStack content = op::Offset(lastFrame_.off).Push(wrapper);
  wrapper.Internal.AddCall(&ops.Internal, {}, ops.Internal.PCFor());
  content.Pop();
  lastFrame_.deco.Add(wrapper);
  if (base::Status s = validateAndProcess(lastFrame_.size, lastFrame_.sync, wrapper); !s) {
    destroyGPU();
    gpuErr_ = s.error();
    driver_->Perform(system::ActionClose);
    return;
  }
  updateState();
  updateCursor();
}

// The GPU part of a frame. Making the context and the renderer, refreshing the surface, drawing
// and presenting arrive with the renderer; until then a frame is the router reading the list.
base::Status Window::validateAndProcess(image::Point, bool, op::Ops& list) {
  queue_.Frame(list);
  return base::Ok();
}

// Drops the GPU objects; the renderer, when there is one, is released inside the context's lock
// first.
void Window::destroyGPU() {
  if (ctx_) {
    ctx_->Release();
    ctx_.reset();
  }
}

void Window::updateState() {
  switch (queue_.TextInputState()) {
    case io::input::TextInputOpen: driver_->ShowTextInput(true); break;
    case io::input::TextInputClose: driver_->ShowTextInput(false); break;
    case io::input::TextInputKeep: break;
  }
  if (auto [hint, changed] = queue_.TextInputHint(); changed) driver_->SetInputHint(hint);
  if (auto w = queue_.WriteClipboard()) {
    driver_->WriteClipboard({.mime = std::move(w->Type), .data = std::move(w->Data),
                             .sensitive = queue_.ClipboardSensitive()});
  }
  if (queue_.ClipboardRequested()) driver_->ReadClipboard();
  detail::editorState next = imeState_;
  next.EditorState = queue_.EditorState();
  if (next != imeState_) {
    detail::editorState old = std::exchange(imeState_, next);
    driver_->EditorStateChanged(old, imeState_);
  }
  if (auto [t, wanted] = queue_.WakeupTime(); wanted) setNextFrame(t);
  updateAnimation();
}

void Window::updateCursor() {
  io::pointer::Cursor c = queue_.Cursor();
  if (c == cursor_) return;
  cursor_ = c;
  if (driver_ != nullptr) driver_->SetCursor(c);
}

}  // namespace vetra::app
