// Dragging entries onto folders: the payload and the ghost's geometry as tables, then real drags
// through the frame driver's router on the file page of an App whose session lists the sshd
// fixture's home, files checked on disk.
#include "desktop/files/drag.h"

#include <array>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "desktop/files/entries_testing.h"
#include "desktop/files/ops.h"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;
using testing::fill;
using testing::fillsOf;
using testing::waitUntil;
using vetra::image::Rect;

TEST(DragPayloadTest, Table) {
  EXPECT_EQ(encodeDragMove("/srv/", {"a.txt", "logs"}), "/srv\na.txt\nlogs");
  EXPECT_EQ(encodeDragMove("/", {"a", "b"}), "/\na\nb");
  EXPECT_EQ(encodeDragMove("/x", {"", "b\r", "c\nd"}), "/x");
  EXPECT_EQ(decodeDragMove("/x//\nb\r\n\nc"), (dragPayload{"/x", {"c"}}));
  EXPECT_EQ(decodeDragMove(""), dragPayload{});
  EXPECT_EQ(decodeDragMove("/srv\na.txt\nlogs"), (dragPayload{"/srv", {"a.txt", "logs"}}));

  EXPECT_EQ(dragMoveNames({"a", "b"}, "b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dragMoveNames({"a", "b"}, "c"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(dragMoveNames({"a\n", "b\r"}, "b\r"), (std::vector<std::string>{"b\r"}));
  EXPECT_EQ(dragMoveNames({"a"}, ""), (std::vector<std::string>{}));

  const std::vector<fileItem> entries{{.Name = "d", .Dir = true}, {.Name = "e", .Dir = true}, {.Name = "f"}};
  struct row {
    std::vector<std::string> names;
    const char* hovered;
    bool ok;
  };
  for (const row& c : {row{{"f"}, "d", true}, row{{"d"}, "d", false}, row{{"d", "f"}, "e", true},
                       row{{"d", "e"}, "e", false}, row{{"f"}, "f", false}, row{{"f"}, "ghost", false},
                       row{{}, "d", false}, row{{" "}, "d", false}}) {
    EXPECT_EQ(dragDropAllowed("/srv", entries, c.names, c.hovered), c.ok) << c.hovered;
  }
}

TEST(DragGhostTest, Geometry) {
  const auto s = softenColor({0xf0, 0xb4, 0x29, 0xff}, 0.46f);
  EXPECT_EQ((std::array<int, 4>{s.R, s.G, s.B, s.A}), (std::array<int, 4>{0xf7, 0xd7, 0x8b, 0xff}));
  const auto c = softenColor({0x9a, 0xa0, 0xa6, 0x80}, 0.42f);
  EXPECT_EQ((std::array<int, 4>{c.R, c.G, c.B, c.A}), (std::array<int, 4>{0xc4, 0xc8, 0xcb, 0x80}));
  const auto t = softenColor({0x5c, 0x6e, 0x82, 0xff}, 2);
  EXPECT_EQ((std::array<int, 3>{t.R, t.G, t.B}), (std::array<int, 3>{0xff, 0xff, 0xff}));

  vetra::framedriver::Driver d({200, 200});
  d.Frame([&](layout::Context gtx) {
    // Two folders and five files (three shown): files 50 px from (10, 8), folders 57 px from (8, 12).
    const auto [files, folders] = dragMixedSlots(76, 80, 8, 3, 3, 2, gtx);
    EXPECT_EQ(files, Rect(10, 8, 60, 65));
    EXPECT_EQ(folders, Rect(8, 12, 65, 58));
    EXPECT_EQ(dragFilePixelHeight(56, gtx), 64);
    EXPECT_EQ(dragIconInk(true, 4, gtx), Rect(0, 1, 8, 6));
    return layout::Dimensions{};
  });
  // The badge: at least 22 px, growing past it with 5 px of padding.
  EXPECT_EQ(dragCountBadge(76, 80, 8, 10, 5, 22).first, Rect(27, 29, 49, 51));
  const auto [badge, text] = dragCountBadge(76, 80, 24, 10, 5, 22);
  EXPECT_EQ(badge, Rect(21, 23, 55, 57));
  EXPECT_EQ(text, Rect(26, 35, 50, 45));
}

class FileDragTest : public testing::entriesTest {
 protected:
  // The list view's row i: the bar (48 px) and the head (40 px) above 40 px rows.
  static vetra::f32::Point rowAt(int i, float x = 300) { return {x, 88 + 40 * float(i) + 20}; }
  void listView() {
    app_->setFileListMode(true);
    frame();
  }
  // Presses at from, moves there in steps with the button held (a frame after each), and
  // leaves the button down.
  void dragTo(vetra::f32::Point from, vetra::f32::Point to, int steps = 4) {
    d_.Press(from);
    frame();
    for (int k = 1; k <= steps; k++) {
      const float f = float(k) / float(steps);
      d_.Move({from.X + (to.X - from.X) * f, from.Y + (to.Y - from.Y) * f}, true);
      frame();
    }
  }
  void release(vetra::f32::Point at) {
    d_.Release(at);
    frame();
    frame();
  }
  void expectIdle() {
    EXPECT_TRUE(app_->fileDragFrom.empty());
    EXPECT_TRUE(app_->fileDragPath.empty());
    EXPECT_TRUE(app_->fileDragNames.empty());
    EXPECT_TRUE(app_->fileDragHover.empty());
    EXPECT_TRUE(app_->fileDragOver.empty());
    EXPECT_FALSE(app_->fileDragArmed);
  }
  static bool filled(const std::vector<std::string>& dump, const std::string& color, vetra::f32::Rectangle r) {
    return std::ranges::any_of(fillsOf(dump, color), [&](const fill& f) { return f.r == r; });
  }
  // The ghost's card: its 76 × 80 border.
  static std::vector<fill> cards(const std::vector<std::string>& dump) {
    std::vector<fill> out;
    for (const fill& f : fillsOf(dump, "#ddddddff")) {
      if (f.r.Max.X - f.r.Min.X == 76 && f.r.Max.Y - f.r.Min.Y == 80) out.push_back(f);
    }
    return out;
  }
};

TEST_F(FileDragTest, ASmallMoveIsAClickAndAFurtherOneArms) {
  put("a.txt", "a");
  mkdir("dst");
  list();
  listView();  // dst, a.txt
  dragTo(rowAt(1), {rowAt(1).X + 3, rowAt(1).Y}, 1);
  EXPECT_FALSE(app_->fileDragArmed);
  EXPECT_EQ(app_->fileDragFrom, "a.txt");
  release({rowAt(1).X + 3, rowAt(1).Y});
  expectIdle();
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"a.txt"}));  // the click selected it

  app_->clearFileSel();
  dragTo(rowAt(1), {rowAt(1).X + 3, rowAt(1).Y + 1}, 1);
  EXPECT_TRUE(app_->fileDragArmed);
  // An unselected entry is selected alone first.
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(app_->fileDragNames, (std::vector<std::string>{"a.txt"}));
  d_.Cancel();
  frame();
  expectIdle();
}

