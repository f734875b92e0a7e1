// The file services on their own, with no App around them: the session's dial, listings, the
// editor's reads and writes and the closing of the connections it lets go, and the transfers
// with their records, against the sshd fixture. The login and the live-connection rule are
// small stand-ins here, so that each test shows which connection an operation ran on.
#include "desktop/files/service.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sshsess/testing.h"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sshsess::testing::eventually;
using sshsess::testing::readLocal;
using sshsess::testing::writeLocal;

class FileServiceTest : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* skel : {".bash_logout", ".profile", ".bashrc"}) fs::remove(home() / skel);
    local_ = tmp_ / "local";
    fs::create_directories(local_);
  }

  fs::path home() const { return sshd_->Home(); }
  std::string remote(const std::string& rel) const { return (home() / rel).string(); }
  void put(const std::string& rel, std::string_view data) {
    writeLocal(home() / rel, data);
    sshd_->ChownHome();
  }
  hostLogin login() const {
    return {.IP = "127.0.0.1", .Port = sshd_->Port(), .User = sshd_->User(), .Password = sshd_->Password()};
  }
  fileSessionDeps deps() {
    return {.Login = [this](const hostKey& k) -> base::Result<hostLogin> {
      logins++;
      if (k.host != 3) return base::Fail("无权访问该主机");
      return login();
    }};
  }
  std::shared_ptr<sshsess::Conn> dial(fileSession& s) {
    auto d = s.Connect({.token = "t", .team = 7, .host = 3});
    EXPECT_TRUE(d) << (d ? "" : d.error().Message());
    return d ? d->conn : std::make_shared<sshsess::Conn>();
  }
  // The App's rule in small: the connection while it is up, else a new dial (counted).
  liveFn liveOn(fileSession& s) {
    return [this, &s](const std::shared_ptr<sshsess::Conn>& c) -> base::Result<std::shared_ptr<sshsess::Conn>> {
      if (!c->Closed()) return c;
      redials++;
      return dial(s);
    };
  }

  std::atomic<int> logins = 0, redials = 0;
  fs::path local_;
};

TEST_F(FileServiceTest, ConnectAsksTheLoginThenDialsAndListsFoldersFirst) {
  fileSession s(deps());
  auto d = s.Connect({.token = "t", .team = 7, .host = 3});
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->ip, "127.0.0.1");
  EXPECT_EQ(d->user, sshd_->User());
  EXPECT_EQ(logins, 1);

  put("b.txt", "b");
  put("a.txt", "a");
  fs::create_directories(home() / "z");
  sshd_->ChownHome();
  auto items = fileSession::List(*d->conn, home().string());
  ASSERT_TRUE(items) << items.error().Message();
  std::vector<std::string> names;
  for (const fileItem& it : *items) names.push_back(it.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a.txt", "b.txt"}));
  EXPECT_FALSE(fileSession::List(*d->conn, remote("none")));
}

TEST_F(FileServiceTest, ConnectFailsWithTheLoginsOrTheDialsError) {
  struct tc {
    const char* name;
    uint64_t host;
    int64_t port;  // 0: the fixture's
  };
  for (const tc& c : {tc{"login refused", 4, 0}, tc{"port past the range", 3, 65536 + int64_t(sshd_->Port())},
                      tc{"negative port", 3, -1}}) {
    SCOPED_TRACE(c.name);
    fileSession s({.Login = [&](const hostKey& k) -> base::Result<hostLogin> {
      if (k.host != 3) return base::Fail("无权访问该主机");
      hostLogin l = login();
      if (c.port) l.Port = c.port;
      return l;
    }});
    auto d = s.Connect({.token = "t", .team = 7, .host = c.host});
    ASSERT_FALSE(d);
    if (c.host != 3) {
      EXPECT_EQ(d.error().Message(), "无权访问该主机");
    }
  }
}

