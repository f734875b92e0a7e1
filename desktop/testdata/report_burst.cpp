// A stand-in desktop for the tests of the report queue across the program's end: it signs the
// account in, types a burst of commands at once, waits until the queue is idle, prints "idle"
// with the burst's time and ends as the desktop ends (End). SIGTERM ends it the same way at any moment; SIGKILL is
// the test's other way.
//
//   report_burst URL FOLDER ACCOUNT COUNT
// with KORVEL_TEST_TOKEN (the account's token), KORVEL_TEST_USER (its user ID) and
// KORVEL_TEST_READS=1 when it may read the audit. The commands are "burst-1" ... in that order,
// started one millisecond apart from a fixed instant.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/reports.h"

int main(int argc, char** argv) {
  namespace desktop = korvel::desktop;
  if (argc != 5) return 2;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const std::string url = argv[1], folder = argv[2], account = argv[3];
  const int count = std::atoi(argv[4]);
  const std::string token = std::getenv("KORVEL_TEST_TOKEN") ? std::getenv("KORVEL_TEST_TOKEN") : "";
  const uint64_t user = std::getenv("KORVEL_TEST_USER") ? std::strtoull(std::getenv("KORVEL_TEST_USER"), nullptr, 10) : 0;
  const bool reads = std::getenv("KORVEL_TEST_READS") && std::string(std::getenv("KORVEL_TEST_READS")) == "1";
  auto c = korvel::client::New(url);
  if (!c) return 2;

  std::mutex mu;
  std::condition_variable cv;
  desktop::reportQueue q({
      .Client = std::make_shared<const korvel::client::Client>(std::move(*c)),
      .ServiceURL = url,
      .Folder = folder,
      .Account = [&](const std::string& who, uint64_t) {
        return who == account ? desktop::reportAccount{.Token = token, .UserID = user, .ReadsAudit = reads}
                              : desktop::reportAccount{};
      },
  });
  q.SetDeadline(std::chrono::seconds(5));
  q.SetPauses({std::chrono::milliseconds(20)});
  q.Watch([&](const std::string&) { cv.notify_all(); });
  std::thread([&] {
    int sig = 0;
    sigwait(&set, &sig);
    q.End();
    std::fflush(nullptr);
    _exit(0);
  }).detach();

  q.SignedIn(account);
  const auto began = std::chrono::steady_clock::now();
  const auto t0 = std::chrono::sys_seconds(std::chrono::seconds(1741312800));
  for (int i = 1; i <= count; i++) {
    q.Command(account, 7, 3,
              {.Text = "burst-" + std::to_string(i), .At = t0 + std::chrono::milliseconds(i), .Seq = uint64_t(i)});
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return q.State().idle(); });
  }
  // The burst's time from its first command to the last one's answer, for a measurement by hand.
  std::printf("idle %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - began)
                                                          .count()));
  q.End();
  std::fflush(nullptr);
  _exit(0);
}
