// Test and benchmark helpers for the Wayland back end's text input: a real Window on its own
// event-loop thread on the fake compositor, drawing one real editor, and the compositor-side
// waits that go with it. Nothing here sleeps: every wait is on a state the window or the
// compositor reports, with a 30 s limit that only a broken run reaches.
//
//   FakeCompositor fake;
//   wltest::editorWindow win(fake, [](widget::Editor& e) { e.SetText("ab"); });
//   win.Focused();                               // the editor holds the key focus
//   fake.TextInputEnter();
//   wltest::commits(fake, 1);                    // the activation's commit
//   fake.CommitString("你"); fake.TextInputDone(fake.TextInputCommits());
//   win.WaitForText("你ab", {1, 1});
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/display/sway.h"
#include "tests/fixtures/wayland/fake_compositor.h"
#include "toolkit/app/app.h"
#include "toolkit/app/wayland_window.h"
#include "toolkit/io/key/event.h"
#include "toolkit/io/system/action.h"
#include "toolkit/layout/layout.h"
#include "toolkit/widget/editor.h"
#include "toolkit/widget/testshaper.h"

namespace vetra::app::wltest {

namespace fx = korvel::fixtures::wayland;

// What the editor showed in its latest frame.
struct shown {
  std::string text;
  std::pair<int, int> selection;
  bool focused = false;
  // The time spent in the frames' Frame calls so far (the window's frame processing, the
  // back end's requests included), for benchmarks.
  std::chrono::nanoseconds frameTime{};
};

// A Window on the fake compositor (which it gives the desktop globals, a seat and the
// text-input manager, and tells to answer frame callbacks at once) whose every frame lays out
// one editor; the first frame gives the editor the key focus, upon which it asks for the soft
// keyboard. Work posted for the loop thread (the editor's settings, edits) runs before the
// next frame's layout. Only the Wayland back end is tried while it lives.
class editorWindow {
 public:
  explicit editorWindow(fx::FakeCompositor& fake, std::function<void(widget::Editor&)> setup = {})
      : fake_(&fake), saved_(detail::windowConstructors()) {
    fake.Add(fx::FakeCompositor::Desktop());
    fake.Add({{.iface = "wl_seat", .version = 5}, {.iface = "zwp_text_input_manager_v3", .version = 1}});
    fake.AnswerFrames(true);
    start(std::move(setup));
    if (fake.WaitFor([](const auto& r) { return fx::Has(r, "xdg_toplevel.set_app_id"); })) fake.Configure(400, 100);
  }
  // The same on the real compositor of the environment (WAYLAND_DISPLAY). The window draws no
  // pixels, so the loop stands in for a renderer: its first frame puts a plain buffer of the
  // test's own on the surface for the compositor to map it and give it the keys, and each frame
  // ends with a commit of the surface, which hands the compositor the frame's callback request
  // and configure acknowledgement as a renderer's buffer swap would.
  struct onCompositor {};
  explicit editorWindow(onCompositor, std::function<void(widget::Editor&)> setup = {})
      : saved_(detail::windowConstructors()) {
    start(std::move(setup));
  }
  ~editorWindow() {
    {
      std::lock_guard l(mu_);
      closing_ = true;
    }
    w_.Invalidate();
    thread_.join();
    detail::windowConstructors() = saved_;
  }
  editorWindow(const editorWindow&) = delete;
  editorWindow& operator=(const editorWindow&) = delete;

