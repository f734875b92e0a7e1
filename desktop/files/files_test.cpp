#include "desktop/files/files.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using vetra::image::Rect;
using vetra::image::Rectangle;

std::vector<std::string> names(const std::vector<fileItem>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.Name);
  return out;
}

sshsess::FileInfo info(std::string name, bool dir = false, int64_t size = 0) {
  return {.Name = std::move(name), .Dir = dir, .Size = size, .Mode = 0, .ModTime = {}};
}

TEST(FileItems, FoldersFirstThenLowerCasedNamesThenBytes) {
  const auto t = std::chrono::system_clock::time_point{} + 1700000000s;
  std::vector<sshsess::FileInfo> listing{
      info("B.txt", false, 3), info("."),       info("b", true), info("a.txt"), info(".."),
      info("A.txt"),           info("A", true), info(".bashrc"), info(""),     info("../x"),
      info("Über"),            info("über"),    info("zeta")};
  listing[0].ModTime = t;
  const auto items = fileItems(listing);
  EXPECT_EQ(names(items),
            (std::vector<std::string>{"A", "b", ".bashrc", "A.txt", "a.txt", "B.txt", "zeta", "Über", "über"}));
  EXPECT_EQ(items[5], (fileItem{.Name = "B.txt", .Dir = false, .Size = 3, .ModTime = t}));
  EXPECT_TRUE(items[0].Dir);
  EXPECT_TRUE(fileItems({}).empty());
}

TEST(RemotePaths, CleanJoinParentCrumbs) {
  struct clean {
    std::string in, want;
  };
  for (const clean& c : std::vector<clean>{{"", "/"},
                                           {".", "/"},
                                           {"/", "/"},
                                           {"//", "/"},
                                           {"a", "/a"},
                                           {"/a/../..", "/"},
                                           {"/a/./b/", "/a/b"},
                                           {"a//b/../c/", "/a/c"},
                                           {"/..", "/"}}) {
    EXPECT_EQ(cleanRemote(c.in), c.want) << c.in;
  }
  struct join {
    std::string folder, name, want;
  };
  for (const join& j : std::vector<join>{{"/", "x", "/x"},
                                         {"/a/", "x", "/a/x"},
                                         {"/a", "", "/a"},
                                         {"/", "a/../b", "/b"},
                                         {"", "x", "/x"},
                                         {"/a", "..", "/"}}) {
    EXPECT_EQ(joinRemote(j.folder, j.name), j.want) << j.folder << " + " << j.name;
  }
  using parent = std::pair<std::string, bool>;
  EXPECT_EQ(parentRemote("/a"), parent("/", true));
  EXPECT_EQ(parentRemote("/a/b/"), parent("/a", true));
  EXPECT_EQ(parentRemote("/"), parent("/", false));
  EXPECT_EQ(remoteCrumbs("/srv//www/"),
            (std::vector<remoteCrumb>{{"", "/"}, {"srv", "/srv"}, {"www", "/srv/www"}}));
  EXPECT_EQ(remoteCrumbs(""), (std::vector<remoteCrumb>{{"", "/"}}));
}

TEST(FileTexts, ServerLabelSizeTimeMeta) {
  struct label {
    std::string title, detail, want;
  };
  for (const label& l : std::vector<label>{{" ", "u@h", "主机（u@h）"},
                                           {" web ", " root@10.0.0.5 ", "web（root@10.0.0.5）"},
                                           {"web", "  ", "web"},
                                           {"", "", "主机"}}) {
    EXPECT_EQ(fileServerLabel(l.title, l.detail), l.want) << l.title;
  }
  struct size {
    int64_t bytes;
    std::string want;
  };
  for (const size& s : std::vector<size>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
                                         {1536, "1.5 KB"},
                                         {1048575, "1024.0 KB"},
                                         {1048576, "1.0 MB"},
                                         {1073741823, "1024.0 MB"},
                                         {1073741824, "1.00 GB"},
                                         {-1, "—"}}) {
    EXPECT_EQ(formatSize(s.bytes, false), s.want) << s.bytes;
  }
  EXPECT_EQ(formatSize(4096, true), "—");

  const char* saved = getenv("TZ");
  const std::string was = saved ? saved : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // 2024-03-08T23:05Z
  EXPECT_EQ(formatMod(std::chrono::system_clock::time_point{} + 1709939100s), "2024-03-09 07:05");
  EXPECT_EQ(formatMod({}), "—");
  saved ? setenv("TZ", was.c_str(), 1) : unsetenv("TZ");
  tzset();

  EXPECT_EQ(fileTileMeta({.Name = "logs", .Dir = true, .Size = 4096}), "文件夹");
  EXPECT_EQ(fileTileMeta({.Name = "a.TXT", .Size = 1280}), "文本  ·  1.2 KB");
  EXPECT_EQ(fileTileMeta({.Name = "a.bin", .Size = 12}), "文件  ·  12 B");
}

