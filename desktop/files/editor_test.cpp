// The text editor against real parts: the sshd fixture as the team's host (files written into
// its user's home, read back and stat'ed there), the session opened through the in-process
// fake Trelmar, and the frame driver for the view, keys, the unsaved mark and the question.
// The question is drawn above the page as the home frame's overlay slot draws it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/fills_testing.h"
#include "desktop/files/entries_testing.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "sshsess/replace.h"
#include "sshsess/sftp_client.h"
#include "sshsess/testing.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"
#include "toolkit/widget/material/editor.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace key = vetra::io::key;
using sshsess::testing::readLocal;
using sshsess::testing::signalUser;
using testing::waitUntil;
using vetra::framedriver::Driver;

constexpr size_t kLimit = 2097152;

// n bytes of 64-byte lines (the last one cut), `c` repeated.
std::string linesOf(size_t n, char c) {
  std::string s;
  while (s.size() < n) s += std::string(63, c) + "\n";
  s.resize(n);
  return s;
}

// The widget keeps valid UTF-8 byte for byte, so an untouched text saves as it was loaded.
TEST(FileEditorTextTest, TheWidgetGivesBackTheBytesLoaded) {
  const std::string texts[] = {
      "all: build\r\n\techo 完成\r\n",             // CRLF
      "\xEF\xBB\xBF" "bom first\n",                // a byte-order mark
      std::string("log\0line\0\n", 11),            // NUL bytes, as a log may hold them
      "no newline at the end\t \r",                // a lone CR and trailing blanks
      "\n\n\n",
  };
  Driver d({600, 400});
  widget::Editor ed;
  for (const std::string& t : texts) {
    ed.SetText(t);
    d.Frame([&](layout::Context gtx) {
      return material::Editor(testing::programTheme(), &ed, "").Layout(gtx);
    });
    EXPECT_EQ(ed.Text(), t);
  }
}

class FileEditorTest : public testing::filePageFixture {
 protected:
  void TearDown() override {
    if (stopped_) signalUser(sshd_->User(), SIGCONT);
    testing::filePageFixture::TearDown();
  }

  // The page, and the question above it where the home frame's overlay slot puts it.
  std::vector<std::string> frame() {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      const snap s = app_->snapshot();
      return layout::Stack{.Alignment = layout::NW}.Layout(
          gtx, layout::Expanded([&](layout::Context gtx) { return app_->layoutFilePage(th(), gtx, s); }),
          layout::Expanded([&](layout::Context gtx) {
            return app_->fileEditAsk ? app_->layoutFileEditAsk(th(), gtx) : layout::Dimensions{};
          }));
    });
    return d_.Dump();
  }
  static const Theme& th() { return testing::programTheme(); }
  static bool has(const std::vector<std::string>& dump, const std::string& label) {
    return std::ranges::find(dump, "semantic label " + label) != dump.end();
  }
  // The colour a label's glyphs are painted in: the first colour op after its label.
  static std::string colorOf(const std::vector<std::string>& dump, const std::string& label) {
    auto it = std::ranges::find(dump, "semantic label " + label);
    auto c = std::find_if(it, dump.end(), [](const std::string& l) { return l.starts_with("color "); });
    return c == dump.end() ? "" : c->substr(6);
  }

  // Writes files into the home as root, hands them to the user and lists the home.
  fs::path put(const std::string& rel, std::string_view data, mode_t mode = 0644) {
    const fs::path p = sshd_->Home() / rel;
    sshsess::testing::writeLocal(p, data);
    sshd_->ChownHome();
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }
  void listHome() {
    app_->openFilePath(sshd_->Home().string());
    frame();
  }
  // Opens a listed file, waits for its load and draws until the editor has the text and focus.
  void open(const std::string& name) {
    app_->openFileEditor(name);
    ASSERT_TRUE(waitUntil(win_, [&] { return !app_->snapshot().fileEditLoading; }));
    frame();
    frame();
    // A long text is laid out a step a frame, the editor read-only until it is done.
    for (int i = 0; i < 100000 && app_->fileEditEd.LayingOut(); i++) frame();
    ASSERT_FALSE(app_->fileEditEd.LayingOut());
  }
  // A button pressed with the keyboard: focused, then Space.
  void press(widget::Clickable& btn) {
    d_.Execute(key::FocusCmd{&btn});
    d_.Key("Space");
  }
  bool saved() {
    const snap s = app_->snapshot();
    return !s.fileEditSaving && !s.fileBusy;
  }

  Driver d_{{1200, 782}};
  bool stopped_ = false;
};

