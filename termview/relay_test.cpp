#include "termview/relay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/quote.h"
#include "termview/discard.h"

namespace korvel::termview::detail {
namespace {

TEST(Prompt, RecognisesPromptLines) {
  struct row {
    std::string line;
    bool prompt;
  };
  const row rows[] = {
      {"user@web:~$ ", true},
      {"\x1b[32mroot@web\x1b[0m:/# ", true},
      {"[root@web ~]#", true},
      {"#", false},
      {"1#", false},
      {"a@b#", true},
      {"~ % ", true},
      {"  45% ", true},
      {">>> ", true},
      {"$", true},
      {"dir \xe2\x9d\xaf", true},
      {"\xe2\x9e\x9c  app", false},
      {"\xe2\x9e\x9c", true},
      {"^C", false},
      {"plain output", false},
      {"$ \t\r\n", true},
      {"", false},
      {std::string(254, 'x') + "$ ", true},
      {std::string(255, 'x') + "$ ", false},  // 257 bytes
  };
  for (const auto& r : rows) EXPECT_EQ(isPromptLine(r.line), r.prompt) << base::Quote(r.line);
}

TEST(Prompt, FindsWhereKeptOutputStarts) {
  EXPECT_EQ(promptStart("y\r\ny\r\n$ "), std::make_pair(size_t(6), true));
  EXPECT_EQ(promptStart("y\r\n^C\r\n$ "), std::make_pair(size_t(3), true));
  EXPECT_EQ(promptStart("y\r\n\x1b[1m^C\x1b[0m\r\nuser@h:~$ \r\n"), std::make_pair(size_t(3), true));
  EXPECT_EQ(promptStart("y\r\ny\r\n").second, false);
  EXPECT_EQ(lastNonEmptyLine("\r\n\r\n"), std::make_pair(size_t(0), std::string_view()));
  EXPECT_TRUE(isCtrlCEcho("\x1b[31m^C\x1b[0m\r\n"));
  EXPECT_TRUE(isCtrlCEcho("\x03"));
  EXPECT_FALSE(isCtrlCEcho("^C$ "));
}

TEST(Prompt, TracksTheAlternateScreenAcrossChunks) {
  altScreenTracker t;
  t.feed("\x1b[?10");
  t.feed("49h");
  EXPECT_TRUE(t.active());
  t.feed("text \x1b[?1;1049l");
  EXPECT_FALSE(t.active());
  t.feed("\x1b[?47h");
  EXPECT_TRUE(t.active());
}

// The tracker against a byte-at-a-time reading of the same modes, over seeded random output
// of text and escapes cut into random chunks: the mode must agree after every chunk.
TEST(Prompt, TracksTheAlternateScreenAsAByteAtATimeReadingDoes) {
  struct reference {
    int state = 0;  // 0 text, 1 after ESC, 2 after CSI, 3 in a private CSI
    std::string params;
    bool active = false;
    void feed(char c) {
      if (state == 3 && ((c >= '0' && c <= '9') || c == ';')) {
        if (params.size() < 32) params += c;
        return;
      }
      if (state == 3 && (c == 'h' || c == 'l')) {
        std::string p;
        for (char d : params + ";") {
          if (d != ';') {
            p += d;
            continue;
          }
          if (p == "1049" || p == "1047" || p == "47") active = c == 'h';
          p.clear();
        }
      }
      if (state == 2 && c == '?') {
        state = 3;
        params.clear();
      } else if (state == 1 && c == '[') {
        state = 2;
      } else {
        state = c == '\x1b' ? 1 : 0;
      }
    }
  };
  const std::vector<std::string> pieces{"\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b[?1;1047l", "\x1b[?25l",
                                        "\x1b[1049h", "\x1b\x1b[?47h", "\x1b[31m", "\x1b", "[", "?", "1049", ";",
                                        "h", "l", "text ", "\r\n", "?1049h"};
  for (unsigned seed = 1; seed <= 200; seed++) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < 400) out += pieces[rng() % pieces.size()];
    altScreenTracker t;
    reference ref;
    for (size_t at = 0; at < out.size();) {
      const size_t n = std::min(out.size() - at, size_t(1 + rng() % 24));
      t.feed(std::string_view(out).substr(at, n));
      for (char c : std::string_view(out).substr(at, n)) ref.feed(c);
      at += n;
      ASSERT_EQ(t.active(), ref.active) << "seed " << seed << " after " << base::Quote(out.substr(0, at));
    }
  }
}

