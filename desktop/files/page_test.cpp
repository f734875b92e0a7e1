// The file page's frame, bar, views, selection and keys in the frame driver, against the sshd
// fixture as the team's host and the in-process fake Trelmar.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/kit/fills_testing.h"
#include "desktop/files/entries_testing.h"
#include "toolkit/gpu/testdata/partial_frames.h"
#include "desktop/testing.h"
#include "service/records.h"
#include "sshsess/testing.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"
#include "toolkit/io/key/event.h"
#include "toolkit/widget/material/editor.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
namespace key = vetra::io::key;
using testing::waitUntil;
using vetra::framedriver::Driver;

// In the whole 1200 × 782 window at 1 px per dp: the first host card's "文件", where the file
// page begins, and the folder icon's body in the page's first tile.
constexpr vetra::f32::Point kFilesButton{224, 362};
constexpr float kPageTop = 105;
constexpr vetra::f32::Rectangle kFirstIcon{{29, 187}, {59, 205}};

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

// The chevron keeps 1.3 px at any density; the line icons stroke 1.3 px per whole dp pixel.
TEST(FileIconTest, StrokeWidths) {
  const NRGBA ink{0x4f, 0x4f, 0x4f, 0xff};
  struct row {
    float px;
    std::string chevron, icon;
  };
  for (const row& r : {row{1, "stroke 1.3", "stroke 1.3"}, row{2, "stroke 1.3", "stroke 2.6"}}) {
    Driver d({200, 200}, testing::scale(r.px));
    d.Frame(layoutChevron);
    EXPECT_EQ(d.Dump("stroke"), std::vector<std::string>{r.chevron}) << r.px;
    for (const auto& icon : std::vector<iconFn>{
             [](layout::Context gtx, NRGBA c) { return layoutDownloadIcon(c, gtx); },
             [](layout::Context gtx, NRGBA c) { return layoutRenameIcon(c, gtx); },
             [](layout::Context gtx, NRGBA c) { return layoutDeleteIcon(c, gtx); }}) {
      d.Frame([&](layout::Context gtx) { return icon(gtx, ink); });
      const std::vector<std::string> strokes = d.Dump("stroke");
      ASSERT_FALSE(strokes.empty());
      for (const std::string& l : strokes) EXPECT_EQ(l, r.icon) << r.px;
    }
  }
}

// The drop target's frame: four bands, 1 px once two bands would meet.
TEST(FileDropFrameTest, Bands) {
  Driver d({200, 200});
  auto bands = [&](int w, int h, int t) {
    d.Frame([&](layout::Context gtx) {
      paintDropFrame(w, h, t, gtx);
      return layout::Dimensions{};
    });
    std::vector<vetra::f32::Rectangle> out;
    for (const testing::fill& f : testing::fillsOf(d.Dump(), "#0071ffff")) out.push_back(f.r);
    return out;
  };
  using R = vetra::f32::Rectangle;
  EXPECT_EQ(bands(100, 40, 2), (std::vector<R>{{{0, 0}, {100, 2}}, {{0, 38}, {100, 40}}, {{0, 0}, {2, 40}}, {{98, 0}, {100, 40}}}));
  EXPECT_EQ(bands(100, 4, 2), (std::vector<R>{{{0, 0}, {100, 1}}, {{0, 3}, {100, 4}}, {{0, 0}, {1, 4}}, {{99, 0}, {100, 4}}}));
  EXPECT_TRUE(bands(0, 40, 2).empty());
  EXPECT_TRUE(bands(100, 40, 0).empty());
}