TEST_F(FileEditorTest, WhatOpensAndWhatIsRefused) {
  std::string gbk = "\xC4\xE3\xBA\xC3\n";  // 你好 in GBK
  for (const char* n : {"Makefile", ".bashrc", ".env.production", "README.md", "README", "archive.tar.gz"}) put(n, "x\n");
  put("app.LOG", std::string("boot\0\0ok\n", 9));
  put("exact.txt", linesOf(kLimit, 'a'));
  put("over.txt", std::string(kLimit + 1, 'b'));
  put("grew.txt", "small\n");
  put("nul.txt", std::string("a\0b", 3));
  put("gbk.txt", gbk);
  fs::create_directories(sshd_->Home() / ".git");
  sshd_->ChownHome();
  listHome();
  // Grows after the listing: the read finds it too large.
  sshsess::testing::writeLocal(sshd_->Home() / "grew.txt", std::string(kLimit + 1, 'g'));

  struct row {
    const char* name;
    std::string body;  // the text loaded, when it opens
    std::string err;   // the red text of the body, when it opens with an error
    std::string banner;
  };
  const row rows[] = {
      {"Makefile", "x\n", "", ""},
      {".bashrc", "x\n", "", ""},
      {".env.production", "x\n", "", ""},
      {"README.md", "x\n", "", ""},
      {"app.LOG", std::string("boot\0\0ok\n", 9), "", ""},
      {"exact.txt", linesOf(kLimit, 'a'), "", ""},
      {"README", "", "", "该文件类型不支持编辑"},
      {".git", "", "", "该文件类型不支持编辑"},
      {"archive.tar.gz", "", "", "该文件类型不支持编辑"},
      {"over.txt", "", "", "文件超过 2 MiB，请下载后编辑"},
      {"grew.txt", "", "文件超过 2 MiB，请下载后编辑", "文件超过 2 MiB，请下载后编辑"},
      {"nul.txt", "", "该文件不是文本", "该文件不是文本"},
      {"gbk.txt", "", "该文件不是文本", "该文件不是文本"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    app_->dismissError();
    app_->openFileEditor(r.name);
    ASSERT_TRUE(waitUntil(win_, [&] { return !app_->snapshot().fileEditLoading; }));
    frame();
    auto dump = frame();
    const snap s = app_->snapshot();
    EXPECT_EQ(s.banner, r.banner);
    const bool opens = !r.body.empty() || !r.err.empty();
    EXPECT_EQ(s.fileEditOn, opens);
    if (!opens) continue;
    EXPECT_EQ(s.fileEditErr, r.err);
    if (r.err.empty()) {
      EXPECT_TRUE(app_->fileEditEd.Text() == r.body) << app_->fileEditEd.Text().size();
      EXPECT_TRUE(d_.Focused(&app_->fileEditEd));
    } else {
      EXPECT_EQ(colorOf(dump, r.err), "#d32f2fff");
      // Ctrl+S and Tab do nothing; Escape closes the view.
      d_.Key("S", key::ModCtrl);
      d_.Key("Tab");
      frame();
      EXPECT_FALSE(app_->snapshot().fileBusy);
    }
    d_.Key("⎋");
    frame();
    EXPECT_FALSE(app_->snapshot().fileEditOn);
    if (r.banner.empty()) {
      EXPECT_EQ(app_->snapshot().fileSeq, s.fileSeq);  // closing lists nothing
    }
  }
}

TEST_F(FileEditorTest, TypeTheMarkSaveAndTheLogBytes) {
  const std::string old("boot\0\0ok\r\n", 10);
  const fs::path log = put("app.log", old, 0640);
  listHome();
  open("app.log");
  auto dump = frame();
  EXPECT_TRUE(has(dump, "app.log"));
  EXPECT_TRUE(has(dump, log.string()));
  EXPECT_TRUE(has(dump, "保存"));
  EXPECT_FALSE(has(dump, "未保存"));
  // The bar: 56 px of white over the page body, its line in its last row; the area below.
  EXPECT_FALSE(testing::fillsOf(dump, "#fafbfeff").empty());

  // Typing shows the mark in the frame that takes the edit, though the bar is above the
  // editor; undoing to the loaded text removes it in its own frame. A deleting key likewise.
  d_.Commit("x");
  dump = frame();
  EXPECT_TRUE(has(dump, "未保存"));
  EXPECT_EQ(colorOf(dump, "未保存"), "#b8860bff");
  d_.Key("Z", key::ModCtrl);
  dump = frame();
  EXPECT_FALSE(has(dump, "未保存"));
  EXPECT_EQ(app_->fileEditEd.Text(), old);
  d_.Key("⌦");
  dump = frame();
  EXPECT_TRUE(has(dump, "未保存"));
  d_.Key("Z", key::ModCtrl);
  dump = frame();
  EXPECT_FALSE(has(dump, "未保存"));
  EXPECT_EQ(app_->fileEditEd.Text(), old);

  // One character after "boot", then Ctrl+S: exactly the editor's bytes, the mode kept, the
  // caret where it was, the mark gone and the listing showing the new size.
  app_->fileEditEd.SetCaret(4, 4);
  frame();  // the input method learns the caret
  d_.Commit("!");
  frame();
  const int64_t seq = app_->snapshot().fileSeq;
  d_.Key("S", key::ModCtrl);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved() && app_->snapshot().fileSeq > seq && !app_->snapshot().fileLoading; }));
  dump = frame();
  const std::string want = std::string("boot!\0\0ok\r\n", 11);
  EXPECT_EQ(readLocal(log), want);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(has(dump, "未保存"));
  EXPECT_EQ(app_->fileEditEd.Selection(), (std::pair<int, int>{5, 5}));
  EXPECT_TRUE(d_.Focused(&app_->fileEditEd));
  const snap s = app_->snapshot();
  const fileItem* e = fileByName(*s.fileEntries, "app.log");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Size, int64_t(want.size()));
  // Saving an unchanged text sends nothing.
  d_.Key("S", key::ModCtrl);
  frame();
  EXPECT_FALSE(app_->snapshot().fileBusy);
}