  // Runs f on the loop thread before the next frame's layout, and asks for that frame. Call it
  // while the loop waits (say, once the compositor has what the loop last sent): a request made
  // while the window is inside a frame counts as covered by that frame, so the work would wait
  // for some later one.
  void Post(std::function<void(widget::Editor&)> f) {
    {
      std::lock_guard l(mu_);
      posted_.push_back(std::move(f));
    }
    w_.Invalidate();
  }
  // Gives the editor the key focus, or takes it from every field, in the next frame (with the
  // work posted before it).
  void Focus(bool on) {
    {
      std::lock_guard l(mu_);
      focusNext_ = on ? 1 : 0;
    }
    w_.Invalidate();
  }
  // Waits until the editor's latest frame satisfies pred; false after 120 s (a loaded machine).
  bool WaitFor(const std::function<bool(const shown&)>& pred) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(120), [&] { return pred(shown_); });
  }
  bool WaitForText(const std::string& text, std::pair<int, int> selection) {
    return WaitFor([&](const shown& s) { return s.text == text && s.selection == selection; });
  }
  // The editor holds the key focus, so the window wants text input, and the back end has been
  // told so: the loop tells it after the layout that shows the focus, and answers a ping only
  // after that.
  bool Focused();
  shown Shown() {
    std::lock_guard l(mu_);
    return shown_;
  }
  // The latest frame's editor, for failure messages.
  std::string Describe() {
    std::lock_guard l(mu_);
    return "the editor shows \"" + shown_.text + "\", selection " + std::to_string(shown_.selection.first) + "-" +
           std::to_string(shown_.selection.second);
  }

 private:
  void start(std::function<void(widget::Editor&)> setup) {
    detail::windowConstructors() = {detail::newWLWindow};
    if (setup) Post(std::move(setup));
    w_.Option({[](unit::Metric, Config& c) { c.CustomRenderer = true; }, Size(unit::Dp(400), unit::Dp(100)),
               Decorated(false)});
    thread_ = std::thread([this] { loop(); });
  }
  void loop() {
    op::Ops ops;
    bool focusAsked = false, closeAsked = false;
    std::chrono::nanoseconds frameTime{};
    WaylandViewEvent view;
    bool plainMade = false;
    for (;;) {
      app::Event e = w_.Event();
      if (std::holds_alternative<DestroyEvent>(e)) return;
      if (auto* v = std::get_if<WaylandViewEvent>(&e)) view = *v;
      std::vector<std::function<void(widget::Editor&)>> fs;
      bool closing;
      int focus;
      {
        std::lock_guard l(mu_);
        fs.swap(posted_);
        closing = closing_;
        focus = focusNext_;
        if (std::holds_alternative<FrameEvent>(e)) focusNext_ = -1;
      }
      for (auto& f : fs) f(editor_);
      if (closing && !closeAsked) {
        w_.Perform(io::system::ActionClose);
        closeAsked = true;
      }
      auto* f = std::get_if<FrameEvent>(&e);
      if (f == nullptr) continue;
      layout::Context gtx = NewContext(ops, *f);
      if (!focusAsked) gtx.Execute(io::key::FocusCmd{&editor_});
      focusAsked = true;
      if (focus >= 0) gtx.Execute(io::key::FocusCmd{focus == 1 ? &editor_ : nullptr});
      while (editor_.Update(gtx)) {
      }
      const op::CallOp material = op::Record(ops).Stop();
      editor_.Layout(gtx, &widget::testing::Builtin(), font::Font{}, unit::Sp(16), material, material);
      const bool focused = gtx.Focused(&editor_);
      if (fake_ == nullptr && !plainMade && view.Valid()) {
        plainMade = korvel::fixtures::display::PutPlainBuffer(static_cast<wl_display*>(view.Display),
                                                              static_cast<wl_surface*>(view.Surface), 64, 64);
      }
      const auto t0 = std::chrono::steady_clock::now();
      f->Frame(ops);
      frameTime += std::chrono::steady_clock::now() - t0;
      if (fake_ == nullptr && view.Valid()) {
        wl_surface_commit(static_cast<wl_surface*>(view.Surface));
        wl_display_flush(static_cast<wl_display*>(view.Display));
      }
      {
        std::lock_guard l(mu_);
        shown_ = {.text = editor_.Text(), .selection = editor_.Selection(), .focused = focused, .frameTime = frameTime};
      }
      cv_.notify_all();
    }
  }

  fx::FakeCompositor* fake_ = nullptr;  // none on a real compositor
  std::vector<detail::windowConstructor> saved_;
  Window w_;
  widget::Editor editor_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  shown shown_;
  bool closing_ = false;
  int focusNext_ = -1;  // 1: focus the editor, 0: no field, -1: as it is
  std::vector<std::function<void(widget::Editor&)>> posted_;
};

// The us keymap as a compositor sends it (text format, with its NUL).
inline std::string usKeymap() {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* s = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string text(s, strlen(s) + 1);
  free(s);
  xkb_keymap_unref(km);
  xkb_context_unref(ctx);
  return text;
}

// The text-input requests from the n-th on, without their interface's name.
inline std::vector<std::string> textInputRequests(fx::FakeCompositor& fake, size_t from = 0) {
  std::vector<std::string> out;
  for (const std::string& r : fake.Requests()) {
    if (r.starts_with("zwp_text_input_v3.")) out.push_back(r.substr(18));
  }
  out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(from, out.size())));
  return out;
}

// Waits until the client has made n commit requests on its text input in all.
inline bool commits(fx::FakeCompositor& fake, size_t n) {
  return fake.WaitFor([&](const auto&) { return fake.TextInputCommits() >= n; });
}

// Waits until the client has handled everything the compositor sent before this call.
inline bool settle(fx::FakeCompositor& fake) {
  static uint32_t serial = 1000;
  const uint32_t s = serial++;
  fake.Ping(s);
  return fake.WaitFor([&](const auto& r) { return fx::Has(r, "xdg_wm_base.pong " + std::to_string(s)); });
}

inline bool editorWindow::Focused() {
  return WaitFor([](const shown& s) { return s.focused; }) && (fake_ == nullptr || settle(*fake_));
}

}  // namespace vetra::app::wltest
