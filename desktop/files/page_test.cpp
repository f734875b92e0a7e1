// The file page's frame, bar, views, selection and keys in the frame driver, against the sshd
// fixture as the team's host and the in-process fake Trelmar.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/fills_testing.h"
#include "desktop/files/testing.h"
#include "sshsess/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
namespace key = vetra::io::key;
using testing::waitUntil;
using vetra::framedriver::Driver;

TEST(FileShortcutTest, Table) {
  const std::vector<std::string> one{"a.txt"}, two{"a.txt", "docs"}, ghost{"gone"};
  const std::vector<fileItem> entries{{.Name = "docs", .Dir = true}, {.Name = "a.txt"}};
  const fileKeys base{.path = "/srv/www", .sel = &one, .entries = &entries};
  auto with = [&](auto f) {
    fileKeys k = base;
    f(k);
    return k;
  };
  const key::Modifiers none{}, alt = key::ModAlt, ctrl = key::ModCtrl, ctrlShift = key::ModCtrl | key::ModShift;
  struct row {
    const char* name;
    key::Modifiers mods;
    fileKeys k;
    int want;
  };
  const row cases[] = {
      {"⎋", none, base, 0},
      {"⎋", none, with([](fileKeys& k) { k.del = k.menu = true; }), 4},
      {"⎋", none, with([](fileKeys& k) { k.menu = true; }), 8},
      {"⎋", none, with([](fileKeys& k) { k.move = k.editAsk = true; }), 1},
      {"⎋", none, with([](fileKeys& k) { k.editor = true; }), 9},
      {"⎋", ctrl, with([](fileKeys& k) { k.rename = true; }), 5},  // the filter, not the mapping, asks for none
      {"F5", none, base, 10},
      {"F5", none, with([](fileKeys& k) { k.loading = true; }), 0},
      {"F5", none, with([](fileKeys& k) { k.editor = true; }), 0},
      {"↑", alt, base, 11},
      {"↑", alt, with([](fileKeys& k) { k.path = "/"; }), 0},
      {"↑", none, base, 0},
      {"F2", none, base, 12},
      {"F2", none, with([&](fileKeys& k) { k.sel = &two; }), 0},
      {"F2", none, with([&](fileKeys& k) { k.sel = &ghost; }), 0},
      {"F2", none, with([](fileKeys& k) { k.busy = true; }), 0},
      {"⏎", none, with([](fileKeys& k) { k.busy = k.loading = true; }), 14},
      {"⌤", none, base, 14},
      {"⏎", none, with([&](fileKeys& k) { k.sel = &two; }), 0},
      {"N", ctrlShift, base, 13},
      {"N", ctrl, base, 0},
      {"N", key::ModShift, base, 0},
      {"N", ctrlShift, with([](fileKeys& k) { k.busy = true; }), 0},
      {"N", ctrlShift, with([](fileKeys& k) { k.mkdir = true; }), 0},
  };
  for (const row& c : cases) EXPECT_EQ(fileShortcutFor(c.name, c.mods, c.k), c.want) << c.name << " " << c.mods.String();
}

TEST(FileIconTest, FolderSizesAndStrokes) {
  for (const float px : {1.0f, 2.0f}) {
    Driver d({200, 200}, testing::scale(px));
    d.Frame([](layout::Context gtx) { return layoutFolderIconColor(4, {0xf0, 0xb4, 0x29, 0xff}, gtx); });
    auto f = testing::fillsOf(d.Dump(), "#f0b429ff");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].r.Max.Y - f[0].r.Min.Y, 2);  // at least 8 px: tab 2 px high
    EXPECT_EQ(f[1].r.Max.Y, 6);
    d.Frame([](layout::Context gtx) { return layoutFolderIconColor(16, {0xf0, 0xb4, 0x29, 0xff}, gtx); });
    f = testing::fillsOf(d.Dump(), "#f0b429ff");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].r, (vetra::f32::Rectangle{{0, 2}, {7, 5}}));
    EXPECT_EQ(f[1].r, (vetra::f32::Rectangle{{0, 3}, {16, 13}}));
    layout::Dimensions dims = d.Frame([](layout::Context gtx) { return layoutDownloadIcon({0, 0, 0, 0xff}, gtx); });
    EXPECT_EQ(dims.Size, (vetra::image::Point{int(16 * px), int(16 * px)}));
    dims = d.Frame([](layout::Context gtx) { return layoutEntryIcon("README", false, 30, gtx); });
    EXPECT_EQ(dims.Size, (vetra::image::Point{30, 34}));
  }
}