TEST_F(FileEditorTest, NothingChangesOrIsSentWhileASaveRuns) {
  const fs::path f = put("notes.txt", "one\n");
  listHome();
  open("notes.txt");
  d_.Commit("x");
  frame();
  // The server is held, so the save stays under way until it is let go.
  ASSERT_GT(signalUser(sshd_->User(), SIGSTOP), 0);
  stopped_ = true;
  d_.Key("S", key::ModCtrl);
  frame();
  auto dump = frame();
  EXPECT_TRUE(app_->snapshot().fileEditSaving);
  EXPECT_TRUE(has(dump, "保存中"));
  d_.Commit("y");
  d_.Key("Tab");
  d_.Key("S", key::ModCtrl);
  d_.Click({1200 - 16 - 72 - 8 - 20, 48 + 28});  // the save button
  frame();
  EXPECT_EQ(app_->fileEditEd.Text(), "xone\n");
  signalUser(sshd_->User(), SIGCONT);
  stopped_ = false;
  ASSERT_TRUE(waitUntil(win_, [&] { return saved(); }));
  EXPECT_EQ(readLocal(f), "xone\n");
  dump = frame();
  EXPECT_FALSE(has(dump, "保存中"));
  EXPECT_FALSE(has(dump, "未保存"));
}

TEST_F(FileEditorTest, ASaveCutHalfWayLeavesTheOldFile) {
  const std::string old = linesOf(kLimit - 10, 'o');
  const fs::path f = put("big.txt", old, 0600);
  listHome();
  open("big.txt");
  d_.Commit("new ");
  frame();
  // Small writes keep the save going; a watcher holds the server as soon as the temporary
  // shows, and the connection is then closed from this task.
  const size_t chunk = sshsess::detail::Tuning().writeChunk;
  sshsess::detail::Tuning().writeChunk = 1024;
  const int fd = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(fd, sshd_->Home().c_str(), IN_CREATE), 0);
  std::promise<void> held;
  // The watcher looks up now and then, so that a failed wait below does not leave it blocked.
  std::jthread watcher([&](std::stop_token stop) {
    for (bool seen = false; !seen;) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 100) == 0) {
        if (stop.stop_requested()) return;
        continue;
      }
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && sshsess::detail::IsReplaceTemp(e->name)) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    signalUser(sshd_->User(), SIGSTOP);
    held.set_value();
  });
  d_.Key("S", key::ModCtrl);
  frame();
  ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);
  watcher.join();
  close(fd);
  stopped_ = true;
  std::shared_ptr<sshsess::Conn> conn;
  {
    std::lock_guard lock(app_->mu);
    conn = app_->fileConn;
  }
  (void)conn->Close();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved(); }));
  sshsess::detail::Tuning().writeChunk = chunk;
  auto dump = frame();
  EXPECT_TRUE(readLocal(f) == old);  // (not EQ: a diff of 2 MiB texts takes minutes)
  EXPECT_FALSE(app_->snapshot().banner.empty());
  EXPECT_TRUE(app_->snapshot().bannerBad);
  EXPECT_TRUE(has(dump, "未保存"));
  EXPECT_TRUE(app_->fileEditEd.Text() == "new " + old);
}

