// The file session against real parts: the sshd fixture as the team's hosts, the in-process fake
// Trelmar over HTTP with scripted login replies, sshd's own log for logins, and the kernel's table
// of TCP connections for the connections still open to sshd (this sshd logs no disconnects of
// clients that close without a goodbye).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/files/files.h"
#include "desktop/testing.h"
#include "sshsess/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using testing::waitUntil;
using Clock = std::chrono::steady_clock;

// sshd's log as it grows: each line with the moment this watcher first read it. It wakes on the
// file's changes (inotify), so waiting for a line costs no fixed sleep.
class sshdLog {
 public:
  struct line {
    std::string text;
    Clock::time_point seen;
  };

  explicit sshdLog(fs::path path) : path_(std::move(path)) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(inotify_add_watch(fd_, path_.c_str(), IN_MODIFY), 0) << path_;
  }
  ~sshdLog() { close(fd_); }

  // Waits until pred holds of the lines read so far; false after 30 s.
  template <typename P>
  bool WaitFor(P pred) {
    const auto end = Clock::now() + 30s;
    for (;;) {
      readNew();
      if (pred()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) == 1) {
        char buf[4096];
        while (read(fd_, buf, sizeof buf) > 0) {
        }
      }
    }
  }
  // The lines holding `what`.
  std::vector<line> With(std::string_view what) {
    readNew();
    std::vector<line> out;
    for (const line& l : lines_) {
      if (l.text.find(what) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  size_t Count(std::string_view what) { return With(what).size(); }
  // Everything read so far, for a failure's message.
  std::string Text() {
    readNew();
    std::string out;
    for (const line& l : lines_) out += l.text + "\n";
    return out;
  }

 private:
  void readNew() {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(std::streamoff(offset_));
    std::string chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto now = Clock::now();
    size_t start = 0;
    for (size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines_.push_back({chunk.substr(start, nl - start), now});
    }
    offset_ += start;  // a line still being written is read again whole next time
  }

  fs::path path_;
  int fd_ = -1;
  size_t offset_ = 0;
  std::vector<line> lines_;
};

constexpr std::string_view kLogin = "Accepted password for ";

// The established TCP connections to 127.0.0.1:port, as /proc/net/tcp lists their client ends.
size_t connectionsTo(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);  // the column titles
  size_t n = 0;
  char remote[64], state[8];
  while (std::getline(f, line)) {
    if (std::sscanf(line.c_str(), "%*s %*s %63s %7s", remote, state) != 2) continue;
    unsigned addr = 0, rport = 0;
    if (std::sscanf(remote, "%X:%X", &addr, &rport) == 2 && addr == 0x0100007F && int(rport) == port &&
        std::string_view(state) == "01") {
      n++;
    }
  }
  return n;
}

// Waits until n connections to sshd are open; false after 120 s. A close makes no redraw, so the
// table is read again every few milliseconds.
bool waitConnections(int port, size_t n) {
  for (const auto end = Clock::now() + 120s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
    if (connectionsTo(port) == n) return true;
  }
  return connectionsTo(port) == n;
}

class FileSessionTest : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nlohmann::json data = {
        {"users", {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 7}}}},
        {"teams", {{{"id", 7}, {"name", "运维组"}, {"owner", "owner@x"}, {"terms", {host(3, "web"), host(4, "")}}}}},
    };
    store_ = trelmar::Store::Load(data).value();
    srv_ = std::make_unique<trelmar::Server>();
    store_->Mount(*srv_);
    app_ = testing::appFor(srv_->URL(), &win_);
    app_->enter(app_->client->Login(app_->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().terms->size() == 2; }));
    log_.emplace(sshd_->Dir() / "sshd.log");
    srv_->ClearRequests();
  }
  void TearDown() override {
    app_.reset();
    srv_.reset();
    log_.reset();
    sshsess::testing::SshdTest::TearDown();
  }

  nlohmann::json host(uint64_t id, std::string mark) const {
    return {{"id", id},           {"mark", mark},           {"ip", "127.0.0.1"}, {"port", sshd_->Port()},
            {"user", sshd_->User()}, {"password", sshd_->Password()}};
  }
  // A credential reply as the service sends it.
  trelmar::Reply credential(std::string password) const {
    return trelmar::Reply::Text(
        200, service::Encode(service::Credential{"127.0.0.1", sshd_->Port(), sshd_->User(), std::move(password)}).dump(),
        "application/json");
  }
  static std::string credentialPath(uint64_t host) { return "/teams/7/terms/" + std::to_string(host) + "/credential"; }
  // Waits until a request for the path arrived at the fake service.
  bool waitRequestTo(const std::string& path) {
    for (size_t seen = 0;; seen++) {
      if (!srv_->WaitRequests(seen + 1, 30s)) return false;
      const auto log = srv_->Requests();
      if (std::ranges::any_of(log, [&](const trelmar::Request& r) { return r.path == path; })) return true;
      seen = log.size() - 1;
    }
  }

  // Opens host 3 on this task and waits for its first listing.
  void openListed(uint64_t host = 3) {
    app_->openFiles(host);
    snap s = app_->snapshot();
    ASSERT_TRUE(s.fileOn && !s.fileLoading && s.fileErr.empty()) << s.fileErr;
  }
  bool listedOK() {
    snap s = app_->snapshot();
    return s.fileOn && !s.fileLoading && s.fileErr.empty() && !s.fileDetail.empty();
  }

  // A folder of the user's home with the given entries (names ending in "/" are folders).
  fs::path makeFolder(const std::string& name, const std::vector<std::string>& entries) {
    const fs::path dir = sshd_->Home() / name;
    fs::create_directories(dir);
    for (const std::string& e : entries) {
      if (e.ends_with('/')) {
        fs::create_directories(dir / e);
      } else {
        std::ofstream(dir / e) << e;
      }
    }
    sshd_->ChownHome();
    return dir;
  }

  std::unique_ptr<trelmar::Store> store_;
  std::unique_ptr<trelmar::Server> srv_;
  testing::fakeWindow win_;
  std::unique_ptr<App> app_;
  std::optional<sshdLog> log_;
};

