// The Wayland back end's input and clipboard paths against the fake compositor, each beside
// its floor, in one run:
// - copy: the window copies 1 MiB and the compositor, as another application, reads it from
//   the data source (MB/s), and paste: the other application offers 1 MiB and the window's
//   widget gets it as a DataEvent (MB/s); the floor is the same bytes through a bare pipe
//   between two threads;
// - motion: µs per pointer motion from the compositor until the window has handed it to its
//   input router, over 100,000 motions (the batch ends with a ping whose pong follows the last
//   motion's dispatch); the floor is a bare libwayland client whose pointer listener does
//   nothing.
//
//   out/release/bench/wayland/wayland_input_bench [rounds] [motions]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/wayland/fake_compositor.h"
#include "toolkit/app/app.h"
#include "toolkit/app/driver.h"
#include "toolkit/app/wayland_window.h"
#include "toolkit/io/clipboard/clipboard.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/system/action.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/layout/layout.h"
#include "toolkit/op/clip/clip.h"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace vetra;
using korvel::fixtures::wayland::FakeCompositor;
using korvel::fixtures::wayland::Has;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1 << 20;

std::string payload() {
  std::string s(kMiB, '\0');
  for (size_t i = 0; i < s.size(); i++) s[i] = char('a' + i % 26);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same bytes from one thread to another through a pipe, read in 64 KiB pieces.
double pipeFloor(const std::string& data) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) std::abort();
  auto t0 = Clock::now();
  std::jthread writer([&] {
    std::string_view s = data;
    while (!s.empty()) {
      ssize_t n = write(p[1], s.data(), s.size());
      if (n <= 0) std::abort();
      s.remove_prefix(size_t(n));
    }
    close(p[1]);
  });
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  writer.join();
  double s = Seconds(Clock::now() - t0).count();
  close(p[0]);
  if (got != data) std::abort();
  return double(data.size()) / 1e6 / s;
}

// A Window whose widget pastes on request and copies on request, on its own loop thread.
class window {
 public:
  window() {
    w_.Option({[](unit::Metric, app::Config& c) { c.CustomRenderer = true; }, app::Size(unit::Dp(800), unit::Dp(600)),
               app::Decorated(false)});
    thread_ = std::thread([this] { loop(); });
  }
  ~window() {
    closing_ = true;  // Perform runs on the loop thread
    w_.Invalidate();
    thread_.join();
  }
  void copy(const std::string& s) {
    post([s](const layout::Context& gtx) {
      gtx.Execute(io::clipboard::WriteCmd{"application/text", io::transfer::StringReader(s), false});
    });
  }
  // Asks for a paste and waits for its text.
  std::string paste() {
    {
      std::lock_guard l(mu_);
      pasted_.reset();
    }
    post([this](const layout::Context& gtx) { gtx.Execute(io::clipboard::ReadCmd{&tag_}); });
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return pasted_.has_value(); });
    return *pasted_;
  }
  bool framed() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 30s, [&] { return frames_ > 0; });
  }

 private:
  void post(std::function<void(const layout::Context&)> f) {
    {
      std::lock_guard l(mu_);
      todo_.push_back(std::move(f));
    }
    w_.Invalidate();
  }
  void loop() {
    op::Ops ops;
    for (;;) {
      app::Event e = w_.Event();
      if (std::holds_alternative<app::DestroyEvent>(e)) return;
      if (closing_ && !closed_) {
        closed_ = true;
        w_.Perform(io::system::ActionClose);
      }
      auto* f = std::get_if<app::FrameEvent>(&e);
      if (f == nullptr) continue;
      layout::Context gtx = app::NewContext(ops, *f);
      op::clip::Stack st = op::clip::Rect(image::Rect(0, 0, 800, 600)).Push(*gtx.Ops);
      io::event::Op(*gtx.Ops, &tag_);
      st.Pop();
      std::vector<std::function<void(const layout::Context&)>> todo;
      while (auto ev = gtx.Event(io::transfer::TargetFilter{&tag_, "application/text"})) {
        if (auto* d = std::get_if<io::transfer::DataEvent>(&*ev)) {
          auto text = io::transfer::ReadAll(*d->Open());
          std::lock_guard l(mu_);
          pasted_ = text ? std::move(*text) : std::string();
          cv_.notify_all();
        }
      }
      {
        std::lock_guard l(mu_);
        todo.swap(todo_);
        frames_++;
        cv_.notify_all();
      }
      for (auto& t : todo) t(gtx);
      f->Frame(ops);
    }
  }

  app::Window w_;
  std::thread thread_;
  int tag_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void(const layout::Context&)>> todo_;
  std::optional<std::string> pasted_;
  int frames_ = 0;
  std::atomic<bool> closing_{false};
  bool closed_ = false;
};