// Tab inserts nothing and keeps the focus; a save through a link replaces its target and
// leaves the link.
TEST_F(FileEditorTest, TabAndASaveInALinkedMakefile) {
  const fs::path real = put("build/Makefile.real", "all:\n");
  fs::create_symlink("build/Makefile.real", sshd_->Home() / "Makefile");
  sshd_->ChownHome();
  listHome();
  open("Makefile");
  app_->fileEditEd.SetCaret(5, 5);
  frame();
  d_.Key("Tab");
  frame();
  EXPECT_TRUE(d_.Focused(&app_->fileEditEd));
  EXPECT_EQ(app_->fileEditEd.Text(), "all:\n");
  d_.Commit("\tcc -o app main.c\n");
  frame();
  EXPECT_EQ(app_->fileEditEd.Text(), "all:\n\tcc -o app main.c\n");
  d_.Key("S", key::ModCtrl);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved() && app_->snapshot().fileEditSeq > 0 && !has(frame(), "未保存"); }));
  EXPECT_EQ(readLocal(real), "all:\n\tcc -o app main.c\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(sshd_->Home() / "Makefile")));
}

TEST_F(FileEditorTest, TheUnsavedChangesQuestion) {
  const fs::path f = put("a.txt", "text\n");
  listHome();
  struct stat before {};
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  // An unchanged text closes at once.
  open("a.txt");
  d_.Click({1200 - 16 - 36, 48 + 28});  // "关闭"
  frame();
  EXPECT_FALSE(app_->snapshot().fileEditOn);
  EXPECT_FALSE(app_->fileEditAsk);

  open("a.txt");
  d_.Commit("changed ");
  frame();
  const vetra::f32::Point close{1200 - 16 - 36, 48 + 28}, outside{40, 740};
  // "取消", a press outside the card and Escape each keep the editor with the text.
  for (int way = 0; way < 3; way++) {
    SCOPED_TRACE(way);
    d_.Advance(1s);
    d_.Click(close);
    frame();
    auto dump = frame();
    ASSERT_TRUE(app_->fileEditAsk);
    EXPECT_TRUE(has(dump, "关闭编辑"));
    EXPECT_TRUE(has(dump, "有未保存的修改，确定关闭？"));
    EXPECT_EQ(colorOf(dump, "有未保存的修改，确定关闭？"), "#666666ff");
    // A press on the card's blank part keeps it. (Last, as a pointer click after such a press
    // does not reach the page's buttons in the frame driver.)
    if (way == 2) {
      d_.Advance(1s);
      d_.Click({600, 391 - 20});
      frame();
      ASSERT_TRUE(app_->fileEditAsk);
    }
    // A new listing does not close it.
    app_->reloadFiles();
    frame();
    ASSERT_TRUE(app_->fileEditAsk);
    d_.Advance(1s);
    if (way == 0) {
      press(app_->fileEditAskNo);
    } else if (way == 1) {
      d_.Click(outside);
    } else {
      d_.Key("⎋");
    }
    frame();
    frame();
    EXPECT_FALSE(app_->fileEditAsk);
    EXPECT_TRUE(app_->snapshot().fileEditOn);
    EXPECT_EQ(app_->fileEditEd.Text(), "changed text\n");
  }
  // "关闭" closes and writes nothing.
  press(app_->fileEditClose);
  frame();
  frame();
  ASSERT_TRUE(app_->fileEditAsk);
  d_.Advance(1s);
  press(app_->fileEditAskYes);
  frame();
  EXPECT_FALSE(app_->snapshot().fileEditOn);
  EXPECT_FALSE(app_->fileEditAsk);
  struct stat after {};
  ASSERT_EQ(stat(f.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(readLocal(f), "text\n");
}

// In the home frame the question takes the keyboard: the editor behind it gives up the focus,
// no typed text or key reaches it, Escape still closes the question, and the editor has the
// focus back then.
TEST_F(FileEditorTest, TheQuestionTakesTheKeyboard) {
  put("a.txt", "text\n");
  listHome();
  open("a.txt");
  auto home = [&] {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      return app_->layoutHome(th(), gtx, app_->snapshot());
    });
  };
  ASSERT_EQ(app_->snapshot().page, pageFiles);
  home();
  home();
  ASSERT_TRUE(d_.Focused(&app_->fileEditEd));
  d_.Commit("changed ");
  home();
  ASSERT_EQ(app_->fileEditEd.Text(), "changed text\n");
  EXPECT_FALSE(app_->dismissEditor(*app_->snapshot().fileEditBody));
  ASSERT_TRUE(app_->fileEditAsk);
  home();
  EXPECT_FALSE(d_.Focused(&app_->fileEditEd));
  EXPECT_FALSE(d_.Window().KeyboardShown);
  d_.Commit("中");
  d_.Key("⌫");
  d_.Key("Tab");
  d_.Commit("x");
  home();
  home();
  EXPECT_EQ(app_->fileEditEd.Text(), "changed text\n");
  ASSERT_TRUE(app_->fileEditAsk);
  d_.Key("⎋");
  home();
  home();
  EXPECT_FALSE(app_->fileEditAsk);
  EXPECT_TRUE(app_->snapshot().fileEditOn);
  EXPECT_TRUE(d_.Focused(&app_->fileEditEd));
  d_.Key("⌫");
  home();
  EXPECT_EQ(app_->fileEditEd.Text().size(), std::string("changed text\n").size() - 1);
}