TEST_F(FileServiceTest, TheEditorReadsOnlyTextAndSavesOnlyOverWhatItRead) {
  fileSession s(deps());
  auto conn = dial(s);
  put("notes.txt", "一行\n");
  put("bin.dat", std::string("a\0b", 3));
  put("app.log", std::string("a\0b", 3));
  put("big.txt", std::string(size_t(kEditLimit) + 1, 'x'));

  editorRead r = fileSession::ReadText(*conn, remote("notes.txt"));
  ASSERT_TRUE(r.body) << r.body.error().Message();
  EXPECT_EQ(*r.body, "一行\n");
  ASSERT_TRUE(r.stamp);
  EXPECT_EQ(r.stamp->size, 7);
  editorRead bin = fileSession::ReadText(*conn, remote("bin.dat"));
  ASSERT_FALSE(bin.body);
  EXPECT_EQ(bin.body.error().Message(), "该文件不是文本");
  EXPECT_TRUE(bin.stamp);
  editorRead log = fileSession::ReadText(*conn, remote("app.log"));
  ASSERT_TRUE(log.body);
  EXPECT_EQ(*log.body, std::string("a\0b", 3));
  editorRead big = fileSession::ReadText(*conn, remote("big.txt"));
  EXPECT_FALSE(big.body);
  EXPECT_FALSE(big.stamp);

  // A save over the stamp read writes and gives the new stamp; one over a stale stamp, or
  // over a file gone, writes nothing.
  editorWrite w = fileSession::WriteText(liveOn(s), conn, remote("notes.txt"), "两行\n\n", r.stamp);
  ASSERT_TRUE(w.st) << w.st.error().Message();
  EXPECT_FALSE(w.changed);
  ASSERT_TRUE(w.written);
  EXPECT_EQ(w.written->size, 8);
  EXPECT_EQ(readLocal(home() / "notes.txt"), "两行\n\n");
  editorWrite stale = fileSession::WriteText(liveOn(s), conn, remote("notes.txt"), "x", r.stamp);
  EXPECT_TRUE(stale.st);
  EXPECT_TRUE(stale.changed);
  EXPECT_EQ(readLocal(home() / "notes.txt"), "两行\n\n");
  fs::remove(home() / "notes.txt");
  editorWrite gone = fileSession::WriteText(liveOn(s), conn, remote("notes.txt"), "x", w.written);
  EXPECT_TRUE(gone.st);
  EXPECT_TRUE(gone.changed);
  EXPECT_FALSE(fs::exists(home() / "notes.txt"));
  // With no stamp known it writes without comparing.
  editorWrite blind = fileSession::WriteText(liveOn(s), conn, remote("notes.txt"), "x", std::nullopt);
  EXPECT_TRUE(blind.st);
  EXPECT_EQ(readLocal(home() / "notes.txt"), "x");
  EXPECT_EQ(redials, 0);
}

// A connection that looks up but fails before sending (it was closed under the caller) is
// replaced once, and the operation runs again on the new one; a second failure of that kind,
// or the live function's own error, ends it.
TEST_F(FileServiceTest, AnOperationThatFoundItsConnectionGoneRunsOnceMoreOnANewOne) {
  fileSession s(deps());
  auto dead = dial(s);
  ASSERT_TRUE(dead->Close());
  int asked = 0;
  const liveFn once = [&](const std::shared_ptr<sshsess::Conn>& c) -> base::Result<std::shared_ptr<sshsess::Conn>> {
    // The first time the caller's connection as it is: its death is found only by the call.
    if (asked++ == 0) return c;
    return dial(s);
  };
  std::vector<const sshsess::Conn*> ran;
  base::Status st = fileSession::OnLive(once, dead, [&](sshsess::Conn& c) {
    ran.push_back(&c);
    return c.Mkdir(remote("made"));
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], dead.get());
  EXPECT_NE(ran[1], dead.get());
  EXPECT_TRUE(fs::is_directory(home() / "made"));

  // A batch the same way: all of it again on the new connection.
  asked = 0;
  put("one", "1");
  put("two", "2");
  sshsess::EachResult r = fileSession::EachOnLive(once, dead, [&](sshsess::Conn& c) {
    const std::vector<sshsess::RemoveItem> items = {{.Path = remote("one")}, {.Path = remote("two")}};
    return c.RemoveEach(items);
  });
  EXPECT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Done, 2);
  EXPECT_FALSE(fs::exists(home() / "one"));

  const liveFn refused = [](const std::shared_ptr<sshsess::Conn>&) -> base::Result<std::shared_ptr<sshsess::Conn>> {
    return base::Fail("连接已关闭");
  };
  int calls = 0;
  st = fileSession::OnLive(refused, dead, [&](sshsess::Conn&) {
    calls++;
    return base::Ok();
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "连接已关闭");
  EXPECT_EQ(calls, 0);
  // The editor's save too: found dead, dialled once, written.
  asked = 0;
  editorWrite w = fileSession::WriteText(once, dead, remote("saved.txt"), "kept", std::nullopt);
  EXPECT_TRUE(w.st) << w.st.error().Message();
  EXPECT_EQ(readLocal(home() / "saved.txt"), "kept");
}