TEST_F(FileDragTest, DraggingTheSelectionOntoAFolderMovesIt) {
  put("a.txt", "alpha");
  put("logs/l1", "l");
  put("other.txt", "o");
  mkdir("dst");
  list();
  listView();  // dst, logs, a.txt, other.txt
  const std::string h = home().string();
  app_->setFileSel({"a.txt", "logs"});
  dragTo(rowAt(2), rowAt(1));
  ASSERT_TRUE(app_->fileDragArmed);
  EXPECT_EQ(encodeDragMove(app_->fileDragPath, app_->fileDragNames), h + "\na.txt\nlogs");
  // Over the dragged folder: no drop look; the dragged rows fade.
  auto dump = frame();
  EXPECT_EQ(app_->fileDragHover, "logs");
  EXPECT_EQ(app_->fileDragOver, "");
  EXPECT_FALSE(filled(dump, "#c5dcffff", {{0, 128}, {1200, 168}}));
  EXPECT_EQ(std::ranges::count(dump, "opacity 0.42"), 2);
  // Over another folder: #C5DCFF with the 2 px frame.
  d_.Move(rowAt(0), true);
  dump = frame();
  EXPECT_EQ(app_->fileDragOver, "dst");
  EXPECT_TRUE(filled(dump, "#c5dcffff", {{0, 88}, {1200, 128}}));
  EXPECT_TRUE(filled(dump, "#0071ffff", {{0, 88}, {1200, 90}}));
  const int64_t before = seq();
  release(rowAt(0));
  expectIdle();
  ASSERT_TRUE(waitDone(before)) << s().banner;
  EXPECT_EQ(sshsess::testing::readLocal(home() / "dst/a.txt"), "alpha");
  EXPECT_EQ(sshsess::testing::readLocal(home() / "dst/logs/l1"), "l");
  EXPECT_TRUE(fs::exists(home() / "other.txt"));
  EXPECT_EQ(names(), (std::vector<std::string>{"dst", "other.txt"}));
}