// A bare client: binds the seat and the shell, gets the pointer, answers pings, and its
// pointer listener does nothing.
class bareClient {
 public:
  bareClient() {
    d_ = wl_display_connect(nullptr);
    if (d_ == nullptr) std::abort();
    wl_registry* reg = wl_display_get_registry(d_);
    wl_registry_add_listener(reg, &registryListener, this);
    wl_display_roundtrip(d_);
    wl_display_roundtrip(d_);
    if (seat_ == nullptr || wm_ == nullptr) std::abort();
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &pointerListener, this);
    wl_display_roundtrip(d_);
    wl_registry_destroy(reg);
    thread_ = std::thread([this] {
      while (!quit_ && wl_display_dispatch(d_) >= 0) {
      }
    });
  }
  // Ends after the compositor's next event (the caller sends a ping).
  void stop() { quit_ = true; }
  void join() {
    thread_.join();
    wl_display_disconnect(d_);
  }
  std::atomic<bool> quit_{false};

 private:
  static void global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t) {
    auto* c = static_cast<bareClient*>(data);
    if (std::string_view(iface) == "wl_seat") c->seat_ = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 5));
    if (std::string_view(iface) == "xdg_wm_base") {
      c->wm_ = static_cast<xdg_wm_base*>(wl_registry_bind(reg, name, &xdg_wm_base_interface, 1));
      xdg_wm_base_add_listener(c->wm_, &wmListener, c);
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}
  static void ping(void* data, xdg_wm_base* wm, uint32_t serial) {
    xdg_wm_base_pong(wm, serial);
    wl_display_flush(static_cast<bareClient*>(data)->d_);
  }
  static constexpr wl_registry_listener registryListener{global, globalRemove};
  static constexpr xdg_wm_base_listener wmListener{ping};
  static constexpr wl_pointer_listener pointerListener{
      .enter = [](void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {},
      .leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {},
      .motion = [](void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {},
      .button = [](void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {},
      .axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
      .frame = [](void*, wl_pointer*) {},
      .axis_source = [](void*, wl_pointer*, uint32_t) {},
      .axis_stop = [](void*, wl_pointer*, uint32_t, uint32_t) {},
      .axis_discrete = [](void*, wl_pointer*, uint32_t, int32_t) {},
      .axis_value120 = nullptr,
  };

  wl_display* d_ = nullptr;
  wl_seat* seat_ = nullptr;
  xdg_wm_base* wm_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int motions = argc > 2 ? std::atoi(argv[2]) : 100000;
  constexpr int batch = 1000;  // motions per round trip, well inside the socket's buffer

  FakeCompositor fake;
  fake.Add(FakeCompositor::Desktop());
  fake.Add({.iface = "wl_seat", .version = 5, .caps = 7});
  fake.Add({.iface = "wl_data_device_manager", .version = 3});
  fake.AnswerFrames(true);
  app::detail::windowConstructors() = {app::detail::newWLWindow};
  const std::string data = payload();

  std::vector<double> floor, copy, paste;
  for (int i = 0; i < rounds; i++) floor.push_back(pipeFloor(data));

  double motionUs = 0, bareUs = 0;
  {
    window w;
    if (!fake.WaitFor([](auto& q) { return Has(q, "xdg_surface.get_toplevel") && Has(q, "wl_seat.get_pointer") &&
                                           Has(q, "wl_data_device_manager.get_data_device"); }))
      std::abort();
    fake.Configure(800, 600);
    if (!w.framed()) std::abort();
    size_t selections = 0;
    for (int i = 0; i < rounds; i++) {
      w.copy(data);
      selections++;
      fake.WaitFor([&](auto& q) { return korvel::fixtures::wayland::Count(q, "wl_data_device.set_selection") >= selections; });
      auto t0 = Clock::now();
      auto got = fake.Receive("UTF8_STRING");
      copy.push_back(double(kMiB) / 1e6 / Seconds(Clock::now() - t0).count());
      if (!got || *got != data) std::abort();
    }
    for (int i = 0; i < rounds; i++) {
      fake.Offer({"UTF8_STRING"}, data);
      fake.Roundtrip();
      auto t0 = Clock::now();
      std::string got = w.paste();
      paste.push_back(double(kMiB) / 1e6 / Seconds(Clock::now() - t0).count());
      if (got != data) std::abort();
    }
    fake.PointerEnter(400, 300);
    fake.Roundtrip();
    auto t0 = Clock::now();
    for (int sent = 0; sent < motions; sent += batch) {
      fake.PointerMotions(batch);
      fake.Roundtrip();
    }
    motionUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / motions;
  }
  {
    bareClient c;
    fake.Roundtrip();
    auto t0 = Clock::now();
    for (int sent = 0; sent < motions; sent += batch) {
      fake.PointerMotions(batch);
      fake.Roundtrip();
    }
    bareUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / motions;
    c.stop();
    fake.Roundtrip();
    c.join();
  }
  const double fl = median(floor), cp = median(copy), ps = median(paste);
  std::printf("clipboard 1 MiB, median of %d: pipe floor %.0f MB/s; copy %.0f MB/s (%.2f of the floor); "
              "paste %.0f MB/s (%.2f of the floor)\n",
              rounds, fl, cp, cp / fl, ps, ps / fl);
  std::printf("pointer motion, %d motions in round trips of %d: window %.2f us; bare client %.2f us; ratio %.1f\n",
              motions, batch, motionUs, bareUs, motionUs / bareUs);
  return 0;
}
