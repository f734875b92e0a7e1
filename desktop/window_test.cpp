#include "desktop/window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "toolkit/app/apptest.h"

namespace korvel::desktop {
namespace {

namespace app = vetra::app;
namespace apptest = vetra::app::apptest;

bool connects(const std::string& addr) {
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// runWindow on a real toolkit window over the fake back end, on a thread of its own, as the
// UI task runs it.
class RunWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hands the test the back end the window starts on, once it exists.
    auto& first = app::detail::windowConstructors().front();
    first = [this, inner = first](app::detail::callbacks& cb, const std::vector<app::Option>& opts) {
      base::Status s = inner(cb, opts);
      made_.set_value(installed.fake);
      return s;
    };
    loop = std::async(std::launch::async, [this] { return runWindow(*a, *a->bridge, win); });
    fake = made_.get_future().get();
  }
  void TearDown() override {
    // A test that failed early leaves the loop running: end it.
    if (loop.valid()) {
      fake->Inject(app::DestroyEvent{});
      loop.wait();
    }
  }
  // Waits until the loop has handled everything sent so far and blocks again with pred true.
  template <typename P>
  void settle(P pred) {
    for (int n = 1; !pred(); n++) fake->WaitBlocked(n);
  }

  fixtures::trelmar::Server srv;
  apptest::Installed installed;
  std::promise<apptest::FakeDriver*> made_;
  desktopWindow win;  // outlives the App's tasks
  testing::fakeWindow unused;
  std::unique_ptr<App> a = testing::appFor(srv.URL(), &unused);
  std::future<int> loop;
  apptest::FakeDriver* fake = nullptr;
};

TEST_F(RunWindowTest, StartsFramelessAndShrinksOnceWhenDecorated) {
  settle([&] { return !fake->Calls("Perform").empty(); });
  EXPECT_EQ(fake->Calls("Perform"), std::vector<std::string>{"Perform 32"});  // centred
  EXPECT_EQ(a->win.load(), &win);
  // The start-up tasks: the visit report and the version check reach the service.
  ASSERT_TRUE(srv.WaitRequests(2, std::chrono::seconds(30)));
  // A frame draws; the platform then reports decorations: the window is asked to lose the band.
  fake->Inject(app::detail::frameEvent{app::FrameEvent{.Now = std::chrono::steady_clock::now(),
                                                       .Metric = {1, 1},
                                                       .Size = {1200, 782}}});
  // At least: a reply to a start-up task that lands now draws a frame of its own, and a count
  // that has gone past 1 would never come back to it.
  settle([&] { return !fake->Calls("Frame").empty(); });
  const size_t configured = fake->Calls("Configure").size();
  app::Config decorated;
  decorated.Size = {1200, 782};
  decorated.Decorated = true;
  fake->Inject(app::ConfigEvent{decorated});
  settle([&] { return fake->Calls("Configure").size() > configured; });
  fake->Inject(app::DestroyEvent{});
  EXPECT_EQ(loop.get(), 0);
  EXPECT_EQ(a->win.load(), nullptr);
  // The created window, then the one resize (the later reports change nothing).
  EXPECT_EQ(fake->Calls("Configure").size(), configured + 1);
  EXPECT_EQ(fake->Config().Title, "Korvel");
  EXPECT_EQ(fake->Config().Size, (vetra::image::Point{1200, 750}));
  EXPECT_EQ(fake->Config().MinSize, (vetra::image::Point{1200, 750}));
  EXPECT_FALSE(fake->Config().Decorated);
  EXPECT_FALSE(connects(a->bridge->Addr()));
}

TEST_F(RunWindowTest, ADestroyWithAnErrorEndsWithStatusOne) {
  ASSERT_TRUE(connects(a->bridge->Addr()));
  ::testing::internal::CaptureStderr();
  fake->Inject(app::DestroyEvent{base::Error("egl: 设备丢失")});
  EXPECT_EQ(loop.get(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "egl: 设备丢失\n");
  EXPECT_FALSE(connects(a->bridge->Addr()));
}

}  // namespace
}  // namespace korvel::desktop