TEST(FileTexts, PropertiesAndDeleteQuestions) {
  const std::vector<fileItem> entries{{.Name = "etc", .Dir = true},
                                      {.Name = "var", .Dir = true},
                                      {.Name = "a.txt", .Size = 1000},
                                      {.Name = "b.bin", .Size = 536},
                                      {.Name = "empty", .Size = 0}};
  using lines = std::vector<filePropLine>;
  const lines etc{{"名称", "etc"}, {"类型", "文件夹"}, {"位置", "/srv/etc"}, {"大小", "—"}, {"修改时间", "—"}};
  const lines atxt{{"名称", "a.txt"}, {"类型", "文本"}, {"位置", "/srv/a.txt"}, {"大小", "1000 B"}, {"修改时间", "—"}};
  const lines srv{{"名称", "srv"}, {"类型", "文件夹"}, {"位置", "/srv"}, {"大小", "—"}, {"修改时间", "—"}};
  struct row {
    std::string menu;
    std::vector<std::string> sel;
    lines want;
  };
  const row rows[] = {
      {"", {"etc", "a.txt"}, srv},                 // the background: the folder, whatever is selected
      {"etc", {}, etc},                            // the menu's entry
      {"etc", {"etc"}, etc},
      {"gone", {"a.txt"}, atxt},                   // the menu's entry unlisted: the one selected
      {"gone", {"missing"}, srv},
      {"gone", {}, srv},
      {"a.txt", {"a.txt", "b.bin", "missing"},     // a selection of files: their sizes summed
       {{"名称", "选中 3 项"}, {"类型", "3 个文件"}, {"位置", "/srv"}, {"大小", "1.5 KB"}, {"修改时间", "—"}}},
      {"etc", {"etc", "var"},
       {{"名称", "选中 2 项"}, {"类型", "2 个文件夹"}, {"位置", "/srv"}, {"大小", "—"}, {"修改时间", "—"}}},
      {"etc", {"etc", "empty"},
       {{"名称", "选中 2 项"}, {"类型", "1 个文件夹，1 个文件"}, {"位置", "/srv"}, {"大小", "—"}, {"修改时间", "—"}}},
  };
  for (const row& r : rows) EXPECT_EQ(filePropLines("/srv/", entries, r.menu, r.sel), r.want) << r.menu;
  EXPECT_EQ(dirPropLines("/")[0], (filePropLine{"名称", "/"}));

  struct question {
    std::vector<std::string> names;
    std::string want;
  };
  // Each names the folder it deletes in: by the whole path of the one entry, or the folder.
  const question questions[] = {
      {{}, "确定删除？"},
      {{"etc"}, "确定删除文件夹「/srv/etc」？将删除整个文件夹及其内容。"},
      {{"etc", "var"}, "确定删除 /srv 中选中的 2 个文件夹？将删除整个文件夹及其内容。"},
      {{"etc", "a.txt", "b.bin"}, "确定删除 /srv 中选中的 3 项（含文件夹）？文件夹将连同其内容一并删除。"},
      {{"a.txt"}, "确定删除文件「/srv/a.txt」？"},
      {{"missing"}, "确定删除文件「/srv/missing」？"},  // an unlisted name counts as a file
      {{"a.txt", "b.bin"}, "确定删除 /srv 中选中的 2 个文件？"},
  };
  for (const question& q : questions) EXPECT_EQ(deleteConfirm("/srv/", entries, q.names), q.want) << q.want;
  EXPECT_EQ(deleteConfirm("/", entries, {"etc"}), "确定删除文件夹「/etc」？将删除整个文件夹及其内容。");
}

// The tile view as the views fill it at 1 px per dp: 1000 px wide gives 4 tiles of 236 px.
fileGrid tiles(int first = 0, int offset = 0) {
  return {.tile = true, .cols = 4, .first = first, .offset = offset, .top = 8, .pitch = 72, .height = 64,
          .left = 16, .gap = 8, .width = 236};
}

TEST(FileGeometry, TileColumns) {
  struct row {
    int w, p, m, g;
    std::pair<int, int> want;
  };
  const row rows[] = {
      {1000, 16, 216, 8, {4, 236}},
      {200, 16, 216, 8, {1, 168}},  // narrower than one tile: as wide as the inner width
      {20, 16, 216, 8, {1, 20}},    // the padding exceeds it: the whole width
      {0, 0, 0, -5, {1, 1}},
  };
  for (const row& r : rows) EXPECT_EQ(fileTileCols(r.w, r.p, r.m, r.g), r.want) << r.w;
}

