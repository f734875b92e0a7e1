#include "toolkit/app/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

namespace vetra::app::detail {
namespace {

using namespace std::chrono_literals;

struct pipeFds {
  int r = -1, w = -1;
  pipeFds() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    r = p[0];
    w = p[1];
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 23);
  return s;
}

// Writes all of s to a blocking fd; stops when the reader has gone.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}

TEST(WaylandClipboard, ChoosesTheFirstKnownTypeInOrder) {
  const struct {
    std::vector<std::string> announced;
    std::optional<std::string_view> want;
  } rows[] = {
      {{"UTF8_STRING", "text/plain"}, "UTF8_STRING"},
      {{"text/plain", "UTF8_STRING"}, "UTF8_STRING"},
      {{"text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {{"STRING", "text/plain;charset=utf8", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {{"STRING", "TEXT"}, "TEXT"},
      {{"image/png", "text/html", "TEXT/PLAIN"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(wlChooseMime(r.announced), r.want) << ::testing::PrintToString(r.announced);
}

TEST(WaylandClipboard, OfferedTypesAndTheirBytes) {
  const std::vector<std::string_view> text = {"text/plain;charset=utf-8", "text/plain;charset=utf8", "UTF8_STRING",
                                              "text/plain", "TEXT", "STRING"};
  EXPECT_EQ(wlOfferTypes(false), text);
  auto sensitive = wlOfferTypes(true);
  ASSERT_EQ(sensitive.size(), 7u);
  EXPECT_EQ(sensitive[0], "x-kde-passwordManagerHint");
  EXPECT_EQ(std::vector(sensitive.begin() + 1, sensitive.end()), text);

  const clipboardContent plain{"application/text", "hello", false}, secret{"application/text", "hunter2", true};
  const struct {
    const clipboardContent& c;
    std::string_view mime, want;
  } rows[] = {
      {plain, "UTF8_STRING", "hello"},
      {plain, "image/png", "hello"},  // every requested type gets the text
      {plain, "x-kde-passwordManagerHint", ""},
      {secret, "x-kde-passwordManagerHint", "secret"},
      {secret, "text/plain;charset=utf-8", "hunter2"},
  };
  for (const auto& r : rows) EXPECT_EQ(wlServeBytes(r.c, r.mime), r.want) << r.mime;
}

// The owner's side of a paste, on a thread of its own: what it writes and whether it closes.
TEST(WaylandClipboard, ReadPipeDeliversTheWholeTextOrNothing) {
  ignoreSIGPIPE();  // an owner writing to a reader that gave up fails its row, not the process
  const size_t cap = size_t(16) << 20;
  // The rows that do not test the time limit get a long one: moving 16 MiB on a loaded machine
  // may take longer than the 5 s a paste is given.
  const readLimits slow{.timeout = std::chrono::minutes(2)};
  const struct {
    const char* name;
    std::string sent;
    bool closes;  // the owner closes its end after writing
    bool cancel;  // the window goes away during the read
    readLimits lim;
    std::optional<size_t> want;  // bytes delivered
  } rows[] = {
      {"text", "hello", true, false, slow, 5},
      {"empty", "", true, false, slow, 0},
      {"exactly the cap", pattern(cap), true, false, slow, cap},
      {"past the cap", pattern(cap + 1), true, false, slow, std::nullopt},
      {"owner never closes", "partial", false, false, {100ms}, std::nullopt},
      {"cancelled", "partial", false, true, {}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    pipeFds p;
    auto sig = closeSignal::New();
    ASSERT_TRUE(sig);
    std::jthread owner([&] {
      writeAll(p.w, r.sent);
      if (r.closes) close(p.w);
    });
    std::jthread canceller;
    if (r.cancel) {
      owner.join();  // the byte is out and the read is under way
      canceller = std::jthread([&] { (*sig)->close(); });
    }
    auto got = wlReadPipe(p.r, (*sig)->fd(), r.lim);
    // Every other thread of the row ends first: one starting or running could open a file
    // and take the number the read end had.
    if (owner.joinable()) owner.join();
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(fcntl(p.r, F_GETFD), -1) << "the read end is closed";
    if (!r.closes) {
      // Seen from the owner's end too: with no reader left, its pipe reports an error.
      pollfd w{p.w, POLLOUT, 0};
      EXPECT_EQ(poll(&w, 1, 0), 1);
      EXPECT_TRUE(w.revents & POLLERR) << "the read end is closed";
      close(p.w);
    }
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_TRUE(*got == r.sent.substr(0, *r.want));
    }
  }
}

TEST(WaylandClipboard, WritePipeSendsEverythingAndEndsQuietly) {
  ignoreSIGPIPE();  // as the back end does when it starts
  const std::string mib = pattern(1 << 20);
  const struct {
    const char* name;
    size_t readerTakes;  // bytes the reader reads before it closes; SIZE_MAX: to the end
    bool readerWaits;    // the reader reads nothing until the writer has finished
    std::chrono::milliseconds timeout;
  } rows[] = {
      {"1 MiB through a 64 KiB pipe", SIZE_MAX, false, 5000ms},
      {"reader closes after one byte", 1, false, 5000ms},
      {"reader never reads", 0, true, 100ms},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    pipeFds p;
    std::string got;
    std::atomic<bool> writerDone{false};
    std::jthread reader([&] {
      if (r.readerWaits) writerDone.wait(false);
      char buf[4096];
      while (got.size() < r.readerTakes) {
        ssize_t n = read(p.r, buf, std::min(sizeof buf, r.readerTakes - got.size()));
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
      close(p.r);
    });
    wlWritePipe(p.w, mib, -1, r.timeout);
    writerDone = true;
    writerDone.notify_all();
    reader.join();
    EXPECT_EQ(fcntl(p.w, F_GETFD), -1) << "the write end is closed";
    if (r.readerTakes == SIZE_MAX) {
      EXPECT_TRUE(got == mib) << got.size() << " bytes arrived";
    }
  }
}

// Waits for the reader's wake-up as the display loop does.
struct wakeCounter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  std::function<void()> fn() {
    return [this] {
      std::lock_guard lk(mu);
      n++;
      cv.notify_all();
    };
  }
  void waitFor(int want) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return n >= want; });
  }
};

TEST(WaylandClipboard, ReaderHandsOverOneReadAtATime) {
  wakeCounter wakes;
  wlClipReader rd(wakes.fn(), {200ms});

  // An owner that never closes: abandoned after the time-out, then the next paste works.
  pipeFds stuck;
  ASSERT_TRUE(rd.start(stuck.r));
  EXPECT_TRUE(rd.busy());
  pipeFds other;
  EXPECT_FALSE(rd.start(other.r)) << "a second paste while one is in flight is ignored";
  EXPECT_EQ(fcntl(other.r, F_GETFD), -1);
  wakes.waitFor(1);
  auto r = rd.take();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << "nothing is delivered";
  EXPECT_FALSE(rd.busy());
  EXPECT_FALSE(rd.take()) << "taken once";
  close(stuck.w);
  close(other.w);

  pipeFds good;
  ASSERT_TRUE(rd.start(good.r));
  writeAll(good.w, "pasted");
  close(good.w);
  wakes.waitFor(2);
  r = rd.take();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "pasted");

  // Closing with a read in flight gives up at once and delivers nothing.
  pipeFds inflight;
  ASSERT_TRUE(rd.start(inflight.r));
  rd.close();
  EXPECT_FALSE(rd.take());
  EXPECT_EQ(wakes.n, 2);
  close(inflight.w);
}

TEST(WaylandClipboard, WritersKeepTheirBytesAndCloseEndsThem) {
  ignoreSIGPIPE();
  wlClipWriters ws;
  auto first = std::make_shared<const clipboardContent>(clipboardContent{"", pattern(300 << 10), false});
  pipeFds a, b;
  ws.serve(a.w, first, wlServeBytes(*first, "UTF8_STRING"));
  std::weak_ptr<const clipboardContent> weak = first;
  first.reset();  // a new copy replaced the content: the writer still has its bytes
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(a.r, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_TRUE(got == pattern(300 << 10));
  close(a.r);

  // A reader that never reads: close abandons the write without waiting for the time-out.
  auto second = std::make_shared<const clipboardContent>(clipboardContent{"", pattern(1 << 20), false});
  ws.serve(b.w, second, second->data);
  ws.close();
  EXPECT_TRUE(weak.expired()) << "finished writers let go of their content";
  EXPECT_EQ(fcntl(b.w, F_GETFD), -1);
  close(b.r);
}

}  // namespace
}  // namespace vetra::app::detail