TEST_F(FileEditorTest, LeavingWithUnsavedTextAsksFirst) {
  put("docs/a.txt", "text\n");
  app_->openFilePath((sshd_->Home() / "docs").string());
  frame();
  const std::string folder = (sshd_->Home() / "docs").string();
  struct way {
    const char* name;
    std::function<void()> leave;
    std::function<bool()> gone;  // the step was taken
  };
  const way ways[] = {
      {"crumb", [&] { d_.Click({30, 24}); },  // the first crumb: the root
       [&] { return app_->snapshot().filePath == "/"; }},
      {"团队成员", [&] { app_->openPage(pageMembers); }, [&] { return app_->snapshot().page == pageMembers; }},
      // The window's close request, as the event loop hands it on: held open while the question
      // asks; its "关闭" asks the window to close again, and that request goes through.
      {"关闭窗口", [&] { EXPECT_TRUE(app_->holdWindowClose()); },
       [&] {
         return std::ranges::count(win_.Actions, vetra::io::system::ActionClose) == 1 && !app_->holdWindowClose();
       }},
      {"退出登录", [&] { app_->logout(); }, [&] { return app_->snapshot().screen == 0 && !app_->snapshot().fileOn; }},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    win_.Actions.clear();
    open("a.txt");
    d_.Commit("more ");
    frame();
    auto ask = [&] {
      d_.Advance(1s);
      w.leave();
      frame();
      frame();
      return app_->fileEditAsk;
    };
    // "取消" keeps the editor, its text and the folder.
    ASSERT_TRUE(ask());
    press(app_->fileEditAskNo);
    frame();
    snap s = app_->snapshot();
    EXPECT_TRUE(s.fileEditOn);
    EXPECT_EQ(s.page, pageFiles);
    EXPECT_EQ(s.filePath, folder);
    EXPECT_EQ(app_->fileEditEd.Text(), "more text\n");
    EXPECT_TRUE(win_.Actions.empty());
    // "关闭" closes the editor and goes on.
    ASSERT_TRUE(ask());
    press(app_->fileEditAskYes);
    frame();
    ASSERT_TRUE(waitUntil(win_, [&] { return w.gone(); }));
    EXPECT_FALSE(app_->snapshot().fileEditOn);
    if (std::string_view(w.name) == "crumb") {
      app_->openFilePath(folder);
      frame();
    } else if (std::string_view(w.name) == "团队成员") {
      app_->resetFileUI();
      app_->openFiles(3);
      app_->openFilePath(folder);
      frame();
    }
  }
}