// A relay whose writer records frames instead of sending them.
struct recordingRelay {
  std::vector<std::string> frames;
  relay r{[this](std::string_view f) {
            frames.emplace_back(f);
            return base::Ok();
          },
          kQueueLimit};
};

TEST(Relay, BatchesQueuedChunksWithoutSplittingThem) {
  struct row {
    std::vector<size_t> chunks;
    std::vector<size_t> frames;
  };
  constexpr size_t L = kBatchLimit;
  const row rows[] = {
      {{20000, 20000, 5}, {40005}},
      {{L - 10, 10, 1}, {L, 1}},
      {{5}, {5}},
      {{100, L - 50, 60}, {100, L - 50, 60}},
  };
  for (const auto& row : rows) {
    recordingRelay rr;
    for (size_t n : row.chunks) ASSERT_TRUE(rr.r.enqueue(0, std::string(n, 'x')));
    rr.r.finish();
    EXPECT_TRUE(rr.r.writeSocket());
    std::vector<size_t> sizes;
    for (const auto& f : rr.frames) sizes.push_back(f.size());
    EXPECT_EQ(sizes, row.frames);
  }
}

TEST(Relay, DropsAChunkFilteredBeforeACtrlC) {
  recordingRelay rr;
  auto f = rr.r.filterOutput("old output\r\n");
  ASSERT_TRUE(f.ok);
  rr.r.beginDiscard();
  EXPECT_TRUE(rr.r.enqueue(f.gen, f.pass));
  EXPECT_TRUE(rr.r.stale(f.gen));
  rr.r.finish();
  rr.r.writeSocket();
  EXPECT_TRUE(rr.frames.empty());
}

TEST(Relay, CtrlCKeepsOnlyAQueuedPrompt) {
  struct row {
    std::vector<std::string> queued;
    std::string kept;
    bool discarding;
  };
  const row rows[] = {
      {{"output line\r\n", "user@h:~$ "}, "user@h:~$ ", false},
      {{"output\r\n^C\r\n", "$ "}, "^C\r\n$ ", false},
      {{"y\r\ny\r\n", "y\r\n"}, "", true},
  };
  for (const auto& row : rows) {
    recordingRelay rr;
    ASSERT_TRUE(rr.r.writeTerm("\n"));  // the page's cursor is at a line start
    rr.frames.clear();
    for (const auto& c : row.queued) ASSERT_TRUE(rr.r.enqueue(0, c));
    rr.r.beginDiscard();
    EXPECT_EQ(rr.r.discarding(), row.discarding);
    rr.r.finish();
    rr.r.writeSocket();
    std::string got;
    for (const auto& f : rr.frames) got += f;
    EXPECT_EQ(got, row.kept);
  }
}

TEST(Relay, CtrlCMidLineSendsALineBreakFirst) {
  recordingRelay rr;
  ASSERT_TRUE(rr.r.writeTerm("partial"));
  rr.frames.clear();
  rr.r.beginDiscard();
  rr.r.finish();
  rr.r.writeSocket();
  EXPECT_EQ(rr.frames, std::vector<std::string>{"\r\n"});
}

TEST(Relay, DiscardPassesCtrlCEchoAndEndsAtAPrompt) {
  recordingRelay rr;
  rr.r.beginDiscard();
  EXPECT_FALSE(rr.r.filterOutput("y\r\ny\r\n").ok);
  auto echo = rr.r.filterOutput("\x1b[31m^C\x1b[0m\r\n");
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.pass.size(), std::string_view("\x1b[31m^C\x1b[0m\r\n").size());
  EXPECT_TRUE(rr.r.discarding());
  auto prompt = rr.r.filterOutput("y\r\ny\r\n[root@h ~]#");
  EXPECT_TRUE(prompt.ok);
  EXPECT_EQ(prompt.pass, "[root@h ~]#");
  EXPECT_FALSE(rr.r.discarding());
}

TEST(Relay, DiscardEndsWhenInputFollows) {
  recordingRelay rr;
  rr.r.beginDiscard();
  EXPECT_FALSE(rr.r.filterOutput("y\r\ny\r\n").ok);
  rr.r.endDiscard();
  // The prompt and the echo of a command typed after the Ctrl-C, in one chunk.
  auto f = rr.r.filterOutput("y\r\nu@h:~$ ls\r\n");
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.pass, "y\r\nu@h:~$ ls\r\n");
}