class FilePageTest : public testing::filePageFixture {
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
  // Where along the bar's middle the pointer hovers crumb i; fails the test when nowhere.
  float crumbAt(int i) {
    for (float x = 10; x < 1100; x += 4) {
      d_.Move({x, 24});
      frame();
      if (app_->fileCrumbBtn(i).Hovered()) return x;
    }
    ADD_FAILURE() << "no crumb " << i;
    return 0;
  }
  bool listedAt(const std::string& path) {
    return waitUntil(win_, [&] {
      snap t = app_->snapshot();
      return t.filePath == path && !t.fileLoading && t.fileErr.empty();
    });
  }
  // The logins sshd accepted so far.
  size_t logins() const {
    std::ifstream f(sshd_->Dir() / "sshd.log");
    size_t n = 0;
    for (std::string l; std::getline(f, l);) n += l.find("Accepted password for ") != std::string::npos;
    return n;
  }
  // The bar beside the crumbs (x 800, far right of the last one) and on a crumb, in
  // the view shown: a press beside the crumbs clears the selection; a right press there or on a
  // crumb clears it too and opens the background menu at the pointer, without opening a folder.
  void barPresses(vetra::f32::Point entry) {
    const vetra::f32::Point beside{800, 24}, onCrumb{crumbAt(1), 24};
    const std::string path = app_->snapshot().filePath;
    auto select = [&] {
      app_->closeFileMenu();
      frame();
      d_.Advance(1s);
      d_.Click(entry);
      frame();
      ASSERT_EQ(app_->fileSel.size(), 1u);
    };
    select();
    d_.Advance(1s);
    d_.Click(beside);
    frame();
    EXPECT_TRUE(app_->fileSel.empty());
    EXPECT_FALSE(app_->fileMenuOn);
    for (const vetra::f32::Point at : {beside, onCrumb}) {
      SCOPED_TRACE(at.String());
      select();
      d_.Advance(1s);
      rightPress(at);
      frame();
      EXPECT_TRUE(app_->fileSel.empty());
      EXPECT_TRUE(app_->fileMenuOn);
      EXPECT_EQ(app_->fileMenuX, int(at.X));
      EXPECT_EQ(app_->fileMenuY, int(at.Y));
      EXPECT_EQ(app_->fileMenuName, "");
    }
    frame();
    EXPECT_EQ(app_->snapshot().filePath, path);
    EXPECT_FALSE(app_->snapshot().fileLoading);
  }
  void setEditor(bool on, bool saving = false) {
    std::lock_guard lock(app_->mu);
    app_->fileEditOn = on;
    app_->fileEditSaving = saving;
    app_->fileEditName = on ? "a.txt" : "";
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
  d_.Key("F2");  // two selected: nothing to rename
  frame();
  EXPECT_FALSE(app_->fileRenameOn);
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
  EXPECT_TRUE(has(dump, "color #666666ff"));
  const auto icon = testing::fillsOf(dump, "#f0b429ff");
  ASSERT_EQ(icon.size(), 2u);
  EXPECT_EQ(icon[1].r.Max.X - icon[1].r.Min.X, 28);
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
  EXPECT_EQ(app_->fileNameEd.Text(), "");  // not the rename's name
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


// What the card's "文件" does, with the host's login held by the service: "正在连接" until it
// arrives, then the tiles of "/", folders first, five columns of 227 px, rows 72 px apart.
TEST_F(FilePageTest, ConnectingUntilTheLoginArrivesThenRootTiles) {
  std::mutex m;
  std::condition_variable cv;
  bool held = true;
  srv_->Handle("GET", "/teams/7/terms/3/credential", [&](const trelmar::Request&) {
    std::unique_lock l(m);
    cv.wait_for(l, 60s, [&] { return !held; });
    return trelmar::Reply::Text(
        200,
        service::Encode(service::Credential{"127.0.0.1", sshd_->Port(), sshd_->User(), sshd_->Password()}).dump(),
        "application/json");
  });
  auto release = [&] {
    {
      std::lock_guard l(m);
      held = false;
    }
    cv.notify_all();
  };
  struct releaser {
    std::function<void()> f;
    ~releaser() { f(); }
  } guard{release};
  srv_->ClearRequests();
  app_->resetFileUI();
  app_->go([this] { app_->openFiles(3); });
  for (size_t n = 1;; n++) {  // the login is asked for and held
    ASSERT_TRUE(srv_->WaitRequests(n, 30s));
    if (srv_->Requests()[n - 1].path == "/teams/7/terms/3/credential") break;
  }
  auto dump = frame();
  EXPECT_TRUE(has(dump, "semantic label 正在连接"));
  EXPECT_TRUE(testing::fillsOf(dump, "#f0b429ff").empty());
  release();
  ASSERT_TRUE(listedAt("/"));
  frame();  // the new listing taken (it empties the selection)
  const snap s = app_->snapshot();
  ASSERT_GE(s.fileEntries->size(), 6u);
  EXPECT_TRUE(std::ranges::is_partitioned(*s.fileEntries, &fileItem::Dir));
  std::vector<std::string> all;
  for (const fileItem& e : *s.fileEntries) all.push_back(e.Name);
  app_->setFileSel(all);
  dump = frame();
  EXPECT_FALSE(has(dump, "semantic label 正在连接"));
  for (int k = 0; k < 6; k++) {
    const float x = 16.0f + 235.0f * float(k % 5), y = 56.0f + 72.0f * float(k / 5);
    EXPECT_TRUE(filled(dump, "#e8f2ffff", {{x, y}, {x + 227, y + 64}})) << k;
  }
}

// A folder sftp may not read: its error in red with a 72 px "重试", which lists it on the same
// connection once it is readable again.
TEST_F(FilePageTest, UnreadableFolderAndRetry) {
  makeHome();
  const fs::path docs = sshd_->Home() / "docs";
  std::ofstream(docs / "inside.txt") << "x";
  ASSERT_EQ(chmod(docs.c_str(), 0), 0);
  app_->openFilePath(docs.string());
  const std::string err = app_->snapshot().fileErr;
  ASSERT_FALSE(err.empty());
  auto dump = frame();
  EXPECT_TRUE(has(dump, "semantic label " + err));
  EXPECT_TRUE(has(dump, "color #d32f2fff"));
  EXPECT_TRUE(has(dump, "semantic label 重试"));
  const std::vector<testing::fill> fills = testing::fills(dump);
  const auto button = std::ranges::find_if(
      fills, [](const testing::fill& f) { return f.r.Max.X - f.r.Min.X == 72 && f.r.Max.Y - f.r.Min.Y == 32; });
  ASSERT_NE(button, fills.end());
  ASSERT_EQ(chmod(docs.c_str(), 0755), 0);
  const size_t before = logins();
  d_.Click({(button->r.Min.X + button->r.Max.X) / 2, (button->r.Min.Y + button->r.Max.Y) / 2});
  frame();
  ASSERT_TRUE(listedAt(docs.string()));
  ASSERT_EQ(app_->snapshot().fileEntries->size(), 1u);
  EXPECT_EQ(logins(), before);
  dump = frame();
  EXPECT_TRUE(has(dump, "semantic label inside.txt"));
}

// The message view's text is start-aligned and wraps freely: every line of a long error, its
// short last line too, begins at the same x; the notice without retry the same.
TEST_F(FilePageTest, MessageLinesStartAligned) {
  std::string text;
  for (int i = 0; i < 12; i++) text += "无法读取目录";  // 72 characters, 14 px each
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry);
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({320, 400});
      return app_->layoutFileMessage(th(), text, retry, 0, gtx);
    });
    // The glyphs' fills top to bottom, a new line where one starts 10 px below the line's
    // first; each line's leftmost edge.
    auto glyphs = testing::fillsOf(d_.Dump(), retry ? "#d32f2fff" : "#666666ff");
    std::ranges::sort(glyphs, {}, [](const testing::fill& f) { return f.r.Min.Y; });
    std::vector<std::pair<float, float>> lines;  // top, left
    for (const testing::fill& f : glyphs) {
      if (lines.empty() || f.r.Min.Y - lines.back().first >= 10) lines.push_back({f.r.Min.Y, f.r.Min.X});
      lines.back().second = std::min(lines.back().second, f.r.Min.X);
    }
    ASSERT_GE(lines.size(), 3u);
    for (const auto& [top, left] : lines) EXPECT_NEAR(left, lines[0].second, 3) << top;
  }
}

