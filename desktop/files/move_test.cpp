// The move dialog against the sshd fixture: the hint judged while typing, the browser's notes
// and rows, its refusals, and a confirmed move checked on disk.
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "desktop/files/entries_testing.h"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;
using testing::fill;
using testing::fillsOf;
using testing::waitUntil;

class MoveDialogTest : public testing::entriesTest {
 protected:
  // Opens the dialog on the selected names and waits for the browser's first listing.
  void open(const std::vector<std::string>& names) {
    app_->setFileSel(names);
    app_->openMove(*s().fileEntries, names, s().filePath);
    ASSERT_TRUE(app_->fileMoveOn);
    settle();
  }
  // Waits for the browser's listing and draws it.
  std::vector<std::string> settle() {
    EXPECT_TRUE(waitUntil(win_, [&] {
      const snap n = s();
      return !n.fileMoveLoading && n.fileMoveEpoch == app_->fileMoveWant;
    }));
    return frame();
  }
  // Types into the destination field without Enter.
  std::vector<std::string> type(const std::string& text) {
    app_->fileMoveEd.SetText(text);
    return frame();
  }
  std::vector<std::string> enter(const std::string& text) {
    type(text);
    d_.Execute(vetra::io::key::FocusCmd{&app_->fileMoveEd});
    d_.Key(std::string(vetra::io::key::NameReturn));
    return frame();
  }
  // The browser box: the 200 px high border of #DDDDDD.
  static vetra::f32::Rectangle box(const std::vector<std::string>& dump) {
    for (const fill& f : fillsOf(dump, "#ddddddff")) {
      if (f.r.Max.Y - f.r.Min.Y == 200) return f.r;
    }
    return {};
  }
  // Any ink of the colour inside the box.
  static bool inkInBox(const std::vector<std::string>& dump, const std::string& color) {
    const vetra::f32::Rectangle b = box(dump);
    for (const fill& f : fillsOf(dump, color)) {
      if (f.r.Min.X >= b.Min.X && f.r.Max.X <= b.Max.X && f.r.Min.Y >= b.Min.Y && f.r.Max.Y <= b.Max.Y) return true;
    }
    return false;
  }
  // The centre of browser row i.
  static vetra::f32::Point row(const std::vector<std::string>& dump, int i) {
    const vetra::f32::Rectangle b = box(dump);
    return {b.Min.X + 60, b.Min.Y + 1 + 20 + 40 * float(i)};
  }
  // The white card of the form modal: its widest white fill.
  static vetra::f32::Rectangle card(const std::vector<std::string>& dump) {
    vetra::f32::Rectangle best{};
    for (const fill& f : fillsOf(dump, "#ffffffff")) {
      if (f.r.Max.X - f.r.Min.X >= 400 && f.r.Max.X - f.r.Min.X < 1200) best = f.r;
    }
    return best;
  }
  // The hint's colour: its ink between the field and the box.
  static bool hintIn(const std::vector<std::string>& dump, const std::string& color) {
    const vetra::f32::Rectangle b = box(dump);
    for (const fill& f : fillsOf(dump, color)) {
      if (f.r.Max.Y <= b.Min.Y && f.r.Min.Y >= b.Min.Y - 50) return true;
    }
    return false;
  }
};