TEST(Relay, DiscardEndsByItselfAfterEnoughOutput) {
  recordingRelay rr;
  rr.r.beginDiscard();
  std::string chunk(kReadSize, 'y');
  size_t passedAt = 0;
  for (size_t sent = 0; sent <= kDiscardByteLimit + kReadSize; sent += chunk.size()) {
    if (rr.r.filterOutput(chunk).ok) {
      passedAt = sent;
      break;
    }
  }
  EXPECT_GT(passedAt, 0u);
  EXPECT_FALSE(rr.r.discarding());
}

TEST(Relay, NoDiscardWhileAFullScreenProgramRuns) {
  struct term : Terminal {
    int reads = 0;
    base::Status Close() override { return base::Ok(); }
    base::Result<size_t> Read(std::span<char> b) override {
      if (reads++) return size_t(0);
      std::string_view s = "\x1b[?1049hscreen";
      std::copy(s.begin(), s.end(), b.begin());
      return s.size();
    }
    base::Status Resize(int, int) override { return base::Ok(); }
    base::Result<size_t> Write(std::string_view d) override { return d.size(); }
  } t;
  recordingRelay rr;
  rr.r.readStdout(t);
  rr.r.beginDiscard();
  EXPECT_FALSE(rr.r.discarding());
  rr.r.writeSocket();
  ASSERT_EQ(rr.frames.size(), 1u);
  EXPECT_EQ(rr.frames[0], "\x1b[?1049hscreen");
}