// Crumbs: the host, "home" and the user; the last one reloads, the others open their folder.
TEST_F(FilePageTest, CrumbClicks) {
  makeHome();
  ASSERT_EQ(sshd_->Home().parent_path(), fs::path("/home"));
  auto dump = frame();
  for (const std::string& l : {"web（" + sshd_->User() + "@127.0.0.1）", std::string("home"), sshd_->User()}) {
    EXPECT_TRUE(has(dump, "semantic label " + l)) << l;
  }
  const int64_t seq = app_->snapshot().fileSeq;
  d_.Click({crumbAt(2), 24});
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().fileSeq == seq + 1 && !app_->snapshot().fileLoading; }));
  EXPECT_EQ(app_->snapshot().filePath, sshd_->Home().string());
  d_.Click({crumbAt(1), 24});
  frame();
  ASSERT_TRUE(listedAt("/home"));
  d_.Click({crumbAt(0), 24});
  frame();
  ASSERT_TRUE(listedAt("/"));
  EXPECT_EQ(app_->fileCrumbBtns.size(), 3u);  // the records of the deeper crumbs stay
}

TEST_F(FilePageTest, TheBarInTheTileViewClearsTheSelectionAndOpensTheMenu) {
  makeHome();
  barPresses(tileAt(3));
}