std::vector<std::string> entryNames(const snap& s) {
  std::vector<std::string> out;
  for (const fileItem& e : *s.fileEntries) out.push_back(e.Name);
  return out;
}

TEST_F(FileSessionTest, OpensListsTheRootAndChangesFolder) {
  const fs::path dir = makeFolder("t", {"b/", "A/", "A.txt", "a.txt", "B.txt", ".bashrc"});
  app_->resetFileUI();
  app_->go([this] { app_->openFiles(3); });
  ASSERT_TRUE(waitUntil(win_, [&] { return listedOK(); }));
  snap s = app_->snapshot();
  EXPECT_EQ(s.page, pageFiles);
  EXPECT_EQ(s.fileTitle, "web");
  EXPECT_EQ(s.fileDetail, sshd_->User() + "@127.0.0.1");  // never the port
  EXPECT_EQ(s.filePath, "/");
  const auto root = entryNames(s);
  EXPECT_NE(std::ranges::find(root, "etc"), root.end());
  EXPECT_EQ(std::ranges::find(root, "."), root.end());
  EXPECT_EQ(std::ranges::find(root, ".."), root.end());

  const int64_t seq = s.fileSeq;
  app_->openFilePath(sshd_->Home().string() + "//t/./");
  s = app_->snapshot();
  EXPECT_EQ(s.filePath, dir.string());
  EXPECT_EQ(s.fileSeq, seq + 1);
  EXPECT_EQ(entryNames(s), (std::vector<std::string>{"A", "b", ".bashrc", "A.txt", "a.txt", "B.txt"}));
  EXPECT_TRUE((*s.fileEntries)[0].Dir);
  EXPECT_EQ(s.banner, "");
}

TEST_F(FileSessionTest, AHostWithoutMarkIsUntitledUntilTheDial) {
  // The login is held a little, so that the connecting state is there to be seen.
  srv_->Script("GET", credentialPath(4), credential(sshd_->Password()).After(300ms));
  app_->go([this] { app_->openFiles(4); });
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().fileOn; }));
  {
    std::lock_guard lock(app_->mu);
    if (!app_->fileConn) {
      EXPECT_EQ(app_->fileTitle, "");
    }
  }
  ASSERT_TRUE(waitUntil(win_, [&] { return listedOK(); }));
  EXPECT_EQ(app_->snapshot().fileTitle, "127.0.0.1");
}