class FilePageTest : public testing::FilePageFixture {
 protected:
  std::vector<std::string> frame() {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      return app_->layoutFilePage(th(), gtx, app_->snapshot());
    });
    return d_.Dump();
  }
  static const Theme& th() { return testing::programTheme(); }
  static bool has(const std::vector<std::string>& dump, const std::string& line) {
    return std::find(dump.begin(), dump.end(), line) != dump.end();
  }
  static bool filled(const std::vector<std::string>& dump, const std::string& color, vetra::f32::Rectangle r) {
    return std::ranges::any_of(testing::fillsOf(dump, color), [&](const testing::fill& f) { return f.r == r; });
  }
  // The home folder of the done-means: a folder, text and other files, a sparse 1 GiB file.
  void makeHome() {
    const fs::path h = sshd_->Home();
    for (const char* skel : {".bash_logout", ".profile"}) fs::remove(h / skel);
    fs::create_directories(h / "docs");
    std::ofstream(h / "a.txt") << std::string(1023, 'a');
    std::ofstream(h / "b.bin") << std::string(1024, 'b');
    { std::ofstream(h / "big.bin"); }
    fs::resize_file(h / "big.bin", 1ull << 30);
    for (const char* n : {"Makefile", "README", ".bashrc"}) std::ofstream(h / n) << "x";
    sshd_->ChownHome();
    app_->openFilePath(sshd_->Home().string());
    frame();
  }
  void rightPress(vetra::f32::Point p) {
    d_.Pointer({.Kind = vetra::io::pointer::Press, .Buttons = vetra::io::pointer::ButtonSecondary, .Position = p});
    d_.Pointer({.Kind = vetra::io::pointer::Release, .Position = p});
  }
  vetra::f32::Point tileAt(int k) const {
    return {16.0f + 235.0f * float(k % 5) + 100.0f, 56.0f + 72.0f * float(k / 5) + 30.0f};
  }

  Driver d_{{1200, 782}};
};

TEST_F(FilePageTest, RootTilesBarAndCrumb) {
  auto dump = frame();
  EXPECT_TRUE(has(dump, "semantic label web（" + sshd_->User() + "@127.0.0.1）"));
  EXPECT_TRUE(filled(dump, "#eef2f7ff", {{0, 47}, {1200, 48}}));  // the bar's line
  EXPECT_TRUE(filled(dump, "#e8f2ffff", {{1200 - 8 - 28 - 2 - 28, 10}, {1200 - 8 - 28 - 2, 38}}));  // tile button
  EXPECT_FALSE(testing::fillsOf(dump, "#f0b429ff").empty());  // folder icons of "/"
  d_.Click(tileAt(0));
  dump = frame();
  EXPECT_TRUE(filled(dump, "#e8f2ffff", {{16, 56}, {243, 120}}));
  ASSERT_EQ(app_->fileSel.size(), 1u);
  EXPECT_EQ(app_->fileSel[0], (*app_->snapshot().fileEntries)[0].Name);
}

TEST_F(FilePageTest, HomeTilesSelectionAndOpening) {
  makeHome();
  snap s = app_->snapshot();
  std::vector<std::string> names;
  for (const fileItem& e : *s.fileEntries) names.push_back(e.Name);
  ASSERT_EQ(names, (std::vector<std::string>{"docs", ".bashrc", "a.txt", "b.bin", "big.bin", "Makefile", "README"}));
  auto dump = frame();
  for (const char* m : {"文件夹", "文本  ·  1023 B", "文件  ·  1.0 KB", "文件  ·  1.00 GB", "文本", "文件  ·  1 B"}) {
    EXPECT_TRUE(std::ranges::any_of(dump, [&](const std::string& l) { return l.starts_with(std::string("semantic label ") + m); }))
        << m;
  }
  // Click, Ctrl adds, Shift ranges from the anchor in listing order.
  d_.Click(tileAt(1));
  frame();
  d_.Advance(1s);
  d_.Click(tileAt(3), key::ModCtrl);
  frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{".bashrc", "b.bin"}));
  d_.Advance(1s);
  d_.Click(tileAt(5), key::ModShift);
  frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"b.bin", "big.bin", "Makefile"}));
  // A right press on an unselected tile selects it alone and opens the menu at the press.
  d_.Advance(1s);
  rightPress(tileAt(6));
  frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"README"}));
  EXPECT_TRUE(app_->fileMenuOn);
  EXPECT_EQ(app_->fileMenuX, int(tileAt(6).X));
  EXPECT_EQ(app_->fileMenuY, int(tileAt(6).Y));
  // Two clicks on the folder 501 ms apart do not open it, 500 ms apart do; Ctrl never does.
  d_.Advance(1s);
  d_.Click(tileAt(0));
  frame();
  d_.Advance(501ms);
  d_.Click(tileAt(0));
  frame();
  d_.Advance(1s);
  d_.Click(tileAt(0), key::ModCtrl);
  frame();
  d_.Advance(100ms);
  d_.Click(tileAt(0), key::ModCtrl);
  frame();
  EXPECT_EQ(app_->snapshot().filePath, sshd_->Home().string());
  d_.Advance(1s);
  d_.Click(tileAt(0));
  frame();
  d_.Advance(500ms);
  d_.Click(tileAt(0));
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] {
    snap t = app_->snapshot();
    return t.filePath == (sshd_->Home() / "docs").string() && !t.fileLoading;
  }));
  // The empty folder: the 28 px folder icon over the message.
  dump = frame();
  EXPECT_TRUE(has(dump, "semantic label 此目录为空"));
  EXPECT_EQ(testing::fillsOf(dump, "#f0b429ff").size(), 2u);
}