TEST_F(FilePageTest, TheBarInTheListViewClearsTheSelectionAndOpensTheMenu) {
  makeHome();
  app_->setFileListMode(true);
  frame();
  barPresses({400, 88 + 40 + 20});
}

// List rows: #F8F8F8 under the pointer unless selected.
TEST_F(FilePageTest, RowHover) {
  makeHome();
  app_->setFileListMode(true);
  frame();
  const vetra::f32::Rectangle row1{{0, 128}, {1200, 168}};
  d_.Move({600, 150});
  auto dump = frame();
  dump = frame();
  EXPECT_TRUE(filled(dump, "#f8f8f8ff", row1));
  EXPECT_FALSE(filled(dump, "#f8f8f8ff", {{0, 88}, {1200, 128}}));
  d_.Click({600, 150});
  frame();
  dump = frame();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{".bashrc"}));
  EXPECT_TRUE(filled(dump, "#e8f2ffff", row1));
  EXPECT_FALSE(filled(dump, "#f8f8f8ff", row1));
}

// Escape closes the topmost first: a dialog over the menu, then the menu.
TEST_F(FilePageTest, EscapeClosesTheDialogBeforeTheMenu) {
  makeHome();
  rightPress(tileAt(2));
  frame();
  ASSERT_TRUE(app_->fileMenuOn);
  app_->fileDeleteOn = true;  // as the menu's delete item opens it
  d_.Key("⎋");
  frame();
  EXPECT_FALSE(app_->fileDeleteOn);
  EXPECT_TRUE(app_->fileMenuOn);
  d_.Key("⎋");
  frame();
  EXPECT_FALSE(app_->fileMenuOn);
}

// While the editor is open the list's keys are not taken; while a change holds the busy flag,
// Return still opens the selected folder.
TEST_F(FilePageTest, KeysUnderTheEditorAndWhileBusy) {
  makeHome();
  const std::string home = sshd_->Home().string();
  const int64_t seq = app_->snapshot().fileSeq;
  d_.Click(tileAt(0));  // docs
  frame();
  setEditor(true);
  frame();
  for (const auto& [name, mods] : std::vector<std::pair<std::string, key::Modifiers>>{
           {"F5", {}}, {"F2", {}}, {"↑", key::ModAlt}, {"⏎", {}}}) {
    d_.Key(name, mods);
    frame();
  }
  EXPECT_FALSE(app_->fileRenameOn);
  setEditor(false);
  frame();  // keys go to what the last frame asked for, as in the window
  // A key that does act afterwards: its reload is the only one, and the folder is unchanged.
  d_.Key("F5");
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().fileSeq >= seq + 1 && !app_->snapshot().fileLoading; }));
  EXPECT_EQ(app_->snapshot().fileSeq, seq + 1);
  EXPECT_EQ(app_->snapshot().filePath, home);
  frame();

  const App::fileAction held = app_->beginFileAction();
  ASSERT_TRUE(held.ok);
  ASSERT_TRUE(app_->snapshot().fileBusy);
  d_.Click(tileAt(0));
  frame();
  d_.Key("⏎");
  frame();
  ASSERT_TRUE(listedAt(home + "/docs"));
  EXPECT_TRUE(app_->snapshot().fileBusy);
  app_->finishFileAction(held.gen, {}, false);
}

