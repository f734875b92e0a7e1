#include "sshsess/pipe.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace korvel::sshsess::detail {
namespace {

using namespace std::chrono_literals;

TEST(BoundedPipe, WritesRunAheadUpToTheLimitAndReadsTakeThemInOrder) {
  BoundedPipe p(8);
  // Both fit before the limit is reached: neither waits for a read.
  ASSERT_TRUE(p.Write("hello"));
  ASSERT_TRUE(p.Write("world!"));
  // Now 11 bytes are unread, above the limit: the next write waits until reads take the pipe
  // below it.
  auto third = std::async(std::launch::async, [&] { return bool(p.Write("?")); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  char buf[3];
  std::string got;
  std::vector<size_t> sizes;
  auto take = [&] {
    auto n = p.Read(buf);
    ASSERT_TRUE(n);
    sizes.push_back(*n);
    got.append(buf, *n);
  };
  take();  // 8 unread: still at the limit
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  take();  // 5 unread
  EXPECT_TRUE(third.get());
  p.CloseWrite();
  for (;;) {
    auto n = p.Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    sizes.push_back(*n);
    got.append(buf, *n);
  }
  // Reads cross the writes' bounds, never more than the buffer.
  EXPECT_EQ(got, "helloworld!?");
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 3, 3}));
}

// Any sizes of writes and reads: the reader gets the writer's bytes exactly, in order.
TEST(BoundedPipe, CarriesAnyStreamWhole) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 20; ++round) {
    const size_t limit = 1 + rng() % 64;
    std::string sent;
    for (size_t n = 1 + rng() % 20000; sent.size() < n;) sent += char(rng());
    std::vector<size_t> writes, reads;
    for (size_t at = 0; at < sent.size();) {
      writes.push_back(std::min(sent.size() - at, size_t(rng() % (3 * limit + 1))));
      at += writes.back();
    }
    for (int i = 0; i < 500; ++i) reads.push_back(1 + rng() % (2 * limit));
    BoundedPipe p(limit);
    std::jthread writer([&] {
      size_t at = 0;
      for (size_t n : writes) {
        EXPECT_TRUE(p.Write(std::string_view(sent).substr(at, n)));
        at += n;
      }
      p.CloseWrite();
    });
    std::string got;
    std::vector<char> buf(2 * limit);
    for (size_t i = 0;; ++i) {
      auto n = p.Read(std::span(buf.data(), reads[i % reads.size()]));
      ASSERT_TRUE(n);
      if (*n == 0) break;
      got.append(buf.data(), *n);
    }
    ASSERT_EQ(got, sent) << "round " << round << ", limit " << limit;
  }
}

TEST(BoundedPipe, CloseEndsPendingReadsAndFailsWaitingWrites) {
  BoundedPipe p(4);
  std::jthread reader([&] {
    char buf[4];
    auto n = p.Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
  });
  std::this_thread::yield();
  p.CloseWrite();
  reader.join();

  // What was written before the close is still read; a write that waited for room fails.
  BoundedPipe q(4);
  ASSERT_TRUE(q.Write("kept"));
  std::jthread writer([&] { EXPECT_FALSE(q.Write("nobody reads this")); });
  q.CloseWrite();
  writer.join();
  EXPECT_FALSE(q.Write("x"));
  char buf[8];
  EXPECT_EQ(q.Read(buf).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "kept");
  EXPECT_EQ(q.Read(buf).value(), 0u);
}

}  // namespace
}  // namespace korvel::sshsess::detail