TEST_F(FilePageTest, BoxSelection) {
  makeHome();
  // From the column gap over the 2nd to the 4th tile.
  auto drag = [&](vetra::f32::Point from, vetra::f32::Point to, key::Modifiers mods = {}) {
    d_.Press(from, mods);
    frame();
    d_.Move({from.X + 10, from.Y + 2}, true);
    d_.Move(to, true);
    frame();
  };
  drag({247, 100}, {800, 110});
  EXPECT_TRUE(app_->fileBoxHot);
  auto dump = frame();
  EXPECT_FALSE(testing::fillsOf(dump, "#0071ff38").empty());
  d_.Release({800, 110});
  frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{".bashrc", "a.txt", "b.bin"}));
  EXPECT_EQ(app_->fileAnchor, "b.bin");
  // With Ctrl the box adds to the selection and drops what it no longer covers.
  d_.Advance(1s);
  d_.Click(tileAt(6));
  frame();
  d_.Advance(1s);
  drag({247, 100}, {800, 110}, key::ModCtrl);
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"README", ".bashrc", "a.txt", "b.bin"}));
  d_.Move({300, 110}, true);
  frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"README", ".bashrc"}));
  d_.Release({300, 110});
  frame();
  // A press and release on empty space clears the selection; with Ctrl it stays.
  d_.Advance(1s);
  d_.Click({247, 100}, key::ModCtrl);
  frame();
  EXPECT_EQ(app_->fileSel.size(), 2u);
  d_.Advance(1s);
  d_.Click({247, 100});
  frame();
  EXPECT_TRUE(app_->fileSel.empty());
  // A box inside the gap between tile rows selects nothing.
  d_.Advance(1s);
  drag({300, 121}, {900, 127});
  d_.Release({900, 127});
  frame();
  EXPECT_TRUE(app_->fileSel.empty());
}

TEST_F(FilePageTest, ListViewCrumbsAndKeys) {
  makeHome();
  // The list view: head over y 48–88 with its line at 87.
  d_.Click({1200 - 8 - 14, 24});
  auto dump = frame();
  ASSERT_TRUE(app_->fileListMode);
  dump = frame();
  EXPECT_TRUE(filled(dump, "#f8f9faff", {{0, 48}, {1200, 88}}));
  EXPECT_TRUE(filled(dump, "#d4d9e1ff", {{0, 87}, {1200, 88}}));
  for (const char* t : {"名称", "类型", "大小", "修改时间"}) EXPECT_TRUE(has(dump, std::string("semantic label ") + t)) << t;
  // A click right of a file's name only selects; one click on a folder's name lists it.
  d_.Click({400, 88 + 40 + 20});
  frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{".bashrc"}));
  EXPECT_EQ(app_->snapshot().filePath, sshd_->Home().string());
  // Keys: F2 renames the one selected file; Escape closes the dialog.
  d_.Key("F2");
  frame();
  EXPECT_TRUE(app_->fileRenameOn);
  EXPECT_EQ(app_->fileNameEd.Text(), ".bashrc");
  d_.Key("⎋");
  frame();
  EXPECT_FALSE(app_->fileRenameOn);
  d_.Key("N", key::ModCtrl);
  frame();
  EXPECT_FALSE(app_->fileMkdirOn);
  d_.Key("N", key::ModCtrl | key::ModShift);
  frame();
  EXPECT_TRUE(app_->fileMkdirOn);
  app_->fileMkdirOn = false;
  d_.Advance(1s);
  d_.Click({16 + 30, 88 + 20});  // the folder's name
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] {
    snap t = app_->snapshot();
    return t.filePath == (sshd_->Home() / "docs").string() && !t.fileLoading;
  }));
  dump = frame();
  EXPECT_TRUE(has(dump, "semantic label 此目录为空"));
  EXPECT_TRUE(filled(dump, "#f8f9faff", {{0, 48}, {1200, 88}}));  // the head stays
  // Alt+↑ goes up; F5 reloads.
  d_.Key("↑", key::ModAlt);
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] {
    snap t = app_->snapshot();
    return t.filePath == sshd_->Home().string() && !t.fileLoading;
  }));
  const int64_t seq = app_->snapshot().fileSeq;
  frame();
  d_.Key("F5");
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().fileSeq == seq + 1; }));
  // The view survives opening another host.
  app_->resetFileUI();
  app_->openFiles(3);
  frame();
  EXPECT_TRUE(app_->fileListMode);
}

}  // namespace
}  // namespace korvel::desktop