TEST_F(FileDragTest, DropsThatMoveNothing) {
  put("a.txt", "a");
  put("b.txt", "b");
  mkdir("d");
  mkdir("logs");
  list();
  listView();  // d, logs, a.txt, b.txt
  const std::string h = home().string();
  struct row {
    const char* what;
    vetra::f32::Point at;
  };
  // Onto a file, empty space, the bar, outside the window.
  for (const row& c : {row{"file", rowAt(3)}, row{"space", rowAt(10)}, row{"bar", {600, 20}},
                       row{"outside", {600, -30}}}) {
    SCOPED_TRACE(c.what);
    app_->clearFileSel();
    dragTo(rowAt(2), c.at);
    EXPECT_TRUE(app_->fileDragArmed) << c.what;
    release(c.at);
    expectIdle();
    EXPECT_FALSE(s().fileBusy) << c.what;
    EXPECT_EQ(names(), (std::vector<std::string>{"d", "logs", "a.txt", "b.txt"})) << c.what;
  }
  EXPECT_EQ(s().banner, "");
  // The only dragged folder onto itself: nothing, and no banner.
  app_->clearFileSel();
  dragTo(rowAt(1), {rowAt(1).X + 40, rowAt(1).Y});
  release({rowAt(1).X + 40, rowAt(1).Y});
  expectIdle();
  EXPECT_EQ(s().banner, "");
  // One of several dragged folders: the reason.
  app_->setFileSel({"d", "logs"});
  dragTo(rowAt(1), rowAt(0));
  EXPECT_EQ(app_->fileDragOver, "");
  release(rowAt(0));
  EXPECT_EQ(s().banner, "不能把「d」移动到它自身或它的子目录");
  // A payload of another folder, or without names.
  const snap n = s();
  app_->dropFileDrag("d", "/elsewhere\na.txt", n);
  app_->dropFileDrag("d", h, n);
  EXPECT_FALSE(s().fileBusy);
  // While another action runs: the busy text.
  auto held = app_->beginFileAction();
  ASSERT_TRUE(held.ok);
  app_->clearFileSel();
  dragTo(rowAt(2), rowAt(0));
  release(rowAt(0));
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  app_->finishFileAction(held.gen, base::Ok(), false);
  EXPECT_EQ(names(), (std::vector<std::string>{"d", "logs", "a.txt", "b.txt"}));
  EXPECT_TRUE(fs::exists(home() / "a.txt"));
}

TEST_F(FileDragTest, TheGhostFollowsFadesInAndCounts) {
  for (int i = 0; i < 10; i++) put(fmt::format("f{}.bin", i), "x");
  for (const char* dir : {"d1", "d2"}) mkdir(dir);
  list();
  listView();  // d1, d2, f0.bin … f9.bin
  app_->setFileSel({"f0.bin"});
  dragTo(rowAt(2), {400, 300}, 1);
  ASSERT_TRUE(app_->fileDragArmed);
  auto dump = frame();
  std::vector<fill> card = cards(dump);
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].r.Min, (vetra::f32::Point{400 - 54, 300 - 90}));
  EXPECT_EQ(std::ranges::count(dump, "opacity 0.804"), 1);
  EXPECT_EQ(fillsOf(dump, "#c4c8cbff").size(), 1u);  // one plain file icon
  EXPECT_TRUE(d_.Window().WantsFrame);
  d_.Advance(std::chrono::milliseconds(80));
  EXPECT_EQ(std::ranges::count(frame(), "opacity 0.882"), 1);
  d_.Advance(std::chrono::milliseconds(80));
  EXPECT_EQ(std::ranges::count(frame(), "opacity 0.96"), 1);
  EXPECT_FALSE(d_.Window().WantsFrame);
  d_.Cancel();
  frame();

  // Ten files: three icons.
  std::vector<std::string> all;
  for (int i = 0; i < 10; i++) all.push_back(fmt::format("f{}.bin", i));
  app_->setFileSel(all);
  dragTo(rowAt(2), {400, 300}, 1);
  dump = frame();
  EXPECT_EQ(fillsOf(dump, "#c4c8cbff").size(), 3u);
  d_.Cancel();
  frame();

  // Two folders and five files: three files under two folders, 57 px wide from (8, 12).
  app_->setFileSel({"f0.bin", "d1", "f1.bin", "f2.bin", "d2", "f3.bin", "f4.bin"});
  dragTo(rowAt(2), {400, 300}, 1);
  dump = frame();
  EXPECT_EQ(fillsOf(dump, "#c4c8cbff").size(), 3u);
  const vetra::f32::Point o = cards(dump).at(0).r.Min;
  std::vector<vetra::f32::Rectangle> bodies;
  for (const fill& f : fillsOf(dump, "#f7d78bff")) {
    if (f.r.Max.X - f.r.Min.X == 57) bodies.push_back(f.r);
  }
  // Each folder body starts size / 5 = 11 px below its slot's top.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].Min, (vetra::f32::Point{o.X + 11, o.Y + 15 + 11}));
  EXPECT_EQ(bodies[1].Min, (vetra::f32::Point{o.X + 8, o.Y + 12 + 11}));
  d_.Cancel();
  frame();

  // At the page's top-left corner the page's clip cuts the card.
  app_->setFileSel({"f0.bin"});
  dragTo(rowAt(2), {20, 40}, 1);
  dump = frame();
  bool cut = false;
  for (const fill& f : fillsOf(dump, "#ddddddff")) {
    cut = cut || f.r == vetra::f32::Rectangle{{0, 0}, {20 - 54 + 76, 40 - 90 + 80}};
  }
  EXPECT_TRUE(cut);
}

