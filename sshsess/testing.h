// Test helpers of the SSH layer: an sshd fixture per test with a private known-hosts folder,
// and a reader that collects a shell's output on a task of its own.
//
//   class MyTest : public sshsess::testing::SshdTest {};
//   TEST_F(MyTest, Lists) { auto conn = Dial(); ... }
//   class FilesTest : public sshsess::testing::ConnTest {};  // one connection, conn_, per test
//   TEST_F(FilesTest, Lists) { auto entries = conn_.ReadDir(""); ... }
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sshsess/conn.h"
#include "sshsess/replace.h"
#include "tests/fixtures/sshd/sshd.h"

namespace korvel::sshsess::testing {

// The whole content of a local file.
inline std::string readLocal(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes a local file, making its folders.
inline void writeLocal(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
}

// n reproducible pseudo-random bytes.
inline std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// The hidden replacement temporaries left in a folder, by name.
std::vector<std::string> tempsIn(const std::filesystem::path& dir);

// The process ids of the user's external SFTP servers (one per SFTP channel).
std::vector<pid_t> sftpServers(const std::string& user);

// A small tmpfs (a full disk for a test) mounted at `at`, a made folder, until the guard goes;
// Mounted() is false where the test may not mount one, with the reason in Why().
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path at, const char* options) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted_) why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Sends `sig` to every process of the fixture user: its sshd session, which serves SFTP.
inline int signalUser(const std::string& user, int sig) {
  int n = 0;
  const passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) return 0;
  const std::string uid = std::to_string(pw->pw_uid);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The real user from the status file: sshd's own processes are not dumpable, so their
    // /proc folders belong to root whoever runs them.
    std::ifstream status(e.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Uid:\t" + uid + "\t") && kill(std::stoi(pid), sig) == 0) n++;
    }
  }
  return n;
}

// A process of the fixture's user and its parent.
struct userProc {
  pid_t pid = 0;
  pid_t ppid = 0;
};

inline std::vector<userProc> userProcs(const std::string& user) {
  std::vector<userProc> out;
  const passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) return out;
  const std::string uid = "Uid:\t" + std::to_string(pw->pw_uid) + "\t";
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    userProc p{pid_t(std::stol(name)), 0};
    bool mine = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(uid)) mine = true;
      if (line.starts_with("PPid:\t")) p.ppid = pid_t(std::stol(line.substr(6)));
      if (line.starts_with("State:\tZ")) mine = false;
    }
    if (mine) out.push_back(p);
  }
  return out;
}

// The user's side of the connection (sshd's process for it, whose parent is sshd's own), and
// the SFTP processes it started for channels (their parent is that process).
inline std::vector<pid_t> connectionProcs(const std::string& user, bool sftp) {
  const auto procs = userProcs(user);
  std::vector<pid_t> out;
  for (const userProc& p : procs) {
    const bool childOfUser = std::any_of(procs.begin(), procs.end(), [&](const userProc& q) { return q.pid == p.ppid; });
    if (childOfUser == sftp) out.push_back(p.pid);
  }
  return out;
}

class SshdTest : public ::testing::Test {
 protected:
  // The server a test class runs against; OpenSSH with internal SFTP unless overridden.
  virtual tests::SshdOptions ServerOptions() const { return {}; }

  void SetUp() override {
    if (!tests::SshdFixture::Available()) GTEST_SKIP() << "needs root and OpenSSH's sshd";
    const tests::SshdOptions options = ServerOptions();
    if (!tests::SshdFixture::Available(options.server)) GTEST_SKIP() << tests::SshdFixture::Needs(options.server);
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-sshtest-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_ / "state").c_str(), 1);
    sshd_ = std::make_unique<tests::SshdFixture>(options);
  }
  void TearDown() override {
    sshd_.reset();
    std::error_code ec;
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_, ec);
  }

  Conn Dial() {
    auto c = sshsess::Dial("127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password());
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Message());
    return c ? *c : Conn();
  }
  std::filesystem::path KnownHosts() const { return tmp_ / "config" / "korvel" / "known_hosts"; }

  std::filesystem::path tmp_;  // private scratch folder (local side of transfers)
  std::unique_ptr<tests::SshdFixture> sshd_;
};

// An SshdTest with one connection, dialled before each test and closed after it.
class ConnTest : public SshdTest {
 protected:
  void SetUp() override {
    SshdTest::SetUp();
    if (IsSkipped()) return;
    conn_ = Dial();
  }
  void TearDown() override {
    (void)conn_.Close();
    SshdTest::TearDown();
  }
  Conn conn_;
};

// Reads a shell until its end on a task of its own; tests wait for text to appear.
class ShellReader {
 public:
  explicit ShellReader(Shell shell)
      : shell_(shell), task_([this] {
          char buf[4096];
          for (;;) {
            auto n = shell_.Read(buf);
            std::lock_guard g(mu_);
            if (!n || *n == 0) {
              ended_ = true;
              endedAt_ = std::chrono::steady_clock::now();
              cv_.notify_all();
              return;
            }
            out_.append(buf, *n);
            cv_.notify_all();
          }
        }) {}
  ~ShellReader() { (void)shell_.Close(); }

