// Test helpers: a fake back end that runs a real Window the way the X11 and Wayland back ends
// do. It records every driver call, lets a test inject frame requests, configurations, view
// events, input and close requests, and blocks its loop in poll on a pipe that its Invalidate
// writes. `Installed` puts its constructor first in the back-end list for one test.
//
//   apptest::Installed fake;                       // restores the list when it goes
//   app::Window w;
//   w.Event();                                     // starts: the view event, then the config
//   fake->RequestFrame();                          // as the platform asks for one
//   auto f = std::get<app::FrameEvent>(w.Event());
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fixtures/gl/egl.h"
#include "toolkit/app/app.h"
#include "toolkit/app/driver.h"
#include "toolkit/gpu/fake_device.h"
#include "toolkit/gpu/internal/opengl/backend.h"

namespace vetra::app::apptest {

// What a ScriptedContext answers and what was asked of it. Each queue holds the results of the
// coming calls of its operation, shared by every context the fake makes; an empty queue answers
// with success.
struct GPUScript {
  std::deque<base::Status> refresh, lock, target, present;
  std::vector<std::string> calls;
  int made = 0;
  // Draw with the real renderer into a surfaceless pbuffer; else the renderer's device is the
  // recording fake (no GL, no driver threads, nothing slow on the first frame).
  bool pbuffer = false;

  static base::Status next(std::deque<base::Status>& q) {
    if (q.empty()) return base::Ok();
    base::Status s = std::move(q.front());
    q.pop_front();
    return s;
  }
};

// A GPU context over a surfaceless pbuffer: Lock makes the pbuffer current, the real renderer
// draws into it, and the script decides what Refresh, Lock, RenderTarget and Present return.
class ScriptedContext final : public detail::context {
 public:
  ScriptedContext(std::shared_ptr<GPUScript> s, std::unique_ptr<korvel::fixtures::gl::Pbuffer> p)
      : s_(std::move(s)), p_(std::move(p)) {}
  const gpu::driver::API& API() const override { return api_; }
  base::Status Lock() override {
    s_->calls.push_back("Lock");
    TRY(GPUScript::next(s_->lock));
    return p_ ? p_->MakeCurrent() : base::Ok();
  }
  base::Status Present() override {
    s_->calls.push_back("Present");
    return GPUScript::next(s_->present);
  }
  base::Status Refresh() override {
    s_->calls.push_back("Refresh");
    return GPUScript::next(s_->refresh);
  }
  void Release() override { s_->calls.push_back("Release"); }
  base::Result<const gpu::driver::RenderTarget*> RenderTarget() override {
    s_->calls.push_back("RenderTarget");
    TRY(GPUScript::next(s_->target));
    return &target_;
  }
  void Unlock() override { s_->calls.push_back("Unlock"); }