TEST_F(FileDragTest, ADragWhoseRowScrolledAwayOrWhoseListingChangedEnds) {
  mkdir("dst");
  for (int i = 0; i < 60; i++) put(fmt::format("f{:02}", i), "x");
  list();
  listView();
  dragTo(rowAt(1), rowAt(3));
  ASSERT_TRUE(app_->fileDragArmed);
  for (int k = 0; k < 10 && app_->fileList.Position.First < 3; k++) {
    d_.Scroll(rowAt(5), {0, 400});
    frame();
  }
  ASSERT_GE(app_->fileList.Position.First, 3);
  d_.Release(rowAt(3));
  frame();
  const auto dump = frame();
  EXPECT_TRUE(cards(dump).empty());
  expectIdle();
  EXPECT_TRUE(fs::exists(home() / "f00"));

  app_->fileList.Position = {};
  frame();
  dragTo(rowAt(2), rowAt(4));
  ASSERT_TRUE(app_->fileDragArmed);
  const int64_t before = seq();
  app_->reloadFiles();
  ASSERT_TRUE(waitDone(before));
  expectIdle();
  d_.Release(rowAt(4));
  frame();
}

TEST_F(FileDragTest, AConnectionLostDuringADropKeepsEveryFile) {
  mkdir("dst");
  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) {
    all.push_back(fmt::format("f{:04}", i));
    sshsess::testing::writeLocal(home() / all.back(), all.back());
  }
  sshd_->ChownHome();
  list();
  listView();  // dst, f0000 …
  std::shared_ptr<sshsess::Conn> conn;
  {
    std::lock_guard lock(app_->mu);
    conn = app_->fileConn;
  }
  app_->setFileSel(all);
  dragTo(rowAt(1), rowAt(0));
  ASSERT_EQ(app_->fileDragOver, "dst");
  // The server is held from before the drop, so the move is under way after it whatever the
  // machine's load; let go until the first file has moved, then held again while the
  // connection is cut, so the cut falls between two renames.
  testing::heldServer server(sshd_->User());
  release(rowAt(0));
  ASSERT_TRUE(s().fileBusy);
  server.resume();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(home() / "dst" / all[0]) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server.hold();
  ASSERT_TRUE(fs::exists(home() / "dst" / all[0]));
  (void)conn->Close();
  server.resume();
  ASSERT_TRUE(waitUntil(win_, [&] { return !s().fileBusy; }));
  EXPECT_TRUE(s().banner.starts_with("移动「f")) << s().banner;
  EXPECT_NE(s().banner.find("失败："), std::string::npos) << s().banner;
  for (const std::string& n : all) {
    const fs::path at = fs::exists(home() / n) ? home() / n : home() / "dst" / n;
    EXPECT_EQ(sshsess::testing::readLocal(at), n);
  }
}

}  // namespace
}  // namespace korvel::desktop