// Tab in the focused editor field is taken by the page: no tab in the text, and the focus stays
// (the router would otherwise move it to the next widget), also while it saves.
TEST_F(FilePageTest, TabInTheEditorFieldDoesNothing) {
  makeHome();
  {
    std::lock_guard lock(app_->mu);
    app_->fileEditOn = true;
    app_->fileEditName = "a.txt";
    app_->fileEditBody = std::string("ab");
    app_->fileEditSeq++;
  }
  // The editor's own view comes with its issue; the field is laid out beside the page here so it
  // can hold the focus.
  auto editorFrame = [&] {
    d_.Frame([&](layout::Context gtx) {
      gtx.Constraints = layout::Exact({1200, 782});
      layout::Dimensions dims = app_->layoutFilePage(th(), gtx, app_->snapshot());
      gtx.Constraints = layout::Exact({400, 100});
      material::Editor(th(), &app_->fileEditEd, "").Layout(gtx);
      return dims;
    });
  };
  editorFrame();
  ASSERT_EQ(app_->fileEditEd.Text(), "ab");
  d_.Execute(key::FocusCmd{.Tag = &app_->fileEditEd});
  editorFrame();
  ASSERT_TRUE(d_.Focused(&app_->fileEditEd));
  app_->fileEditEd.SetCaret(1, 1);
  for (const bool saving : {false, true}) {
    setEditor(true, saving);
    d_.Key("Tab");
    editorFrame();
    EXPECT_EQ(app_->fileEditEd.Text(), "ab") << saving;
    EXPECT_TRUE(d_.Focused(&app_->fileEditEd)) << saving;
  }
}

// The whole window: the host card's "文件" opens the file page below the header, its first tile
// at (16, 56) of the page with the folder icon in it. The program test under Xvfb clicks the
// same point and looks at the same icon.
TEST_F(FilePageTest, HostCardOpensThePage) {
  app_->closeFiles();
  {
    std::lock_guard lock(app_->mu);
    app_->page = pageHosts;
  }
  Driver d({1200, 782});
  d.Constraints = layout::Exact({1200, 782});
  auto window = [&] {
    d.Frame([&](layout::Context gtx) { return app_->Layout(th(), gtx); });
    return d.Dump();
  };
  auto dump = window();
  // The card's two outline buttons, "终端" and "文件".
  std::vector<vetra::f32::Rectangle> buttons;
  for (const testing::fill& f : testing::fillsOf(dump, "#d5dbe3ff")) {
    if (f.r.Max.X - f.r.Min.X == 119 && f.r.Max.Y - f.r.Min.Y == 32) buttons.push_back(f.r);
  }
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_TRUE(has(dump, "semantic label 文件"));
  EXPECT_TRUE(buttons[1].Min.X < kFilesButton.X && kFilesButton.X < buttons[1].Max.X &&
              buttons[1].Min.Y < kFilesButton.Y && kFilesButton.Y < buttons[1].Max.Y);
  d.Click(kFilesButton);
  window();
  // The click opens the session on a task: the page turns first, then "/" is listed.
  ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().page == pageFiles; }));
  ASSERT_TRUE(listedAt("/"));
  EXPECT_EQ(app_->snapshot().page, pageFiles);
  dump = window();
  EXPECT_TRUE(filled(dump, "#eef2f7ff", {{0, kPageTop + 47}, {1200, kPageTop + 48}}));  // the bar's line
  EXPECT_TRUE(filled(dump, "#f0b429ff", kFirstIcon));
}