TEST_F(MoveDialogTest, HintFollowsTypingAndTheBrowserWalksFolders) {
  put("a.txt", "a");
  mkdir("srv/logs");
  mkdir("srv/data");
  mkdir("srv/data/inner");
  mkdir("empty");
  list();
  const std::string h = home().string();
  open({"a.txt"});
  auto dump = frame();
  EXPECT_TRUE(shows(dump, "将文件「a.txt」移动到"));
  EXPECT_EQ(app_->fileMoveEd.Text(), h);
  EXPECT_TRUE(shows(dump, "目标就是当前目录"));
  EXPECT_TRUE(hintIn(dump, "#d32f2fff"));
  EXPECT_TRUE(shows(dump, "empty"));
  EXPECT_TRUE(shows(dump, "srv"));

  // Typing judges at once and leaves the browser where it was.
  const int64_t want = app_->fileMoveWant;
  dump = type(h + "/srv");
  EXPECT_TRUE(shows(dump, "移动到 " + h + "/srv"));
  EXPECT_TRUE(hintIn(dump, "#666666ff"));
  EXPECT_FALSE(hintIn(dump, "#d32f2fff"));
  EXPECT_EQ(app_->fileMoveWant, want);
  EXPECT_EQ(app_->fileMoveFor, h);

  // Enter sends the browser there: the loading note first, then the folders in listing order.
  dump = enter(h + "/srv");
  EXPECT_GT(app_->fileMoveWant, want);
  EXPECT_TRUE(shows(dump, "正在加载"));
  dump = settle();
  EXPECT_FALSE(shows(dump, "正在加载"));
  EXPECT_EQ(*s().fileMoveDirs, (std::vector<std::string>{"data", "logs"}));
  EXPECT_TRUE(shows(dump, "data") && shows(dump, "logs"));
  EXPECT_TRUE(inkInBox(dump, "#f0b429ff"));

  // A row click descends and the field follows.
  d_.Click(row(dump, 0));
  dump = frame();
  EXPECT_EQ(app_->fileMoveEd.Text(), h + "/srv/data");
  dump = settle();
  EXPECT_EQ(*s().fileMoveDirs, (std::vector<std::string>{"inner"}));

  // "上级" climbs from where the browser is; a folder without subfolders says so.
  press(app_->fileMoveUp);
  dump = settle();
  EXPECT_EQ(app_->fileMoveEd.Text(), h + "/srv");
  dump = enter(h + "/empty");
  dump = settle();
  EXPECT_TRUE(shows(dump, "没有子文件夹"));

  // At the root "上级" starts nothing.
  enter("/");
  settle();
  const int64_t atRoot = app_->fileMoveWant;
  press(app_->fileMoveUp);
  EXPECT_EQ(app_->fileMoveWant, atRoot);
  EXPECT_EQ(app_->fileMoveEd.Text(), "/");
}

TEST_F(MoveDialogTest, ManyFoldersScrollInsideTheFixedBox) {
  put("a.txt", "a");
  for (int i = 0; i < 3; i++) mkdir(fmt::format("few/d{:03}", i));
  for (int i = 0; i < 300; i++) mkdir(fmt::format("many/d{:03}", i));
  list();
  open({"a.txt"});
  enter(home().string() + "/few");
  const auto few = settle();
  enter(home().string() + "/many");
  auto many = settle();
  ASSERT_EQ(s().fileMoveDirs->size(), 300u);
  EXPECT_EQ(box(many).Max.Y - box(many).Min.Y, 200);
  EXPECT_EQ(box(many), box(few));
  EXPECT_EQ(card(many), card(few));
  EXPECT_GT(card(few).Max.Y, box(few).Max.Y);
  // Only the rows in the box are drawn, and the wheel scrolls them there.
  EXPECT_TRUE(shows(many, "d000"));
  EXPECT_FALSE(shows(many, "d010"));
  d_.Scroll(row(many, 2), {0, 2000});
  many = frame();
  EXPECT_GT(app_->fileMoveList.Position.First, 0);
  EXPECT_FALSE(shows(many, "d000"));
  EXPECT_EQ(box(many), box(few));
  // The scroll bar's thumb over the rows takes its drag: the list scrolls, no folder opens.
  auto thumb = [&](const std::vector<std::string>& dump) {
    for (const testing::fill& f : testing::fills(dump)) {
      if (f.color.ends_with("96") && f.r.Min.X > box(dump).Max.X - 20 && f.r.Max.X <= box(dump).Max.X) return f.r;
    }
    return vetra::f32::Rectangle{};
  };
  const vetra::f32::Rectangle t = thumb(many);
  ASSERT_FALSE(t.Empty());
  const int before = app_->fileMoveList.Position.First;
  const vetra::f32::Point grip{(t.Min.X + t.Max.X) / 2, (t.Min.Y + t.Max.Y) / 2};
  d_.Press(grip);
  frame();
  d_.Move({grip.X, grip.Y + 40}, true);
  frame();
  d_.Release({grip.X, grip.Y + 40});
  many = frame();
  EXPECT_GT(app_->fileMoveList.Position.First, before);
  EXPECT_EQ(app_->fileMoveEd.Text(), home().string() + "/many");
  // A click on a scrolled row descends into that folder, and the list starts at its top.
  const layout::Position at = app_->fileMoveList.Position;
  const std::string first = (*s().fileMoveDirs)[size_t(at.First + (20 + at.Offset) / 40)];
  d_.Click(row(many, 0));
  frame();
  EXPECT_EQ(app_->fileMoveEd.Text(), home().string() + "/many/" + first);
  EXPECT_EQ(app_->fileMoveList.Position.First, 0);
  EXPECT_EQ(app_->fileMoveList.Position.Offset, 0);
}

