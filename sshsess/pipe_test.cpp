#include "sshsess/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvel::sshsess::detail {
namespace {

TEST(SyncPipe, ReadsTakeOneWriteAtATimeAndWritesWaitForThem) {
  SyncPipe p;
  std::atomic<int> written{0};
  std::jthread w([&] {
    EXPECT_TRUE(p.Write("hello"));
    written = 1;
    EXPECT_TRUE(p.Write("world!"));
    written = 2;
    p.CloseWrite();
  });
  char buf[3];
  std::string got;
  std::vector<size_t> sizes;
  for (;;) {
    auto n = p.Read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    sizes.push_back(*n);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "helloworld!");
  // Never more than the buffer, never across two writes.
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 2, 3, 3}));
  EXPECT_EQ(written.load(), 2);
}

TEST(SyncPipe, CloseEndsPendingReadsAndFailsPendingWrites) {
  SyncPipe p;
  std::jthread reader([&] {
    char buf[4];
    auto n = p.Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
  });
  std::this_thread::yield();
  p.CloseWrite();
  reader.join();

  SyncPipe q;
  std::jthread writer([&] { EXPECT_FALSE(q.Write("nobody reads this")); });
  q.CloseWrite();
  writer.join();
  EXPECT_FALSE(q.Write("x"));
  char buf[4];
  EXPECT_EQ(q.Read(buf).value(), 0u);
}

}  // namespace
}  // namespace korvel::sshsess::detail
