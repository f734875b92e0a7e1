// The file page's test fixtures. filePageFixture: the sshd fixture as team 7's host 3
// ("web"), the in-process fake Trelmar serving the owner's login, and a real App whose file
// session is open on the host's login folder. entriesTest, for the entry operation, menu and
// dialog tests, adds helpers and frames that draw the file page with the dialogs stacked above
// it in the home screen's order.
//
//   class MyTest : public filePageFixture {};
//   TEST_F(MyTest, Lists) { app_->openFilePath(sshd_->Home().string()); ... }
//   class MyTest : public entriesTest {};
//   TEST_F(MyTest, X) { put("a.txt", "a"); list(); app_->createFolder(s().fileListPath, "logs"); waitDone(seq); }
#pragma once

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/fills_testing.h"
#include "desktop/testing.h"
#include "sshsess/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"

namespace korvel::desktop::testing {

// The fixture user's server processes stopped (SIGSTOP) while held; let go at the latest when
// it ends.
class heldServer {
 public:
  explicit heldServer(std::string user) : user_(std::move(user)) { hold(); }
  ~heldServer() { resume(); }
  void hold() {
    if (!held_) held_ = sshsess::testing::signalUser(user_, SIGSTOP) > 0;
  }
  void resume() {
    if (held_) sshsess::testing::signalUser(user_, SIGCONT);
    held_ = false;
  }

 private:
  std::string user_;
  bool held_ = false;
};

class filePageFixture : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nlohmann::json host = {{"id", 3},          {"mark", "web"},          {"ip", "127.0.0.1"},
                           {"port", sshd_->Port()}, {"user", sshd_->User()}, {"password", sshd_->Password()}};
    nlohmann::json data = {
        {"users", {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 7}}}},
        {"teams", {{{"id", 7}, {"name", "运维组"}, {"owner", "owner@x"}, {"terms", {host}}}}},
    };
    store_ = fixtures::trelmar::Store::Load(data).value();
    srv_ = std::make_unique<fixtures::trelmar::Server>();
    store_->Mount(*srv_);
    app_ = appFor(srv_->URL(), &win_);
    app_->enter(app_->client->Login(app_->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().terms->size() == 1; }));
    app_->resetFileUI();
    app_->openFiles(3);
    ASSERT_TRUE(app_->snapshot().fileErr.empty()) << app_->snapshot().fileErr;
  }
  void TearDown() override {
    app_.reset();
    srv_.reset();
    sshsess::testing::SshdTest::TearDown();
  }

  std::unique_ptr<fixtures::trelmar::Store> store_;
  std::unique_ptr<fixtures::trelmar::Server> srv_;
  fakeWindow win_;
  std::unique_ptr<App> app_;
};

class entriesTest : public filePageFixture {
 protected:
  void SetUp() override {
    filePageFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* skel : {".bash_logout", ".profile", ".bashrc"}) std::filesystem::remove(home() / skel);
  }

  std::filesystem::path home() const { return sshd_->Home(); }
  // Writes a file below the home folder, owned by the test user.
  void put(const std::string& rel, std::string_view data) {
    sshsess::testing::writeLocal(home() / rel, data);
    sshd_->ChownHome();
  }
  void mkdir(const std::string& rel) {
    std::filesystem::create_directories(home() / rel);
    sshd_->ChownHome();
  }
  // Lists a folder below home ("" for home itself) and takes the frame that applies it.
  void list(const std::string& rel = "") {
    app_->openFilePath((home() / rel).lexically_normal().string());
    ASSERT_TRUE(app_->snapshot().fileErr.empty()) << app_->snapshot().fileErr;
    frame();
  }
  snap s() { return app_->snapshot(); }
  int64_t seq() { return s().fileSeq; }
  // Waits until an action ended: no action busy, no listing under way, and a listing newer than
  // `before` when the action reloads.
  // The frame after it applies the listing (a new listing closes the dialogs).
  bool waitDone(int64_t before, bool reloads = true) {
    const bool done = waitUntil(win_, [&] {
      snap n = s();
      return !n.fileBusy && !n.fileLoading && (!reloads || n.fileSeq > before);
    });
    frame();
    return done;
  }
  // Where the open dialog's title row is: just above the rule under the title.
  vetra::f32::Point dialogTitle() {
    for (const fill& f : fillsOf(frame(), "#d4d9e1ff")) {
      if (f.r.Max.X - f.r.Min.X > 300) return {f.r.Min.X + 40, f.r.Min.Y - 20};
    }
    return {};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const fileItem& e : *s().fileEntries) out.push_back(e.Name);
    return out;
  }
  static std::string sha(const std::filesystem::path& p) {
    std::string out;
    FILE* f = popen(("sha256sum '" + p.string() + "'").c_str(), "r");
    char buf[128];
    if (f != nullptr) {
      if (fgets(buf, sizeof buf, f) != nullptr) out = buf;
      pclose(f);
    }
    return out.substr(0, 64);
  }

  // The page with the dialogs over it, bottom to top as the home screen stacks them.
  std::vector<std::string> frame(vetra::image::Point size = {1200, 782}) {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact(size);
      const snap n = app_->snapshot();
      auto slot = [&](bool on, auto&& f) {
        return layout::Expanded([&, on](layout::Context gtx) { return on ? f(gtx) : layout::Dimensions{}; });
      };
      const material::Theme& t = th();
      return layout::Stack{}.Layout(
          gtx, layout::Expanded([&](layout::Context gtx) { return app_->layoutFilePage(t, gtx, n); }),
          slot(app_->fileNewTxtOn, [&](layout::Context gtx) { return app_->layoutFileNewTxt(t, gtx); }),
          slot(app_->fileMkdirOn, [&](layout::Context gtx) { return app_->layoutFileMkdir(t, gtx); }),
          slot(app_->fileRenameOn, [&](layout::Context gtx) { return app_->layoutFileRename(t, gtx); }),
          slot(app_->fileDeleteOn, [&](layout::Context gtx) { return app_->layoutFileDelete(t, gtx, n); }),
          slot(app_->filePropOn, [&](layout::Context gtx) { return app_->layoutFileProp(t, gtx); }),
          slot(app_->fileMoveOn, [&](layout::Context gtx) { return app_->layoutFileMove(t, gtx, n); }));
    });
    return d_.Dump();
  }
  static const Theme& th() { return programTheme(); }
  static bool has(const std::vector<std::string>& dump, const std::string& line) {
    return std::find(dump.begin(), dump.end(), line) != dump.end();
  }
  static bool shows(const std::vector<std::string>& dump, const std::string& text) {
    return has(dump, "semantic label " + text);
  }
  // Types into the name field and presses Enter in it.
  void typeEnter(const std::string& text) {
    app_->fileNameEd.SetText(text);
    frame();
    d_.Execute(vetra::io::key::FocusCmd{&app_->fileNameEd});
    d_.Key(std::string(vetra::io::key::NameReturn));
    frame();
  }
  // A button pressed with the keyboard: laid out, focused, Space.
  void press(widget::Clickable& btn) {
    frame();
    d_.Execute(vetra::io::key::FocusCmd{&btn});
    d_.Key("Space");
    frame();
  }
  void rightPress(vetra::f32::Point p) {
    d_.Pointer({.Kind = vetra::io::pointer::Press, .Buttons = vetra::io::pointer::ButtonSecondary, .Position = p});
    d_.Pointer({.Kind = vetra::io::pointer::Release, .Position = p});
  }

  vetra::framedriver::Driver d_{{1200, 782}};
};

}  // namespace korvel::desktop::testing