// A retired connection waits for the holds on it, at most its settle time; End closes every
// one at once, and a retire after End closes on the caller's task.
TEST_F(FileServiceTest, ARetiredConnectionClosesOnceItsHoldsEnd) {
  auto d = deps();
  d.Settle = 1h;
  fileSession s(std::move(d));
  auto free = dial(s), held = dial(s);
  std::optional<connHold> h(s.Hold(held));
  EXPECT_EQ(s.Held(), 1u);
  s.Retire(free);
  s.Retire(held);
  ASSERT_TRUE(eventually([&] { return free->Closed(); }));
  EXPECT_EQ(s.Retiring(), 1u);
  EXPECT_FALSE(held->Closed());
  // A moved hold still holds; the last one's end lets it go.
  connHold moved = std::move(*h);
  h.reset();
  EXPECT_FALSE(held->Closed());
  EXPECT_EQ(s.Held(), 1u);
  moved = connHold();
  ASSERT_TRUE(eventually([&] { return held->Closed(); }));
  EXPECT_EQ(s.Held(), 0u);
  EXPECT_EQ(s.Retiring(), 0u);

  auto again = dial(s), late = dial(s);
  connHold kept = s.Hold(again);
  s.Retire(again);
  s.End();
  EXPECT_TRUE(again->Closed());
  s.Retire(late);
  EXPECT_TRUE(late->Closed());
}

TEST_F(FileServiceTest, ARetiredConnectionStillHeldClosesAfterItsSettleTime) {
  auto d = deps();
  d.Settle = 50ms;
  fileSession s(std::move(d));
  auto conn = dial(s);
  connHold h = s.Hold(conn);
  s.Retire(conn);
  ASSERT_TRUE(eventually([&] { return conn->Closed(); }));
  EXPECT_EQ(s.Held(), 1u);
}

class FileTransfersTest : public FileServiceTest {
 protected:
  // A sink that keeps every record and answers `step` (with the step's number from 0).
  struct recorder {
    std::vector<std::shared_ptr<const fileProgress>> records;
    bool start = true;
    std::function<bool(int)> step = [](int) { return true; };
    transferSink sink() {
      return {.Start =
                  [this](std::shared_ptr<const fileProgress> p) {
                    if (start) records.push_back(std::move(p));
                    return start;
                  },
              .Step =
                  [this](std::shared_ptr<const fileProgress> p) {
                    const int i = int(records.size()) - 1;
                    records.push_back(std::move(p));
                    return step(i);
                  }};
    }
  };
};

TEST_F(FileTransfersTest, AnUploadHoldsItsConnectionAndWritesItsRecord) {
  fileSession s(deps());
  auto conn = dial(s);
  writeLocal(local_ / "a.txt", "aaa");
  writeLocal(local_ / "b.txt", "bbbbb");
  int wakes = 0;
  size_t heldMid = 0;
  fileTransfers t({.Hold = [&](const auto& c) { return s.Hold(c); }, .Wake = [&] { wakes++; }});
  recorder rec;
  rec.step = [&](int) {
    heldMid = s.Held();
    return true;
  };
  const std::vector<sshsess::UploadJob> jobs = {{.Local = (local_ / "a.txt").string(), .Remote = remote("a.txt")},
                                                {.Local = (local_ / "b.txt").string(), .Remote = remote("b.txt")}};
  transferEnd end = t.Upload(liveOn(s), conn, jobs, {"fifo: 不是普通文件"}, "已跳过 1 项：fifo", rec.sink());
  EXPECT_TRUE(end.ran);
  EXPECT_EQ(end.ok, 2);
  EXPECT_EQ(end.count, 2);
  EXPECT_EQ(end.lines, (std::vector<std::string>{"fifo: 不是普通文件"}));
  EXPECT_TRUE(end.err);
  EXPECT_EQ(readLocal(home() / "b.txt"), "bbbbb");
  EXPECT_EQ(heldMid, 1u);
  EXPECT_EQ(s.Held(), 0u);
  EXPECT_EQ(t.Running(), 0);
  EXPECT_GE(wakes, 1);
  ASSERT_GE(rec.records.size(), 2u);
  EXPECT_EQ(*rec.records[0], (fileProgress{.Total = 2, .Note = "已跳过 1 项：fifo"}));
  EXPECT_EQ(rec.records.back()->Current, "b.txt");
  ASSERT_TRUE(end.record);
  EXPECT_EQ(end.record->Done, 2);
  EXPECT_EQ(end.record->Current, "");
  EXPECT_EQ(end.record->Errors, end.lines);
  EXPECT_EQ(end.record->Note, "已跳过 1 项：fifo");
}

