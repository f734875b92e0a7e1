// OpenSSH's own sftp client in batch mode against the sshd fixture, the peer the file page's
// benchmarks are held against.
//
//   korvel::bench::SftpBatch sftp(*sshd);           // authorizes a key of its own
//   auto took = sftp.Run({"put a.bin up/a.bin"});    // wall time, login included
//   auto net = sftp.RunPastLogin({"ls -1 n20000"});  // less a run of one "pwd" (its login)
//
// Output goes to /dev/null; a failed batch aborts the benchmark, since its time would mean
// nothing.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/fixtures/sshd/sshd.h"

extern char** environ;

namespace korvel::bench {

class SftpBatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SftpBatch(tests::SshdFixture& sshd) : sshd_(sshd), key_(sshd.AuthorizeNewKey()) {}

  // Runs `sftp -b` on a batch of these lines; the wall time.
  Clock::duration Run(const std::vector<std::string>& lines) const {
    const std::filesystem::path batch = sshd_.Dir() / "batch.txt";
    {
      std::ofstream out(batch, std::ios::trunc);
      for (const auto& l : lines) out << l << "\n";
    }
    std::vector<std::string> args{"/usr/bin/sftp", "-q", "-F", "/dev/null", "-i", key_.string(), "-P",
                                  std::to_string(sshd_.Port()), "-o", "StrictHostKeyChecking=no", "-o",
                                  "UserKnownHostsFile=/dev/null", "-b", batch.string(), sshd_.User() + "@127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    const auto took = Clock::now() - start;
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fmt::print(stderr, "sftp failed on: {}{}\n", lines.empty() ? "" : lines.front(), lines.size() > 1 ? " …" : "");
      std::abort();
    }
    return took;
  }

  // The batch's time less that of a batch of one "pwd" run right after it: the work without
  // the login.
  Clock::duration RunPastLogin(const std::vector<std::string>& lines) const {
    const auto full = Run(lines);
    return full - Run({"pwd"});
  }

  // The same in seconds, for State::SetIterationTime.
  double SecondsPastLogin(const std::vector<std::string>& lines) const {
    return std::chrono::duration<double>(RunPastLogin(lines)).count();
  }

 private:
  tests::SshdFixture& sshd_;
  std::filesystem::path key_;
};

}  // namespace korvel::bench