  // Waits until the output holds `text` after position `from`; returns the position after it.
  size_t WaitFor(const std::string& text, size_t from = 0, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    size_t at = std::string::npos;
    cv_.wait_for(lk, limit, [&] { return (at = out_.find(text, from)) != std::string::npos || ended_; });
    if (at == std::string::npos) at = out_.find(text, from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "shell output lacks " << text << ":\n" << out_;
      return out_.size();
    }
    return at + text.size();
  }
  // Waits until the output holds at least `size` bytes; false when the shell ended short.
  bool WaitSize(size_t size, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return out_.size() >= size || ended_; });
    return out_.size() >= size;
  }
  bool WaitEnd(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return ended_; });
  }
  std::chrono::steady_clock::time_point EndedAt() {
    std::lock_guard g(mu_);
    return endedAt_;
  }
  std::string Output() {
    std::lock_guard g(mu_);
    return out_;
  }
  Shell& shell() { return shell_; }

 private:
  Shell shell_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
  std::chrono::steady_clock::time_point endedAt_;
  std::jthread task_;
};

// Waits up to a minute for `pred`, checking it every few milliseconds: for a state of the
// server's, or of a task's, that reports nothing a test could wait on.
template <typename P>
bool eventually(P pred) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1); !pred();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A 64 MiB write on a task of its own, long enough to be caught by a fault under way.
class BigWrite {
 public:
  BigWrite(Conn& c, uint64_t seed)
      : body_(randomBytes(64 << 20, seed)), task_([this, &c] {
          base::Status st = c.WriteFile("big.bin", std::string_view(body_));
          text_ = st ? "" : st.error().Message();
          done_ = true;
        }) {}
  // Waits until `seen` holds (a state of the server's) or the write ended; false for the latter.
  template <typename P>
  bool WaitUntil(P seen) {
    (void)eventually([&] { return done_ || seen(); });
    EXPECT_FALSE(done_.load()) << "the write ended before the state it waits for";
    return !done_;
  }
  // The write's error text once it ended, "" for a success.
  std::string Text() {
    if (task_.joinable()) task_.join();
    return text_;
  }

 private:
  std::string body_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::jthread task_;
};

// Many operations at once on one connection, as the file page runs them: a folder upload of
// many small files (each over an existing one, twice) while three other tasks make, list and
// remove folders, each on channels of their own. Every failure is reported, the first few with
// their text; the connection stays open and every file arrives whole. `local` is a scratch
// folder of the test's; `chownHome` hands what the test wrote in the home to the user.
inline void manyOperationsAtOnce(Conn& conn, const std::filesystem::path& home, const std::filesystem::path& local,
                                 const std::function<void()>& chownHome) {
  constexpr int kFiles = 120;
  std::vector<UploadJob> jobs{{"", "up", true}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    writeLocal(local / rel, randomBytes(size_t(100 + i * 37), uint64_t(i)));
    writeLocal(home / "up" / rel, "old");  // uploads replace these
    jobs.push_back({(local / rel).string(), "up/" + rel, false});
  }
  writeLocal(home / "list" / "a.txt", "a");
  chownHome();

  std::atomic<int> failed{0};
  std::atomic<bool> uploading{true};
  const auto note = [&](const char* what, const base::Status& st) {
    if (!st && ++failed <= 5) ADD_FAILURE() << what << ": " << st.error().Message();
  };
  {
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 3; ++t) {
      tasks.emplace_back([&, t] {
        for (int i = 0; uploading.load() || i < 10; ++i) {
          const std::string dir = "d" + std::to_string(t) + "_" + std::to_string(i);
          note("mkdir", conn.Mkdir(dir));
          auto entries = conn.ReadDir("list");
          note("listing", entries ? base::Ok() : base::Status(base::Fail(entries.error())));
          note("removal", conn.RemoveAll(dir));
        }
      });
    }
    for (int round = 0; round < 2; ++round) {
      const UploadResult r = conn.UploadAll(jobs, nullptr);
      EXPECT_EQ(r.Handled, int(jobs.size()));
      for (const auto& e : r.Errors) note("upload", e);
    }
    uploading = false;
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(conn.Closed());
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    ASSERT_TRUE(readLocal(home / "up" / rel) == readLocal(local / rel)) << rel;
  }
  EXPECT_TRUE(tempsIn(home / "up").empty());
}

inline std::vector<std::string> tempsIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (detail::IsReplaceTemp(e.path().filename().string())) out.push_back(e.path().filename().string());
  }
  return out;
}

inline std::vector<pid_t> sftpServers(const std::string& user) {
  std::vector<pid_t> out;
  const passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) return out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = readLocal(e.path() / "cmdline");
    if (!cmd.starts_with("/usr/lib/openssh/sftp-server")) continue;
    struct stat st {};
    if (stat(e.path().c_str(), &st) == 0 && st.st_uid == pw->pw_uid) out.push_back(pid_t(std::stoi(pid)));
  }
  return out;
}

}  // namespace korvel::sshsess::testing
