// Test helpers of the desktop: a fake window handle that counts redraw requests and records the
// options and actions it was given, and an App wired to a real client against the in-process
// fake Trelmar and a real terminal bridge.
//
//   desktop::testing::fakeWindow win;
//   auto app = desktop::testing::appFor(srv.URL(), &win);
//   int seen = win.Count();
//   startSomething(*app);
//   ASSERT_TRUE(win.WaitPast(seen));       // the action's redraw arrived
//   ASSERT_TRUE(desktop::testing::waitUntil(win, [&] { return !app->snapshot().busy; }));
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/app.h"

namespace korvel::desktop::testing {

class fakeWindow : public windowHandle {
 public:
  void Invalidate() override {
    std::lock_guard lock(mu_);
    count_++;
    cv_.notify_all();
  }
  // Recorded in order; read them on the window's task (the test's thread).
  void Option(const windowOptions& o) override { Options.push_back(o); }
  void Perform(vetra::io::system::Action a) override { Actions.push_back(a); }
  std::vector<windowOptions> Options;
  std::vector<vetra::io::system::Action> Actions;

  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // Waits until more than `seen` redraws were asked for; false when the time-out passed first.
  bool WaitPast(int seen, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ > seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Waits, by the window's redraw requests, until pred holds; false after 120 s (what hundreds of
// SFTP listings may take on a loaded machine).
template <typename P>
bool waitUntil(fakeWindow& win, P pred) {
  using namespace std::chrono_literals;
  auto end = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    int seen = win.Count();
    if (pred()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    win.WaitPast(seen, left);
  }
}

// While it lives, every service call of an App gets at least 10 minutes, and a client made
// meanwhile as long per request: on a loaded machine a test that holds a reply back, or loads a
// list of many megabytes, would otherwise meet a deadline it is not about. Made before the App
// and gone after it (a fixture's first member).
class patientCalls {
 public:
  patientCalls()
      : deadline_(std::exchange(detail::minCallDeadline(), kPatience)),
        timeout_(std::exchange(client::detail::requestTimeout(), kPatience)) {}
  ~patientCalls() {
    detail::minCallDeadline() = deadline_;
    client::detail::requestTimeout() = timeout_;
  }
  patientCalls(const patientCalls&) = delete;
  patientCalls& operator=(const patientCalls&) = delete;

  static constexpr std::chrono::minutes kPatience{10};

 private:
  std::chrono::steady_clock::duration deadline_;
  std::chrono::milliseconds timeout_;
};

// newApp with client::New(url) and termview::Start(), the window handle set.
inline std::unique_ptr<App> appFor(const std::string& url, windowHandle* win) {
  auto c = client::New(url);
  EXPECT_TRUE(c.has_value());
  auto b = termview::Start();
  EXPECT_TRUE(b.has_value());
  auto app = newApp(std::make_shared<const client::Client>(std::move(*c)), std::move(*b), url);
  app->win = win;
  return app;
}

}  // namespace korvel::desktop::testing