// Every kind of selection change, in both views, is drawn in the frame that makes it: that frame
// drawn partially equals it drawn whole, it equals the page laid out again (the picture the
// window keeps when nothing else comes), and exactly the selected entries have the selection's
// fill. A Shift range ends below the rows it selects and a plain click below the ones it
// deselects, which a view that took each entry's input only as it drew it got wrong.
TEST_F(FilePageTest, EverySelectionChangeIsDrawnInItsFrame) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  for (int k = 1; k <= 5; k++) std::ofstream(sshd_->Home() / fmt::format("c{}.txt", k)) << "c";
  makeHome();
  ASSERT_EQ(app_->snapshot().fileEntries->size(), 12u);
  auto page = [&](layout::Context gtx) {
    gtx.Constraints = layout::Exact({1200, 782});
    return app_->layoutFilePage(th(), gtx, app_->snapshot());
  };
  auto box = [&](vetra::f32::Point from, vetra::f32::Point to) {
    d_.Advance(1s);
    d_.Press(from);
    frame();
    d_.Move({from.X + 10, from.Y + 10}, true);
    d_.Move(to, true);
    frame();
    d_.Release(to);
  };
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "list" : "tiles");
    app_->setFileListMode(list);
    frame();
    EXPECT_EQ(pf.Frame(d_.Ops()), "");
    auto at = [&](int k) { return list ? vetra::f32::Point{700, 88 + 40.0f * float(k) + 20} : tileAt(k); };
    auto check = [&](const std::string& what, size_t selected) {
      SCOPED_TRACE(what);
      frame();
      EXPECT_EQ(pf.Frame(d_.Ops()), "");
      EXPECT_EQ(app_->fileSel.size(), selected);
      EXPECT_EQ(testing::fillsOf(d_.Dump(), "#e8f2ffff").size(), selected + 1);  // and the active view button
      EXPECT_EQ(d_.Settled(page), "");
    };
    auto click = [&](int k, key::Modifiers mods = {}) {
      d_.Advance(1s);
      d_.Click(at(k), mods);
    };
    click(1);
    check("click", 1);
    click(8, key::ModShift);
    check("Shift range below", 8);
    click(3, key::ModCtrl);
    check("Ctrl toggle", 7);
    click(10);
    check("plain click below the rest", 1);
    d_.Advance(1s);
    rightPress(at(4));
    check("right press", 1);
    d_.Key("⎋");
    check("menu closed", 1);
    // Boxes from the empty space right of the tiles, or below the list's rows.
    if (list) {
      box({600, 88 + 40 * 12 + 30}, {600, 88 + 40 * 5 + 10});
      check("box", 7);
      box({600, 88 + 40 * 12 + 30}, {600, 60});
      check("box over all", 12);
      click(2, key::ModCtrl);
      check("Ctrl toggle in a box's selection", 11);
    } else {
      box({1190, 60}, {600, 140});
      check("box", 6);
      box({1190, 60}, {10, 300});
      check("box over all", 12);
      click(2, key::ModCtrl);
      check("Ctrl toggle in a box's selection", 11);
    }
    d_.Advance(1s);
    d_.Click(list ? vetra::f32::Point{600, 700} : vetra::f32::Point{600, 600});
    check("background press", 0);
  }
  // A reload that drops selected entries, in the list view where it stands now.
  box({600, 88 + 40 * 12 + 30}, {600, 60});
  frame();
  ASSERT_EQ(app_->fileSel.size(), 12u);
  for (int k = 1; k <= 3; k++) fs::remove(sshd_->Home() / fmt::format("c{}.txt", k));
  const int64_t seq = app_->snapshot().fileSeq;
  d_.Key("F5");
  frame();
  ASSERT_TRUE(waitUntil(win_, [&] {
    snap t = app_->snapshot();
    return t.fileSeq == seq + 1 && !t.fileLoading && t.fileEntries->size() == 9;
  }));
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
  EXPECT_TRUE(app_->fileSel.empty());
  EXPECT_EQ(testing::fillsOf(d_.Dump(), "#e8f2ffff").size(), 1u);  // the active view button
  EXPECT_EQ(d_.Settled(page), "");
}

