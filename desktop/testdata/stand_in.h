// The launch tests' side of the recording stand-in for the terminal window
// (testdata/record_term.cpp): a Unix socket whose path the children find in their environment
// (KORVEL_RECORD_SOCK), and each child's report read from it.
//
//   standInReports reports(tmpDir);
//   detail::termProgram() = KORVEL_RECORD_TERM;
//   ... open a window ...
//   auto r = reports.Next();                 // {"argv", "stdin", "fds", "out", "err", "pid"}
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::desktop::testing {

class standInReports {
 public:
  explicit standInReports(const std::filesystem::path& dir) : path_(dir / "stand-in.sock") {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    setenv("KORVEL_RECORD_SOCK", path_.c_str(), 1);
  }
  ~standInReports() {
    unsetenv("KORVEL_RECORD_SOCK");
    close(fd_);
  }
  standInReports(const standInReports&) = delete;
  standInReports& operator=(const standInReports&) = delete;

  // The next child's report; nothing when none came within the time.
  std::optional<nlohmann::json> Next(std::chrono::milliseconds within = std::chrono::seconds(30)) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(within.count())) != 1) return std::nullopt;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(c);
    return nlohmann::json::parse(text, nullptr, false);
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace korvel::desktop::testing