TEST_F(MoveDialogTest, RefusalsKeepTheDialog) {
  put("x.txt", "x");
  mkdir("locked");
  mkdir("ok");
  ASSERT_EQ(chmod((home() / "locked").c_str(), 0), 0);
  list();
  const std::string h = home().string();
  open({"x.txt"});
  enter(h + "/locked");
  auto dump = settle();
  EXPECT_TRUE(shows(dump, "没有权限"));
  EXPECT_TRUE(inkInBox(dump, "#d32f2fff"));
  press(app_->fileMoveOK);
  EXPECT_TRUE(app_->fileMoveOn);
  EXPECT_EQ(s().banner, "没有权限");
  EXPECT_FALSE(s().fileBusy);
  EXPECT_TRUE(fs::exists(home() / "x.txt"));

  // Another action holds the guard: the busy text, and the dialog stays with the path.
  enter(h + "/ok");
  settle();
  auto held = app_->beginFileAction();
  ASSERT_TRUE(held.ok);
  press(app_->fileMoveOK);
  EXPECT_TRUE(app_->fileMoveOn);
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  EXPECT_EQ(app_->fileMoveEd.Text(), h + "/ok");
  app_->finishFileAction(held.gen, base::Ok(), false);
  EXPECT_TRUE(fs::exists(home() / "x.txt"));

  // A reload started elsewhere closes it.
  const int64_t before = seq();
  app_->reloadFiles();
  ASSERT_TRUE(waitDone(before));
  EXPECT_FALSE(app_->fileMoveOn);
  ASSERT_EQ(chmod((home() / "locked").c_str(), 0755), 0);
}

TEST_F(MoveDialogTest, ConfirmMovesIntoTheFolderAndRefusesItsOwnSubfolder) {
  put("a/x", std::string(100000, 'q'));
  mkdir("a/b");
  list("a");
  const std::string h = home().string();
  const std::string shaX = sha(home() / "a/x");
  open({"x"});
  enter(h + "/a/b");
  settle();
  const int64_t before = seq();
  press(app_->fileMoveOK);
  EXPECT_FALSE(app_->fileMoveOn);
  ASSERT_TRUE(waitDone(before)) << s().banner;
  EXPECT_EQ(sha(home() / "a/b/x"), shaX);
  EXPECT_FALSE(fs::exists(home() / "a/x"));

  list();
  open({"a"});
  auto dump = type(h + "/a/b");
  EXPECT_TRUE(shows(dump, "不能把「a」移动到它自身或它的子目录"));
  EXPECT_TRUE(hintIn(dump, "#d32f2fff"));
  press(app_->fileMoveOK);
  EXPECT_TRUE(app_->fileMoveOn);
  EXPECT_EQ(s().banner, "不能把「a」移动到它自身或它的子目录");
  EXPECT_TRUE(fs::is_directory(home() / "a/b"));
}

}  // namespace
}  // namespace korvel::desktop
