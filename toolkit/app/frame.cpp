// The window's frame path: preparing a back end's frame request, wrapping the application's op
// list with the toolkit title bar, and telling the back end what the frame changed.
#include <fmt/format.h>

#include <utility>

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

// How long what is typed after a paste waits for the clipboard's text: longer than an owner
// takes on a busy machine, short enough that one that never answers does not hold the typing.
constexpr std::chrono::seconds pasteWait{2};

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
  // A frame that asks for a sync (an Expose: the window lost its pixels) and that the
  // application skipped passes the ask on to the frame that is drawn.
  lastFrame_.sync = lastFrame_.sync || fe.Sync;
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
  const bool sync = std::exchange(lastFrame_.sync, false);
  if (base::Status s = validateAndProcess(lastFrame_.size, sync, wrapper); !s) {
    destroyGPU();
    gpuErr_ = s.error();
    driver_->Perform(system::ActionClose);
    return;
  }
  updateState();
  updateCursor();
}

// The GPU part of a frame: make the context and the renderer when there are none, refresh the
// surface, draw, let the router read the list, present. The loop repeats only after a failure
// that a rebuild or a refresh mends.
base::Status Window::validateAndProcess(image::Point size, bool sync, op::Ops& list) {
  // A device lost again and again within one frame is rebuilt this many times; the next loss
  // closes the window.
  constexpr int maxRebuilds = 3;
  int rebuilds = 0;
  auto rebuild = [&](const base::Error& e) { return e.Is(gpu::ErrDeviceLost) && rebuilds++ < maxRebuilds; };
  for (;;) {
    if (!gpu_ && !nocontext_ && !ctx_) {
      TRY_ASSIGN(ctx_, driver_->NewContext());
      sync = true;
    }
    if ((sync || refreshPending_) && ctx_) {
      if (base::Status s = ctx_->Refresh(); !s) {
        if (s.error().Is(detail::errSurfaceOutdated)) {
          refreshPending_ = true;
          return base::Ok();
        }
        destroyGPU();
        if (rebuild(s.error())) continue;
        return s;
      }
      refreshPending_ = false;
    }
    if (ctx_) {
      if (base::Status s = ctx_->Lock(); !s) {
        destroyGPU();
        return s;
      }
    }
    if (!gpu_ && !nocontext_) {
      auto g = gpu::New(ctx_->API());
      if (!g) {
        ctx_->Unlock();
        destroyGPU();
        return base::Fail(g.error());
      }
      gpu_ = std::move(*g);
    }
    if (gpu_) {
      if (base::Status s = frame(list, size); !s) {
        ctx_->Unlock();
        if (s.error().Is(detail::errSurfaceOutdated)) {
          sync = true;
          continue;
        }
        destroyGPU();
        if (rebuild(s.error())) continue;
        return s;
      }
    }
    queue_.Frame(list);
    if (gpu_) {
      base::Status s = ctx_->PresentDamage(gpu_->Drawn());
      ctx_->Unlock();
      if (!s && s.error().Is(gpu::ErrDeviceLost)) {
        destroyGPU();
        setNextFrame(Time{});
        return base::Ok();
      }
      // The surface changed under the frame (a resize): refresh first next time, and soon.
      if (!s && s.error().Is(detail::errSurfaceOutdated)) {
        refreshPending_ = true;
        setNextFrame(Time{});
        return base::Ok();
      }
      return s;
    }
    return base::Ok();
  }
}

base::Status Window::frame(op::Ops& list, image::Point size) {
  // Every frame clears: without it a Vulkan frame would declare its freshly acquired image to be
  // in COLOR_ATTACHMENT_OPTIMAL, which it is not.
  gpu_->Clear(image::color::NRGBA{255, 255, 255, 255});
  ctx_->SetFrameSize(size);
  TRY_ASSIGN(const gpu::driver::RenderTarget* target, ctx_->RenderTarget());
  // Where the surface keeps its buffers' pixels, only what changed since is drawn.
  gpu_->SetBufferAge(ctx_->BufferAge());
  return gpu_->Frame(list, target, size);
}

// Releases the renderer inside the context's lock; the context stays.
void Window::releaseRenderer() {
  if (!gpu_) return;
  (void)ctx_->Lock();
  gpu_->Release();
  ctx_->Unlock();
  gpu_.reset();
}

// Drops the GPU objects: the renderer first, inside the context's lock, then the context.
void Window::destroyGPU() {
  releaseRenderer();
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
  if (queue_.ClipboardRequested()) {
    // What is typed after the paste waits for its text (which may come within the call); an
    // owner that never answers holds it only so long.
    const bool before = std::exchange(pasting_, true);
    const Time deadline = std::exchange(pasteDeadline_, std::chrono::steady_clock::now() + pasteWait);
    if (!driver_->ReadClipboard()) {  // none started (one is under way, or nothing to read)
      pasting_ = before;
      pasteDeadline_ = deadline;
    }
  }
  detail::editorState next = imeState_;
  next.EditorState = queue_.EditorState();
  next.focus = queue_.Focus();
  if (next != imeState_) {
    detail::editorState old = std::exchange(imeState_, next);
    driver_->EditorStateChanged(old, imeState_);
  }
  // The editor has taken what came before this frame: the input held behind it goes on.
  releaseHeld();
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
