// The file page after the server ended its connection (sshd's process for it killed by process
// id): the listing and the save that find it gone say "连接已关闭", and "重试", the next listing
// and the next save dial the host again once, within the same page: the folder, the editor and
// its unsaved text stay, and the text is saved through the new connection. A network that goes
// silent under a save costs that save one "请求超时", and the next press dials and saves. An
// upload, a new folder or a rename on a connection that died dials again too.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/files/entries_testing.h"
#include "desktop/testing.h"
#include "sshsess/sftp_client.h"
#include "sshsess/testing.h"
#include "tests/fixtures/netproxy/netproxy.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sshsess::testing::connectionProcs;
using sshsess::testing::readLocal;
using testing::waitUntil;
using vetra::io::key::ModCtrl;
using vetra::framedriver::Driver;

class ReconnectTest : public testing::filePageFixture {
 protected:
  // Kills sshd's process of every connection of the user and waits until they are gone.
  void cut() {
    for (pid_t p : connectionProcs(sshd_->User(), false)) ASSERT_EQ(kill(p, SIGKILL), 0);
    // A process that ends makes no redraw: its table is read again every few milliseconds.
    for (const auto end = std::chrono::steady_clock::now() + 60s; !connectionProcs(sshd_->User(), false).empty();) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(5ms);
    }
  }
  size_t logins() {
    const std::string log = readLocal(sshd_->Log());
    size_t n = 0;
    for (size_t at = 0; (at = log.find("Accepted password for ", at)) != std::string::npos; at++) n++;
    return n;
  }
  std::shared_ptr<sshsess::Conn> conn() {
    std::lock_guard lock(app_->mu);
    return app_->fileConn;
  }
  void frame() {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      return app_->layoutFilePage(testing::programTheme(), gtx, app_->snapshot());
    });
  }
  // Opens the home folder's `name` in the editor and types "new " at its start; the text
  // the editor then holds.
  std::string openAndType(const std::string& name) {
    app_->openFilePath(sshd_->Home().string());
    frame();
    app_->openFileEditor(name);
    EXPECT_TRUE(waitUntil(win_, [&] { return !app_->snapshot().fileEditLoading; }));
    frame();
    frame();
    d_.Commit("new ");
    frame();
    return app_->fileEditEd.Text();
  }

  Driver d_{{1200, 782}};
};

TEST_F(ReconnectTest, RetryAndTheNextListingDialAgainInThePage) {
  fs::create_directories(sshd_->Home() / "logs");
  sshsess::testing::writeLocal(sshd_->Home() / "logs" / "a.log", "a");
  sshd_->ChownHome();
  app_->openFilePath((sshd_->Home() / "logs").string());
  ASSERT_EQ(app_->snapshot().fileErr, "");
  const std::shared_ptr<sshsess::Conn> first = conn();
  EXPECT_EQ(logins(), 1u);

  cut();
  app_->reloadFiles();
  snap s = app_->snapshot();
  EXPECT_EQ(s.fileErr, "连接已关闭");
  EXPECT_TRUE(s.fileEntries->empty());

  // A dial that fails shows its own text, and the next retry dials again.
  std::atomic<int> calls = 0;
  srv_->Handle("GET", "/teams/7/terms/3/credential", [&](const fixtures::trelmar::Request&) {
    service::Credential c{"127.0.0.1", sshd_->Port(), sshd_->User(), calls++ == 0 ? "wrong" : sshd_->Password()};
    return fixtures::trelmar::Reply::Text(200, service::Encode(c).dump(), "application/json");
  });
  app_->retryFiles();
  ASSERT_TRUE(waitUntil(win_, [&] { return calls == 1 && !app_->snapshot().fileLoading; }));
  EXPECT_TRUE(app_->snapshot().fileErr.starts_with("SSH 登录失败: ")) << app_->snapshot().fileErr;

  app_->retryFiles();
  ASSERT_TRUE(waitUntil(win_, [&] {
    snap s = app_->snapshot();
    return calls == 2 && !s.fileLoading && s.fileErr.empty();
  }));
  s = app_->snapshot();
  EXPECT_EQ(s.filePath, (sshd_->Home() / "logs").string());
  ASSERT_EQ(s.fileEntries->size(), 1u);
  EXPECT_EQ(s.fileEntries->front().Name, "a.log");
  EXPECT_NE(conn(), first);
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(logins(), 2u);

  // Cut again: the next listing itself dials, once the cut was noticed.
  cut();
  app_->reloadFiles();
  EXPECT_EQ(app_->snapshot().fileErr, "连接已关闭");
  app_->reloadFiles();
  EXPECT_EQ(app_->snapshot().fileErr, "");
  EXPECT_EQ(logins(), 3u);
}