TEST(FileGeometry, HitsAndRects) {
  struct hit {
    int n, x, y;
    fileGrid g;
    bool want;
  };
  const fileGrid rows{.first = 2, .offset = 10, .pitch = 40};
  const hit hits[] = {
      {10, 20, 10, tiles(), true},       // the first tile
      {10, 20, 4, tiles(), false},       // the spacer above it
      {10, 20, 8 + 66, tiles(), false},  // the gap between two tile rows
      {10, 254, 20, tiles(), false},     // the gap between two tile columns
      {10, 262, 20, tiles(), true},      // the second column
      {10, 10, 20, tiles(), false},      // the left padding
      {5, 262, 8 + 72, tiles(), false},  // the sixth tile of five
      {10, 20, 0, tiles(2, 0), true},    // scrolled to the second row of tiles: tile 4
      {10, 5000, 0, rows, true},         // rows: x does not matter; element 2
      {10, 0, 30 + 7 * 40, rows, false}, // element 10 of 10
      {10, 0, -1, rows, false},
      {0, 0, 0, rows, false},
  };
  for (const hit& h : hits) EXPECT_EQ(fileBoxHits(h.n, h.x, h.y, h.g), h.want) << h.x << "," << h.y;

  EXPECT_EQ(fileTileRect(5, tiles()), Rect(16 + 244, 8 + 72, 16 + 244 + 236, 8 + 72 + 64));
  EXPECT_EQ(fileTileRect(4, tiles(2, 10)), Rect(16, -10, 16 + 236, 54));
  EXPECT_EQ(fileTileRect(-1, tiles()), Rectangle{});
  EXPECT_EQ(fileTileRect(0, fileGrid{}), Rectangle{});

  EXPECT_EQ(dragRect({10, 20}, {3, 5}), Rect(3, 5, 10, 20));
  EXPECT_EQ(dragRect({4, 4}, {4, 9}), Rect(4, 4, 5, 9));  // never empty
}

TEST(FileGeometry, BoxSelectionAndRanges) {
  std::vector<fileItem> entries;
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) entries.push_back({.Name = n});
  using v = std::vector<std::string>;
  // A box touching the first tile's right edge and the second's left edge selects neither.
  EXPECT_EQ(fileNamesInBox(entries, Rect(252, 0, 260, 100), tiles()), v{});
  EXPECT_EQ(fileNamesInBox(entries, Rect(251, 0, 261, 70), tiles()), (v{"a", "b"}));
  EXPECT_EQ(fileNamesInBox(entries, Rect(20, 70, 30, 90), tiles()), (v{"a", "e"}));  // across a row gap
  EXPECT_EQ(fileNamesInBox(entries, Rect(20, 72, 30, 80), tiles()), v{});       // inside the gap
  // Scrolled to the second tile row, 10 px into it: row 1 at -10..54, row 0 above the top.
  EXPECT_EQ(fileNamesInBox(entries, Rect(20, 0, 30, 10), tiles(2, 10)), (v{"e"}));
  EXPECT_EQ(fileNamesInBox(entries, Rect(20, -30, 30, -15), tiles(2, 10)), (v{"a"}));
  EXPECT_EQ(fileNamesInBox(entries, Rect(20, 60, 30, 900), tiles(2, 10)), v{});  // below the last row
  const fileGrid rows{.first = 1, .offset = 5, .pitch = 40};
  // Rows 1.. start at -5, 35, 75; a box from 35 to 75 covers exactly row 2.
  EXPECT_EQ(fileNamesInBox(entries, Rect(0, 35, 1, 75), rows), (v{"c"}));
  EXPECT_EQ(fileNamesInBox(entries, Rect(0, 34, 1, 76), rows), (v{"b", "c", "d"}));
  EXPECT_EQ(fileNamesInBox(entries, Rect(0, 0, 0, 50), rows), v{});  // an empty box

  EXPECT_EQ(rangeSelect(entries, "e", "b"), (v{"b", "c", "d", "e"}));
  EXPECT_EQ(rangeSelect(entries, "gone", "c"), (v{"c"}));
  entries.push_back({.Name = "b"});  // listed twice: its later place counts
  EXPECT_EQ(rangeSelect(entries, "e", "b"), (v{"e", "f", "b"}));
}

TEST(EditableName, Table) {
  EXPECT_EQ(detail::textFileExts().size(), 51u);
  EXPECT_EQ(detail::textFileNames().size(), 7u);
  EXPECT_EQ(detail::textDotStems().size(), 12u);
  struct row {
    std::string name;
    bool want;
  };
  const row rows[] = {
      {" Makefile ", true}, {" DOCKERFILE ", true}, {".env.local", true}, {".env", true},
      {".bashrc", true},    {".config", true},      {"a.TXT", true},      {"x.log", true},
      {"app.log ", true},   {"archive.tar.log", true}, {"README.MD", true}, {"Main.JAVA", true},
      {"README", false},    {"Makefile.bak", false}, {"dockerfile.dev", false}, {".vimrc", false},
      {".ssh", false},      {".hidden", false},      {"a.tar.gz", false},  {"app.log.1", false},
      {"notes.", false},    {".", false},            {"  ", false},        {"", false},
  };
  for (const row& r : rows) EXPECT_EQ(editableName(r.name), r.want) << "'" << r.name << "'";
  EXPECT_TRUE(isLogName(" Server.LOG "));
  EXPECT_FALSE(isLogName("log"));
}

}  // namespace
}  // namespace korvel::desktop