TEST_F(FileSessionTest, OpenAndListingFailuresStayOnThePage) {
  struct row {
    std::function<void()> arrange;
    std::string want;
    bool prefix = false;
  };
  const row rows[] = {
      {[&] { srv_->Script("GET", credentialPath(3), trelmar::Reply::Error(403, "没有登录这台主机的权限")); },
       "没有登录这台主机的权限"},
      {[&] { srv_->Script("GET", credentialPath(3), credential("wrong-password")); }, "SSH 登录失败: ", true},
      {[&] { srv_.reset(); }, "无法连接服务器"},
  };
  for (const row& r : rows) {
    r.arrange();
    app_->openFiles(3);
    const snap s = app_->snapshot();
    EXPECT_TRUE(s.fileOn);
    EXPECT_FALSE(s.fileLoading);
    if (r.prefix) {
      EXPECT_TRUE(s.fileErr.starts_with(r.want)) << s.fileErr;
    } else {
      EXPECT_EQ(s.fileErr, r.want);
    }
    EXPECT_TRUE(s.fileEntries->empty());
    EXPECT_EQ(s.banner, "");
  }
}

// A host whose server offers no SFTP: the page says so in its message (shown with "重试"), and
// a retry asks again on the same connection.
class NoSftpFileSessionTest : public FileSessionTest {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.sftp = ""}; }
};

TEST_F(NoSftpFileSessionTest, ThePageSaysTheServerHasNoSftp) {
  app_->openFiles(3);
  snap s = app_->snapshot();
  EXPECT_EQ(s.fileErr, "服务器未提供 SFTP 服务: 子系统请求被拒绝");
  EXPECT_TRUE(s.fileEntries->empty());
  EXPECT_FALSE(s.fileLoading);
  // What "重试" does on a live connection, on this task.
  app_->reloadFiles();
  s = app_->snapshot();
  EXPECT_FALSE(s.fileLoading);
  EXPECT_EQ(s.fileErr, "服务器未提供 SFTP 服务: 子系统请求被拒绝");
}