TEST_F(ReconnectTest, TheUnsavedTextIsSavedThroughANewConnection) {
  const fs::path f = sshd_->Home() / "notes.txt";
  sshsess::testing::writeLocal(f, "old\n");
  sshd_->ChownHome();
  const std::string typed = openAndType("notes.txt");
  ASSERT_EQ(typed, "new old\n");

  cut();
  const auto saved = [&] {
    const snap s = app_->snapshot();
    return !s.fileEditSaving && !s.fileBusy;
  };
  // The first press after the cut saves, through a new connection.
  d_.Key("S", ModCtrl);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved() && *app_->snapshot().fileEditBody == typed; }));
  EXPECT_EQ(app_->snapshot().banner, "");
  EXPECT_EQ(readLocal(f), typed);
  EXPECT_EQ(logins(), 2u);
  EXPECT_FALSE(conn()->Closed());
}

TEST_F(ReconnectTest, ASilentNetworkFailsOneSaveAndTheNextSaveDialsAgain) {
  tests::NetProxy proxy(sshd_->Port());
  srv_->Handle("GET", "/teams/7/terms/3/credential", [&](const fixtures::trelmar::Request&) {
    service::Credential c{"127.0.0.1", proxy.Port(), sshd_->User(), sshd_->Password()};
    return fixtures::trelmar::Reply::Text(200, service::Encode(c).dump(), "application/json");
  });
  const fs::path f = sshd_->Home() / "big.txt";
  std::string old;
  for (int i = 0; old.size() < 800000; i++) old += fmt::format("line {} of the team's notes\n", i);
  sshsess::testing::writeLocal(f, old);
  sshd_->ChownHome();
  app_->openFiles(3);
  ASSERT_EQ(app_->snapshot().fileErr, "");
  const std::string typed = openAndType("big.txt");
  ASSERT_EQ(typed, "new " + old);
  const size_t before = logins();

  struct limitFor {
    std::chrono::milliseconds was = sshsess::detail::CallLimit();
    limitFor() { sshsess::detail::CallLimit() = std::chrono::seconds(3); }
    ~limitFor() { sshsess::detail::CallLimit() = was; }
  } limit;
  const auto saved = [&] {
    const snap s = app_->snapshot();
    return !s.fileEditSaving && !s.fileBusy;
  };
  // Silent from a quarter of the text on: the save fails once, within one deadline.
  proxy.SilenceAfter(proxy.Forwarded() + (200 << 10));
  const auto start = std::chrono::steady_clock::now();
  d_.Key("S", ModCtrl);
  frame();
  ASSERT_TRUE(waitUntil(win_, saved));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * sshsess::detail::CallLimit());
  EXPECT_EQ(app_->snapshot().banner, "请求超时");
  EXPECT_EQ(readLocal(f), old);
  EXPECT_TRUE(conn()->Closed());

  // The network back: the next press dials again and saves, and what the silent save left
  // beside the file is gone with the new connection.
  proxy.Resume();
  frame();
  d_.Key("S", ModCtrl);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved() && *app_->snapshot().fileEditBody == typed; }));
  EXPECT_EQ(readLocal(f), typed);
  EXPECT_EQ(logins(), before + 1);
  EXPECT_FALSE(conn()->Closed());
  EXPECT_TRUE(sshsess::testing::tempsIn(sshd_->Home()).empty());
}

TEST_F(ReconnectTest, AnUploadOnAConnectionThatDiedDialsAgain) {
  app_->openFilePath(sshd_->Home().string());
  ASSERT_EQ(app_->snapshot().fileErr, "");
  const fs::path local = tmp_ / "up.txt";
  sshsess::testing::writeLocal(local, "uploaded\n");
  cut();
  App::fileAction a = app_->beginFileAction();
  ASSERT_TRUE(a.ok);
  app_->runUploads(a.conn, a.gen, {{local.string(), (sshd_->Home() / "up.txt").string(), false}}, {}, "");
  const snap s = app_->snapshot();
  EXPECT_EQ(s.banner, "");
  EXPECT_FALSE(s.fileBusy);
  EXPECT_EQ(readLocal(sshd_->Home() / "up.txt"), "uploaded\n");
  EXPECT_EQ(logins(), 2u);
  EXPECT_FALSE(conn()->Closed());
}

TEST_F(ReconnectTest, AChangeOnAConnectionThatDiedDialsAgain) {
  sshsess::testing::writeLocal(sshd_->Home() / "a.txt", "a");
  sshd_->ChownHome();
  app_->openFilePath(sshd_->Home().string());
  ASSERT_EQ(app_->snapshot().fileErr, "");
  const auto done = [&] {
    const snap s = app_->snapshot();
    return !s.fileBusy && !s.fileLoading;
  };
  cut();
  ASSERT_TRUE(app_->createFolder(sshd_->Home().string(), "made"));
  ASSERT_TRUE(waitUntil(win_, done));
  EXPECT_EQ(app_->snapshot().banner, "");
  EXPECT_TRUE(fs::is_directory(sshd_->Home() / "made"));
  EXPECT_EQ(logins(), 2u);
  cut();
  ASSERT_TRUE(app_->renameEntry(sshd_->Home().string(), "a.txt", "b.txt"));
  ASSERT_TRUE(waitUntil(win_, done));
  EXPECT_EQ(app_->snapshot().banner, "");
  EXPECT_TRUE(fs::exists(sshd_->Home() / "b.txt"));
  EXPECT_EQ(logins(), 3u);
}

}  // namespace
}  // namespace korvel::desktop