 private:
  std::shared_ptr<GPUScript> s_;
  std::unique_ptr<korvel::fixtures::gl::Pbuffer> p_;
  gpu::driver::OpenGL api_;
  gpu::driver::OpenGLRenderTarget target_{0};
};

class FakeDriver : public detail::driver {
 public:
  FakeDriver(detail::callbacks& cb, unit::Metric metric) : cb_(cb), metric_(metric) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  }
  ~FakeDriver() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }

  // The contract.
  void Configure(const std::vector<app::Option>& options) override {
    record("Configure");
    for (const app::Option& o : options) o(metric_, config_);
    cb_.ProcessEvent(ConfigEvent{config_});
  }
  void EditorStateChanged(const detail::editorState&, const detail::editorState& now) override {
    record("EditorStateChanged");
    Editor = now;
  }
  app::Event Event() override {
    if (returned_ && !returned_->abort) {
      returned_ = nullptr;
      end();
    }
    for (;;) {
      auto [e, ok] = cb_.nextEvent();
      if (ok) {
        if (auto* c = std::get_if<std::shared_ptr<ClosingEvent>>(&e); c && *c == closing_) {
          returned_ = std::exchange(closing_, nullptr);
        }
        return e;
      }
      dispatch();
    }
  }
  void Frame(op::Ops& ops) override {
    record("Frame");
    cb_.ProcessFrame(ops);
  }
  void Invalidate() override {
    invalidates_++;
    record("Invalidate");
    if (!token_.exchange(true)) wake();
  }
  // A ScriptedContext on a pbuffer of the window's size, unless the test set NewContextFn.
  base::Result<std::unique_ptr<detail::context>> NewContext() override {
    record("NewContext");
    if (NewContextFn) return NewContextFn();
    GPU->made++;
    if (!GPU->pbuffer) {
      gpu::driver::SetOpenGLConstructor([](const gpu::driver::OpenGL&) -> base::Result<std::unique_ptr<gpu::driver::Device>> {
        return std::make_unique<gpu::fake::FakeDevice>(std::make_shared<gpu::fake::FakeState>());
      });
      return std::make_unique<ScriptedContext>(GPU, nullptr);
    }
    gpu::opengl::Register();
    auto p = korvel::fixtures::gl::Pbuffer::Make(config_.Size.X, config_.Size.Y);
    if (!p) return base::Fail(p.error());
    return std::make_unique<ScriptedContext>(GPU, std::move(*p));
  }
  void Perform(io::system::Action a) override {
    record("Perform " + std::to_string(a.V));
    if (a.Contain(io::system::ActionClose)) Close();
  }
  void ProcessEvent(detail::anyEvent e) override { cb_.ProcessEvent(std::move(e)); }
  bool ReadClipboard() override {
    record("ReadClipboard");
    return OnReadClipboard && OnReadClipboard();
  }
  void Run(const std::function<void()>& f) override { f(); }
  void SetAnimating(bool on) override {
    record(on ? "SetAnimating true" : "SetAnimating false");
    animating_ = on;
  }
  void SetCursor(io::pointer::Cursor c) override { record("SetCursor " + c.String()); }
  void SetInputHint(io::key::InputHint h) override { record("SetInputHint " + std::to_string(int(h.V))); }
  void ShowTextInput(bool show) override { record(show ? "ShowTextInput true" : "ShowTextInput false"); }
  void WriteClipboard(detail::clipboardContent c) override {
    record("WriteClipboard " + c.mime + " " + c.data + (c.sensitive ? " sensitive" : ""));
  }

  // The test's side. Send and the requests run on the loop thread, between Event calls;
  // Inject may come from any thread and is handled by the loop's next dispatch.
  detail::callbacks& Callbacks() { return cb_; }
  bool Send(detail::anyEvent e) { return cb_.ProcessEvent(std::move(e)); }
  void Inject(detail::anyEvent e) {
    {
      std::lock_guard l(mu_);
      injected_.push_back(std::move(e));
    }
    wake();
  }
  void RequestFrame(bool sync = false) {
    frames_++;
    cb_.ProcessEvent(detail::frameEvent{FrameEvent{.Now = std::chrono::steady_clock::now(), .Metric = metric_,
                                                   .Size = config_.Size},
                                        sync});
  }
  // The platform's new scale, reported with a new configuration.
  void SetMetric(unit::Metric m) {
    metric_ = m;
    cb_.ProcessEvent(ConfigEvent{config_});
  }
  void SetFocused(bool focused) {
    config_.Focused = focused;
    cb_.ProcessEvent(ConfigEvent{config_});
  }
  void SetDecorated(bool platform) {
    config_.Decorated = platform;
    cb_.ProcessEvent(ConfigEvent{config_});
  }
  // A close request, at most one at a time.
  void Close() {
    if (closing_) return;
    closing_ = std::make_shared<ClosingEvent>();
    cb_.ProcessEvent(closing_);
  }

  // How often the loop has blocked so far.
  int Blocks() {
    std::lock_guard l(mu_);
    return blocks_;
  }
  // Waits until the loop has blocked in poll n times in all.
  void WaitBlocked(int n = 1) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return blocks_ >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  // The recorded calls that start with prefix.
  std::vector<std::string> Calls(std::string_view prefix) {
    std::vector<std::string> out;
    for (std::string& c : Calls()) {
      if (c.starts_with(prefix)) out.push_back(std::move(c));
    }
    return out;
  }
  int Invalidates() const { return invalidates_; }
  int FramesRequested() const { return frames_; }
  bool Animating() const { return animating_; }
  const app::Config& Config() const { return config_; }

  detail::editorState Editor;
  std::shared_ptr<GPUScript> GPU = std::make_shared<GPUScript>();
  std::function<base::Result<std::unique_ptr<detail::context>>()> NewContextFn;
  // Starts a paste when the window reads the clipboard: true when the text (or a DataEvent
  // without data) is to come. Unset, no read starts.
  std::function<bool()> OnReadClipboard;

 private:
  void record(std::string call) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(call));
  }
  void wake() {
    const char b = 0;
    [[maybe_unused]] ssize_t n = write(pipe_[1], &b, 1);
  }
  // One pass of the native loop: injected events, else a frame while animating, else a block
  // in poll until a wakeup.
  void dispatch() {
    std::deque<detail::anyEvent> batch;
    {
      std::lock_guard l(mu_);
      batch.swap(injected_);
    }
    if (!batch.empty()) {
      for (detail::anyEvent& e : batch) cb_.ProcessEvent(std::move(e));
      return;
    }
    if (animating_) {
      RequestFrame();
      return;
    }
    {
      std::lock_guard l(mu_);
      blocks_++;
    }
    cv_.notify_all();
    pollfd p{.fd = pipe_[0], .events = POLLIN, .revents = 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    char buf[64];
    while (read(pipe_[0], buf, sizeof buf) > 0) {
    }
    if (token_.exchange(false)) cb_.Invalidate();
  }
  void end() {
    cb_.ProcessEvent(X11ViewEvent{});
    cb_.ProcessEvent(DestroyEvent{});
  }

  detail::callbacks& cb_;
  unit::Metric metric_;
  app::Config config_;
  int pipe_[2];
  std::atomic<bool> token_{false};
  std::atomic<int> invalidates_{0};
  int frames_ = 0;
  bool animating_ = false;
  std::shared_ptr<ClosingEvent> closing_, returned_;
  std::mutex mu_;
  std::condition_variable cv_;
  int blocks_ = 0;
  std::deque<detail::anyEvent> injected_;
  std::vector<std::string> calls_;
};

// Puts a fake back end first in the back-end list while it lives. Each window it starts gets a
// new FakeDriver with the given metric, configured with the window's options, which then sends
// a valid X11 view event.
class Installed {
 public:
  explicit Installed(unit::Metric metric = {1, 1}) : saved_(detail::windowConstructors()) {
    detail::windowConstructors().insert(detail::windowConstructors().begin(),
                                        [this, metric](detail::callbacks& cb, const std::vector<app::Option>& opts) {
                                          constructed++;
                                          auto d = std::make_unique<FakeDriver>(cb, metric);
                                          fake = d.get();
                                          cb.SetDriver(std::move(d));
                                          fake->Configure(opts);
                                          fake->Send(X11ViewEvent{.Display = this, .Window = 1});
                                          return base::Ok();
                                        });
  }
  ~Installed() { detail::windowConstructors() = saved_; }
  FakeDriver* operator->() const { return fake; }

  FakeDriver* fake = nullptr;
  int constructed = 0;

 private:
  std::vector<detail::windowConstructor> saved_;
};

}  // namespace vetra::app::apptest