TEST_F(FileSessionTest, RetryDialsAgainAfterADialFailureAndListsAgainAfterAListingFailure) {
  const fs::path locked = makeFolder("locked", {"inside.txt"});
  std::atomic<int> calls = 0;
  srv_->Handle("GET", credentialPath(3), [&](const trelmar::Request&) {
    return credential(calls++ == 0 ? "wrong-password" : sshd_->Password());
  });
  app_->openFiles(3);
  ASSERT_TRUE(app_->snapshot().fileErr.starts_with("SSH 登录失败: ")) << app_->snapshot().fileErr;
  EXPECT_EQ(log_->Count(kLogin), 0u);

  app_->retryFiles();
  ASSERT_TRUE(waitUntil(win_, [&] { return listedOK(); }));
  EXPECT_EQ(log_->Count(kLogin), 1u);

  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  app_->openFilePath(locked.string());
  snap s = app_->snapshot();
  EXPECT_FALSE(s.fileErr.empty());
  EXPECT_TRUE(s.fileEntries->empty());
  EXPECT_FALSE(s.fileLoading);
  EXPECT_EQ(s.banner, "");

  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
  const int64_t seq = s.fileSeq;
  app_->retryFiles();
  ASSERT_TRUE(waitUntil(win_, [&] {
    snap s = app_->snapshot();
    return s.fileSeq > seq && listedOK();
  }));
  EXPECT_EQ(entryNames(app_->snapshot()), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(log_->Count(kLogin), 1u);  // the same connection
  EXPECT_EQ(calls, 2);
}

TEST_F(FileSessionTest, AnOpenOvertakenWhileItsLoginIsHeldIsClosedOnItsDial) {
  srv_->Script("GET", credentialPath(3), credential(sshd_->Password()).After(2s));
  app_->go([this] { app_->openFiles(3); });
  ASSERT_TRUE(waitRequestTo(credentialPath(3)));  // A's login is on its way
  app_->go([this] { app_->openFiles(4); });
  ASSERT_TRUE(waitUntil(win_, [&] { return listedOK(); }));
  // A dials once its login arrives (a second login), and its result is dropped.
  ASSERT_TRUE(log_->WaitFor([&] { return log_->Count(kLogin) == 2; })) << log_->Text();

  const snap s = app_->snapshot();
  EXPECT_EQ(s.fileTitle, "127.0.0.1");
  EXPECT_TRUE(listedOK());
  {
    std::lock_guard lock(app_->mu);
    EXPECT_EQ(app_->fileHost, 4u);
  }
  // A's connection is closed as soon as it is made: only B's stays open.
  EXPECT_TRUE(waitConnections(sshd_->Port(), 1));
}

TEST_F(FileSessionTest, LeavingDuringALongListingKeepsThePageClosed) {
  const fs::path big = sshd_->Home() / "big";
  fs::create_directories(big);
  for (int i = 0; i < 100000; i++) {
    const int fd = open((big / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  openListed();
  std::thread listing([&] { app_->openFilePath(big.string()); });
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().filePath == big.string(); }));
  app_->closeFiles();
  listing.join();
  const snap s = app_->snapshot();
  EXPECT_FALSE(s.fileOn);
  EXPECT_FALSE(s.fileLoading);
  EXPECT_TRUE(s.fileEntries->empty());
  EXPECT_EQ(s.fileErr, "");
}

TEST_F(FileSessionTest, TheBusyGuard) {
  const auto t0 = Clock::now();
  app_->now = [t0] { return t0; };
  openListed();
  auto a = app_->beginFileAction();
  ASSERT_TRUE(a.ok && a.conn);
  EXPECT_FALSE(app_->beginFileAction().ok);  // one action at a time
  EXPECT_TRUE(app_->snapshot().fileBusy);

  app_->finishFileAction(a.gen, base::Fail("磁盘已满"), true);
  snap s = app_->snapshot();
  EXPECT_FALSE(s.fileBusy);
  EXPECT_EQ(s.banner, "磁盘已满");
  EXPECT_TRUE(s.bannerBad);
  EXPECT_EQ(s.toastUntil, t0 + kToastTime);

  // A success with the reload flag lists once more and leaves the standing banner.
  a = app_->beginFileAction();
  ASSERT_TRUE(a.ok);
  app_->finishFileAction(a.gen, base::Ok(), true);
  const snap after = app_->snapshot();
  EXPECT_EQ(after.fileSeq, s.fileSeq + 1);
  EXPECT_FALSE(after.fileBusy);
  EXPECT_FALSE(after.fileLoading);
  EXPECT_EQ(after.banner, "磁盘已满");

  // An action of the last session finishing under the next one changes nothing.
  auto old = app_->beginFileAction();
  ASSERT_TRUE(old.ok);
  app_->dismissError();
  openListed(4);
  ASSERT_TRUE(app_->beginFileAction().ok);
  s = app_->snapshot();
  app_->finishFileAction(old.gen, base::Fail("旧的失败"), true);
  app_->finishFileAction(old.gen, base::Ok(), true);
  const snap late = app_->snapshot();
  EXPECT_TRUE(late.fileBusy);
  EXPECT_EQ(late.banner, "");
  EXPECT_EQ(late.fileSeq, s.fileSeq);
}

TEST_F(FileSessionTest, ListingsFromManyTasksThenACloseUnderThem) {
  makeFolder("t", {"a.txt", "d/"});
  openListed();
  const int64_t seq = app_->snapshot().fileSeq;
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 8; t++) {
    tasks.emplace_back([this, t] {
      for (int i = 0; i < 200; i++) {
        if ((i + t) % 2 == 0) {
          app_->openFilePath(i % 3 == 0 ? "/" : (sshd_->Home() / "t").string());
        } else {
          app_->reloadFiles();
        }
      }
    });
  }
  // Well into the calls, with listings in flight, the user leaves the page. Each call lists over
  // SFTP, so 400 of them take as long as the machine's load makes them: waited for while they move.
  for (int64_t reached = seq; !waitUntil(win_, [&] { return app_->snapshot().fileSeq >= seq + 400; });) {
    const int64_t now = app_->snapshot().fileSeq;
    ASSERT_GT(now, reached) << "no listing ended for a whole wait";
    reached = now;
  }
  app_->closeFiles();
  tasks.clear();
  const snap s = app_->snapshot();
  EXPECT_FALSE(s.fileOn);
  EXPECT_FALSE(s.fileLoading);
  EXPECT_TRUE(s.fileEntries->empty());
  EXPECT_EQ(s.fileErr, "");
  EXPECT_EQ(log_->Count(kLogin), 1u);
  EXPECT_TRUE(waitConnections(sshd_->Port(), 0));
}

}  // namespace
}  // namespace korvel::desktop