// The unsaved-changes question over the editor, drawn only where it changed when it opens, as
// the pointer moves over it and when it goes: equal to the frames drawn whole.
// Over a long text (2 MiB) as over a short one, the question dims the home screen with its
// scrim, and the frame drawn partially equals it drawn whole, in the whole window.
TEST_F(FileEditorTest, TheQuestionOverALongTextHasItsScrim) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  std::string text;
  for (int i = 0; text.size() < (2u << 20) - 100; i++) text += fmt::format("line {:07} of the long text\n", i);
  put("short.txt", "text\n");
  put("long.txt", text);
  listHome();
  {
    std::lock_guard lock(app_->mu);
    app_->page = pageFiles;
  }
  auto window = [&] {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      return app_->Layout(th(), gtx);
    });
  };
  constexpr float kTop = 105;  // the page's top in the window
  for (const char* name : {"short.txt", "long.txt"}) {
    SCOPED_TRACE(name);
    app_->openFileEditor(name);
    ASSERT_TRUE(waitUntil(win_, [&] { return !app_->snapshot().fileEditLoading; }));
    window();
    window();
    for (int i = 0; i < 100000 && app_->fileEditEd.LayingOut(); i++) window();
    d_.Execute(key::FocusCmd{&app_->fileEditEd});
    window();
    d_.Commit("changed ");
    window();
    window();
    EXPECT_EQ(pf.Frame(d_.Ops()), "");
    d_.Advance(1s);
    d_.Click({1200 - 16 - 36, kTop + 48 + 28});
    window();
    window();
    ASSERT_TRUE(app_->fileEditAsk);
    EXPECT_EQ(pf.Frame(d_.Ops()), "");
    const auto scrim = testing::fillsOf(d_.Dump(), "#00000055");
    ASSERT_EQ(scrim.size(), 1u);
    EXPECT_EQ(scrim[0].r, (vetra::f32::Rectangle{{0, 32}, {1200, 782}}));  // below the title bar
    // The editor's white area beside the card, dimmed: #FFFFFF under #00000055 (blended in
    // linear light, 209 in the sRGB target).
    const std::vector<uint8_t> px = pf.Pixel(100, 700);
    ASSERT_EQ(px.size(), 4u);
    EXPECT_LT(px[0], 0xe0) << int(px[0]);
    EXPECT_GT(px[0], 0xa0) << int(px[0]);
    d_.Advance(1s);
    press(app_->fileEditAskYes);
    window();
    window();
    ASSERT_FALSE(app_->snapshot().fileEditOn);
  }
}