// The list's scroll bar lies under the views' overlay, yet its presses come first: a drag of
// the thumb and a click on the track scroll, in both views, with no box and the selection kept.
// Where the list fits there is no bar, and a press in its place starts a box as anywhere else.
TEST_F(FilePageTest, TheScrollBarTakesItsPressesBeforeTheBox) {
  const fs::path h = sshd_->Home();
  for (int i = 0; i < 300; i++) std::ofstream(h / fmt::format("f{:03}.txt", i)) << "x";
  makeHome();
  const float barX = 1200 - 8 - 5;  // the bar's middle: 10 px wide, 8 px inside the edge
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "list" : "tiles");
    app_->setFileListMode(list);
    frame();
    const float top = list ? 88 : 48;
    d_.Advance(1s);
    d_.Click(list ? vetra::f32::Point{700, top + 60} : tileAt(1));
    frame();
    ASSERT_EQ(app_->fileSel.size(), 1u);
    const std::vector<std::string> sel = app_->fileSel;
    d_.Advance(1s);
    d_.Press({barX, top + 12});
    frame();
    for (float y = top + 40; y <= top + 300; y += 65) {
      d_.Move({barX, y}, true);
      frame();
      EXPECT_FALSE(app_->fileBoxOn);
    }
    d_.Release({barX, top + 300});
    frame();
    const int dragged = app_->fileList.Position.First;
    EXPECT_GT(dragged, 10);
    EXPECT_EQ(app_->fileSel, sel);
    EXPECT_TRUE(testing::fillsOf(d_.Dump(), "#0071ff38").empty());  // no box drawn
    d_.Advance(1s);
    d_.Click({barX, 760});
    frame();
    frame();
    EXPECT_GT(app_->fileList.Position.First, dragged);
    EXPECT_EQ(app_->fileSel, sel);
    EXPECT_FALSE(app_->fileBoxOn);
  }
  // A folder that fits: the bar's place is empty space.
  for (int i = 0; i < 300; i++) fs::remove(h / fmt::format("f{:03}.txt", i));
  app_->openFilePath(h.string());
  ASSERT_TRUE(listedAt(h.string()));
  frame();
  d_.Advance(1s);
  d_.Press({barX, 700});
  frame();
  EXPECT_TRUE(app_->fileBoxOn);
  d_.Release({barX, 700});
  frame();
}

// A box selection over a row of tiles that then shrinks to one tile and goes, each frame drawn
// only where it changed: the tiles it leaves lose their fill, as in the frames drawn whole.
TEST_F(FilePageTest, ShrinkingBoxSelectionDrawsPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  makeHome();
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
  d_.Press({247, 100});
  frame();
  d_.Move({257, 102}, true);
  for (float x : {1100.f, 900.f, 700.f, 500.f, 300.f, 260.f}) {
    d_.Move({x, 180}, true);
    frame();
    EXPECT_EQ(pf.Frame(d_.Ops()), "") << "box to " << x;
    EXPECT_TRUE(pf.LastPartial()) << "box to " << x;
  }
  d_.Release({260, 180});
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "") << "box released";
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
}

// The same in a folder of 2,000 files, where the box spans many rows of tiles: it grows over
// the window, then shrinks in both directions and along one, each step leaving tiles it
// deselects; then a Ctrl box adds to a selection and shrinks back to it. Every frame drawn
// only where it changed equals the frame drawn whole.
TEST_F(FilePageTest, BoxSelectionInALargeFolderDrawsPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  const fs::path h = sshd_->Home();
  for (const char* skel : {".bash_logout", ".profile", ".bashrc"}) fs::remove(h / skel);
  for (int i = 0; i < 2000; i++) std::ofstream(h / fmt::format("f{:04}.txt", i)) << "x";
  sshd_->ChownHome();
  app_->openFilePath(h.string());
  ASSERT_TRUE(listedAt(h.string()));
  frame();
  ASSERT_EQ(app_->snapshot().fileEntries->size(), 2000u);
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
  auto boxTo = [&](vetra::f32::Point p, const std::string& what) {
    d_.Move(p, true);
    frame();
    EXPECT_EQ(pf.Frame(d_.Ops()), "") << what;
    EXPECT_TRUE(pf.LastPartial()) << what;
  };
  d_.Press({247, 100});
  frame();
  d_.Move({257, 104}, true);
  for (vetra::f32::Point p : std::initializer_list<vetra::f32::Point>{
           {1150, 740}, {900, 600}, {900, 300}, {600, 300}, {1000, 700}, {480, 170}, {260, 110}}) {
    boxTo(p, fmt::format("plain box to {},{}", p.X, p.Y));
  }
  d_.Release({260, 110});
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "") << "box released";
  const size_t before = app_->fileSel.size();
  d_.Advance(1s);
  d_.Press({247, 400}, key::ModCtrl);
  frame();
  d_.Move({257, 404}, true);
  for (vetra::f32::Point p : std::initializer_list<vetra::f32::Point>{{1150, 700}, {700, 500}, {260, 410}}) {
    boxTo(p, fmt::format("Ctrl box to {},{}", p.X, p.Y));
  }
  d_.Release({260, 410}, key::ModCtrl);
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "") << "Ctrl box released";
  EXPECT_GE(app_->fileSel.size(), before);
  frame();
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
}

}  // namespace
}  // namespace korvel::desktop