TEST(Relay, ReaderWaitsWhileTheQueueIsFull) {
  std::vector<std::string> frames;
  relay r([&](std::string_view f) {
    frames.emplace_back(f);
    return base::Ok();
  }, 100000);
  ASSERT_TRUE(r.enqueue(0, std::string(60000, 'a')));
  ASSERT_TRUE(r.enqueue(0, std::string(40000, 'b')));
  auto third = std::async(std::launch::async, [&] { return r.enqueue(0, std::string(10, 'c')); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto b = r.takeBatch();
  EXPECT_EQ(b.bytes.size(), 100000u);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(r.takeBatch().bytes, "cccccccccc");
  // A reader waiting for room gives up once the relay closes.
  ASSERT_TRUE(r.enqueue(0, std::string(60000, 'd')));
  auto blocked = std::async(std::launch::async, [&] { return r.enqueue(0, std::string(60000, 'e')); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  r.stop();
  EXPECT_FALSE(blocked.get());
}

// Queued chunks are joined only as far as they fit in what is left of the page's window.
TEST(Relay, ABatchFillsWhatIsLeftOfTheWindow) {
  relay r([](std::string_view) { return base::Ok(); }, kQueueLimit, 100000);
  r.acknowledge(0);
  for (size_t n : {60000, 30000, 20000}) ASSERT_TRUE(r.enqueue(0, std::string(n, 'a')));
  EXPECT_EQ(r.takeBatch().bytes.size(), 90000u);
  r.acknowledge(90000);
  EXPECT_EQ(r.takeBatch().bytes.size(), 20000u);
}

// An acknowledging page is sent no more than the window beyond what it acknowledged; a page that
// never acknowledges is not held back; a stopped relay hands out what is left.
TEST(Relay, AcknowledgedWindowHoldsTheWriter) {
  auto noop = [](std::string_view) { return base::Ok(); };
  relay r(noop, kQueueLimit, 50000);
  auto fill = [&](relay& x) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(x.enqueue(0, std::string(40000, 'a')));
  };
  fill(r);
  EXPECT_TRUE(r.writeTerm("prompt$ "));  // the page's cursor is mid-line
  r.acknowledge(0);
  EXPECT_EQ(r.takeBatch().bytes.size(), 40000u);
  // The size of the next batch, which stays held while the page acknowledges each of held
  // and comes once it acknowledges last.
  auto heldThrough = [&](std::initializer_list<size_t> held, size_t last) {
    auto next = std::async(std::launch::async, [&] { return r.takeBatch(); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    for (size_t n : held) {
      r.acknowledge(n);
      EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "after " << n;
    }
    r.acknowledge(last);
    return next.get().bytes.size();
  };
  // With more queued than is free, the window takes more only once half of it is free; the
  // batch is then one chunk, however large.
  EXPECT_EQ(heldThrough({14999}, 1), 40000u);  // 25001 unacknowledged after the first
  // 50000 unacknowledged: still full; then 35000: not yet half free.
  EXPECT_EQ(heldThrough({15000, 15000}, 10000), 40000u);
  // Less than half the window queued waits until the page has less than a quarter of it left.
  r.acknowledge(65000);
  EXPECT_EQ(r.takeBatch().bytes.size(), 40000u);
  ASSERT_TRUE(r.enqueue(0, std::string(10000, 'b')));
  EXPECT_EQ(heldThrough({27500}, 1), 10000u);  // 12500 unacknowledged after the first
  ASSERT_TRUE(r.enqueue(0, std::string(30000, 'c')));
  EXPECT_EQ(r.takeBatch().bytes.size(), 30000u);  // 52499 unacknowledged: full

  // A Ctrl-C's line break goes ahead of the full window; the queued output waits.
  r.beginDiscard();
  r.enqueue(1, "mid");
  auto brk = r.takeBatch();
  EXPECT_TRUE(brk.brk);
  EXPECT_EQ(brk.bytes, "");
  auto last = std::async(std::launch::async, [&] { return r.takeBatch(); });
  EXPECT_EQ(last.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  r.stop();
  auto b = last.get();
  EXPECT_EQ(b.bytes, "mid");
  EXPECT_TRUE(b.finished);

  relay old(noop, kQueueLimit, 50000);  // never acknowledges
  fill(old);
  old.finish();
  size_t sent = 0;
  for (bool finished = false; !finished;) {
    auto x = old.takeBatch();
    sent += x.bytes.size();
    finished = x.finished;
  }
  EXPECT_EQ(sent, 160000u);
}

// A flood through a page that acknowledges in small steps of random size, as a page that is
// behind does: every byte arrives once and in order, and the page never holds more than its
// window and one chunk unacknowledged.
TEST(Relay, SmallAcknowledgementsLoseAndReorderNothing) {
  constexpr size_t kWindow = 50000, kChunk = 20000;
  for (unsigned seed = 1; seed <= 8; seed++) {
    std::mt19937 rng(seed);
    std::mutex mu;
    std::condition_variable arrived;
    std::deque<std::string> frames;
    relay r(
        [&](std::string_view f) {
          std::lock_guard lock(mu);
          frames.emplace_back(f);
          arrived.notify_one();
          return base::Ok();
        },
        3 * kChunk, kWindow);
    r.acknowledge(0);
    std::string sent;
    for (size_t n = 0; sent.size() < (2u << 20); n++) {
      size_t size = std::uniform_int_distribution<size_t>(1, kChunk)(rng);
      for (size_t i = 0; i < size; i++) sent += char('a' + (n + i * 7) % 26);
    }
    // The reader takes the sizes of its chunks from a generator of its own.
    auto reader = std::async(std::launch::async, [&, gen = std::mt19937(seed * 31)]() mutable {
      for (size_t at = 0; at < sent.size();) {
        size_t size = std::min(sent.size() - at, std::uniform_int_distribution<size_t>(1, kChunk)(gen));
        if (!r.enqueue(0, std::string_view(sent).substr(at, size))) return false;
        at += size;
      }
      r.finish();
      return true;
    });
    auto writer = std::async(std::launch::async, [&] { return r.writeSocket(); });
    std::string got;
    size_t acked = 0;
    while (got.size() < sent.size()) {
      std::string f;
      {
        std::unique_lock lock(mu);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !frames.empty(); })) << "seed " << seed;
        f = std::move(frames.front());
        frames.pop_front();
      }
      ASSERT_FALSE(f.empty()) << "seed " << seed;
      got += f;
      ASSERT_LE(got.size() - acked, kWindow + kChunk) << "seed " << seed;
      // The frame is acknowledged in pieces, each let through before the next is counted.
      for (size_t left = f.size(); left > 0;) {
        size_t step = std::min(left, std::uniform_int_distribution<size_t>(1, 6000)(rng));
        acked += step;
        left -= step;
        r.acknowledge(std::int64_t(step));
      }
    }
    EXPECT_TRUE(reader.get()) << "seed " << seed;
    EXPECT_TRUE(writer.get()) << "seed " << seed;
    ASSERT_EQ(got.size(), sent.size()) << "seed " << seed;
    EXPECT_TRUE(got == sent) << "seed " << seed;
    EXPECT_TRUE(frames.empty()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace korvel::termview::detail