// Another member changes the file after the editor opened it: a save writes nothing, keeps the
// text and says so in the editor's banner; "仍然保存" writes over the change. The stamp kept
// after a save is the written file's, so a later save with nothing changed on the server
// writes without asking. A change that keeps the size (only the time differs) and a file
// removed on the server count as changes too.
TEST_F(FileEditorTest, ASaveOverAChangeItHasNotSeenAsksFirst) {
  const fs::path f = put("shared.txt", "line one\n", 0664);
  const fs::path same = put("same.txt", "aaaa\n");
  const fs::path gone = put("gone.txt", "text\n");
  listHome();
  const auto saveAndWait = [&] {
    d_.Key("S", key::ModCtrl);
    frame();
    EXPECT_TRUE(waitUntil(win_, [&] { return saved(); }));
    return frame();
  };
  // A time well before the file's first one, so that a rewrite in the second the editor read
  // it still shows a time of its own.
  const auto backdate = [](const fs::path& p) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    const timespec times[2] = {{st.st_atime - 100, 0}, {st.st_mtime - 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };

  open("shared.txt");
  d_.Commit("mine ");
  frame();
  // The other member appends a line.
  {
    std::ofstream(f, std::ios::app) << "their line\n";
  }
  auto dump = saveAndWait();
  EXPECT_EQ(readLocal(f), "line one\ntheir line\n");
  EXPECT_TRUE(app_->snapshot().fileEditConflict);
  EXPECT_TRUE(has(dump, "服务器上的文件在打开后已被修改，保存将覆盖这些修改"));
  EXPECT_TRUE(has(dump, "仍然保存"));
  EXPECT_TRUE(has(dump, "未保存"));
  EXPECT_EQ(app_->snapshot().banner, "");  // no error: nothing failed
  EXPECT_EQ(app_->fileEditEd.Text(), "mine line one\n");
  // Saving again asks again.
  dump = saveAndWait();
  EXPECT_EQ(readLocal(f), "line one\ntheir line\n");
  EXPECT_TRUE(has(dump, "仍然保存"));

  // "仍然保存" writes the editor's text; the banner goes.
  press(app_->fileEditForce);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved(); }));
  dump = frame();
  EXPECT_EQ(readLocal(f), "mine line one\n");
  EXPECT_FALSE(app_->snapshot().fileEditConflict);
  EXPECT_FALSE(has(dump, "仍然保存"));
  EXPECT_FALSE(has(dump, "未保存"));

  // Its own write is not a change: the next save writes at once.
  d_.Commit("2 ");
  frame();
  dump = saveAndWait();
  EXPECT_FALSE(has(dump, "仍然保存"));
  EXPECT_EQ(readLocal(f), "mine 2 line one\n");

  // The same size rewritten, only the time tells.
  open("same.txt");
  d_.Commit("x");
  frame();
  sshsess::testing::writeLocal(same, "bbbb\n");
  backdate(same);
  dump = saveAndWait();
  EXPECT_TRUE(has(dump, "仍然保存"));
  EXPECT_EQ(readLocal(same), "bbbb\n");

  // Opening another file drops the banner.
  open("gone.txt");
  dump = frame();
  EXPECT_FALSE(has(dump, "仍然保存"));
  d_.Commit("y");
  frame();
  fs::remove(gone);
  dump = saveAndWait();
  EXPECT_TRUE(has(dump, "仍然保存"));
  EXPECT_FALSE(fs::exists(gone));
  press(app_->fileEditForce);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return saved(); }));
  EXPECT_EQ(readLocal(gone), "ytext\n");
}

// A right press on the bar over the editor opens no menu: Escape then closes the editor, and
// no menu comes up after it.
TEST_F(FileEditorTest, TheBarOpensNoMenuOverTheEditor) {
  put("a.txt", "text\n");
  listHome();
  open("a.txt");
  d_.Pointer({.Kind = vetra::io::pointer::Press, .Buttons = vetra::io::pointer::ButtonSecondary, .Position = {800, 24}});
  d_.Pointer({.Kind = vetra::io::pointer::Release, .Position = {800, 24}});
  frame();
  EXPECT_FALSE(app_->fileMenuOn);
  d_.Key("⎋");
  frame();
  EXPECT_FALSE(app_->snapshot().fileEditOn);
  frame();
  EXPECT_FALSE(app_->fileMenuOn);
  // Without the editor the same press opens the background menu.
  d_.Pointer({.Kind = vetra::io::pointer::Press, .Buttons = vetra::io::pointer::ButtonSecondary, .Position = {800, 24}});
  d_.Pointer({.Kind = vetra::io::pointer::Release, .Position = {800, 24}});
  frame();
  EXPECT_TRUE(app_->fileMenuOn);
}

TEST_F(FileEditorTest, UnsavedChangesQuestionDrawsPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  put("a.txt", "text\n");
  listHome();
  open("a.txt");
  d_.Commit("changed ");
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
  d_.Click({1200 - 16 - 36, 48 + 28});
  frame();
  frame();
  ASSERT_TRUE(app_->fileEditAsk);
  EXPECT_EQ(pf.Frame(d_.Ops()), "") << "question";
  for (float x = 420; x < 800; x += 40) {
    d_.Move({x, 430});
    frame();
    EXPECT_EQ(pf.Frame(d_.Ops()), "") << "pointer at x " << x;
  }
  d_.Key("⎋");
  frame();
  frame();
  EXPECT_FALSE(app_->fileEditAsk);
  EXPECT_EQ(pf.Frame(d_.Ops()), "") << "question gone";
}

}  // namespace
}  // namespace korvel::desktop