// The record's refusal stops a transfer: at its start nothing is sent, at a step the items
// left are stopped and say nothing; the life context's end stops it the same way.
TEST_F(FileTransfersTest, ATransferStopsWhenItsRecordIsRefusedOrTheLifeEnds) {
  fileSession s(deps());
  auto conn = dial(s);
  std::vector<sshsess::UploadJob> jobs;
  for (int i = 0; i < 3; i++) {
    writeLocal(local_ / fmt::format("f{}", i), "data");
    jobs.push_back({.Local = (local_ / fmt::format("f{}", i)).string(), .Remote = remote(fmt::format("f{}", i))});
  }
  fileTransfers t({.Hold = [&](const auto& c) { return s.Hold(c); }});
  recorder refused;
  refused.start = false;
  transferEnd end = t.Upload(liveOn(s), conn, jobs, {}, "", refused.sink());
  EXPECT_FALSE(end.ran);
  EXPECT_FALSE(fs::exists(home() / "f0"));
  EXPECT_EQ(s.Held(), 0u);

  recorder first;
  first.step = [](int) { return false; };
  end = t.Upload(liveOn(s), conn, jobs, {}, "", first.sink());
  EXPECT_TRUE(end.ran);
  EXPECT_EQ(end.ok, 0);
  EXPECT_EQ(end.count, 3);
  EXPECT_TRUE(end.lines.empty()) << end.lines[0];
  EXPECT_FALSE(fs::exists(home() / "f2"));

  base::Context life = base::Context::Background().WithCancel();
  life.Cancel();
  fileTransfers ended({.Life = life});
  recorder rec;
  end = ended.Upload(liveOn(s), conn, jobs, {}, "", rec.sink());
  EXPECT_EQ(end.ok, 0);
  EXPECT_TRUE(end.lines.empty());
  EXPECT_EQ(rec.records.size(), 1u);
  EXPECT_FALSE(fs::exists(home() / "f2"));
}

TEST_F(FileTransfersTest, DownloadsOfAFolderAndOfAFile) {
  fileSession s(deps());
  auto conn = dial(s);
  fs::create_directories(home() / "site" / "css");
  put("site/index.html", "<p>");
  put("site/css/a.css", "p{}");
  put("site/secret", "x");
  fs::permissions(home() / "site" / "secret", fs::perms::none);
  fileTransfers t({});

  recorder rec;
  transferEnd end = t.DownloadDir(liveOn(s), conn, remote("site"), (local_ / "site").string(), "site", rec.sink());
  ASSERT_TRUE(end.ran);
  ASSERT_TRUE(end.err) << end.err.error().Message();
  EXPECT_EQ(end.count, 5);  // the folder, css, css/a.css, index.html, secret
  EXPECT_EQ(end.ok, 4);
  ASSERT_EQ(end.lines.size(), 1u);
  EXPECT_EQ(end.lines[0].rfind("secret: ", 0), 0u) << end.lines[0];
  EXPECT_EQ(readLocal(local_ / "site" / "css" / "a.css"), "p{}");
  EXPECT_TRUE(rec.records[0]->Download);
  ASSERT_TRUE(end.record);
  EXPECT_EQ(end.record->Done, 4);
  EXPECT_EQ(end.record->Errors, end.lines);

  // A folder that cannot be read at all ends before its items, with no record of its own.
  recorder none;
  end = t.DownloadDir(liveOn(s), conn, remote("absent"), (local_ / "absent").string(), "absent", none.sink());
  EXPECT_TRUE(end.ran);
  EXPECT_FALSE(end.err);
  EXPECT_FALSE(end.record);

  EXPECT_FALSE(t.Check(liveOn(s), conn, remote("site")));
  ASSERT_TRUE(t.Check(liveOn(s), conn, remote("site/index.html")));
  ASSERT_TRUE(t.Download(liveOn(s), conn, remote("site/index.html"), (local_ / "index.html").string()));
  EXPECT_EQ(readLocal(local_ / "index.html"), "<p>");
  // A connection closed meanwhile is replaced before the download.
  ASSERT_TRUE(conn->Close());
  ASSERT_TRUE(t.Download(liveOn(s), conn, remote("site/css/a.css"), (local_ / "a.css").string()));
  EXPECT_EQ(redials, 1);
}

}  // namespace
}  // namespace korvel::desktop
