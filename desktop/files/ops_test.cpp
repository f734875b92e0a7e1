// The entry operations and their dialogs: the name rule and move texts as tables, then create,
// rename, delete and move against the sshd fixture, files checked on disk.
#include "desktop/files/ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "desktop/files/entries_testing.h"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

std::string errorOf(const base::Status& st) { return st ? "" : st.error().Message(); }

TEST(EntryNameTest, Table) {
  struct row {
    const char* in;
    const char* err;
    const char* txt;
  };
  const row cases[] = {
      {"  logs  ", "", "logs.txt"},
      {"", "名称不能为空", ""},
      {" \t ", "名称不能为空", ""},
      {"a/b", "名称无效", "a/b.txt"},
      {"a\\b", "名称无效", "a\\b.txt"},
      {"a:b", "名称无效", "a:b.txt"},
      {".", "名称无效", "..txt"},
      {"..", "名称无效", "...txt"},
      {"...", "", "....txt"},
      {"notes.TXT", "", "notes.TXT"},
      {" notes.txt ", "", "notes.txt"},
      {"a.md", "", "a.md.txt"},
      {"日志", "", "日志.txt"},
  };
  for (const row& c : cases) {
    EXPECT_EQ(errorOf(validEntryName(c.in)), c.err) << c.in;
    EXPECT_EQ(textFileName(c.in), c.txt) << c.in;
  }
  EXPECT_EQ(errorOf(validEntryName(std::string("a\0b", 3))), "名称无效");
  // Counted in bytes, as the servers' file systems count: 255 at most.
  std::string han;
  for (int i = 0; i < 85; i++) han += "名";  // 255 bytes
  EXPECT_EQ(errorOf(validEntryName(std::string(255, 'a'))), "");
  EXPECT_EQ(errorOf(validEntryName(" " + han + " ")), "");
  EXPECT_EQ(errorOf(validEntryName(std::string(256, 'a'))), "名称过长");
  EXPECT_EQ(errorOf(validEntryName(han + "a")), "名称过长");
  // Names as a listing or selection gives them: only those that stay inside the folder.
  for (const char* bad : {"", ".", "..", "../keep.txt", "a/b"}) EXPECT_FALSE(joinableName(bad)) << bad;
  EXPECT_FALSE(joinableName(std::string("a\0b", 3)));
  for (const char* good : {" a", "a:b", "a\\b", "...", ".env"}) EXPECT_TRUE(joinableName(good)) << good;
}

// The rename field's text of a name and the bytes it gives back: the bytes not edited stay.
TEST(RenameBytesTest, Table) {
  struct row {
    std::string old, field, edited, want, err;
  };
  const row cases[] = {
      {"a.txt", "a.txt", "a.txt2", "a.txt2", ""},
      {"日志\uF7C3", "日志\uF7C3", "日志\uF7C3", "日志\uF7C3", ""},  // a valid name's own character
      {"half\xc3.txt", "half\uF7C3.txt", "half\uF7C3.txt", "half\xc3.txt", ""},
      {"half\xc3.txt", "half\uF7C3.txt", "half\uF7C3.txt2", "half\xc3.txt2", ""},
      {"half\xc3.txt", "half\uF7C3.txt", "half.txt", "half.txt", ""},
      {"\xff\xfe\x80\xe4\xb8", "\uF7FF\uF7FE\uF780\uF7E4\uF7B8", "x\uF7FF\uF7FE\uF780\uF7E4\uF7B8",
       "x\xff\xfe\x80\xe4\xb8", ""},
      {"\xc3\uF7C3", "\uF7C3\uF7C3", "\uF7C3\uF7C3", "", "名称中有无法编辑的字节"},
  };
  for (const row& c : cases) {
    EXPECT_EQ(nameFieldText(c.old), c.field) << ::testing::PrintToString(c.old);
    auto got = renameBytes(c.edited, c.old);
    EXPECT_EQ(got ? *got : got.error().Message(), c.err.empty() ? c.want : c.err) << ::testing::PrintToString(c.old);
  }
}

TEST(MoveTextTest, Table) {
  const std::vector<fileItem> a{{.Name = "a", .Dir = true}}, x{{.Name = "x.txt"}},
      two{{.Name = "a", .Dir = true}, {.Name = "x.txt"}};
  struct row {
    const char* src;
    const std::vector<fileItem>* items;
    const char* dest;
    const char* err;
  };
  const std::vector<fileItem> none;
  const row cases[] = {
      {"/", &none, "/b", "请先选择要移动的文件或文件夹"},
      {"/srv", &a, "/srv/", "目标就是当前目录"},
      {"/", &a, "/a", "不能把「a」移动到它自身或它的子目录"},
      {"/", &a, "/a/b", "不能把「a」移动到它自身或它的子目录"},
      {"/", &a, "//a/./b/..", "不能把「a」移动到它自身或它的子目录"},
      {"/", &a, "/ab", ""},
      {"/", &two, "/x.txt/y", "不能把「x.txt」移动到它自身或它的子目录"},
      {"/srv", &x, "/", ""},
  };
  for (const row& c : cases) EXPECT_EQ(errorOf(moveDestError(c.src, *c.items, c.dest)), c.err) << c.dest;

  EXPECT_EQ(moveHint("/", a, "  /ab/ "), (std::pair<std::string, bool>{"移动到 /ab", true}));
  EXPECT_EQ(moveHint("/", a, "/a/b"), (std::pair<std::string, bool>{"不能把「a」移动到它自身或它的子目录", false}));
  EXPECT_EQ(movePrompt(a), "将文件夹「a」移动到");
  EXPECT_EQ(movePrompt(x), "将文件「x.txt」移动到");
  EXPECT_EQ(movePrompt(two), "将选中的 2 项移动到");

  // Names as given: " a" is not "a"; blanks and repeats are skipped, unlisted names are files.
  const std::vector<fileItem> entries{{.Name = "a", .Dir = true}, {.Name = " a", .Dir = false}, {.Name = "d", .Dir = true}};
  const std::vector<fileItem> picked = pickedMoveItems(entries, {" a", "", "  ", "d", "ghost", "d", "a"});
  const std::vector<fileItem> want{{.Name = " a"}, {.Name = "d", .Dir = true}, {.Name = "ghost"}, {.Name = "a", .Dir = true}};
  EXPECT_EQ(picked, want);
}

class FileOpsTest : public testing::entriesTest {};

TEST_F(FileOpsTest, NewFolderDialog) {
  list();
  app_->fileNameEd.SetText("");
  app_->fileNameFolder = s().fileListPath;
  app_->fileMkdirOn = true;
  auto dump = frame();
  EXPECT_TRUE(shows(dump, "新建文件夹"));
  for (const char* bad : {"a/b", "a\\b", "a:b", ".", ".."}) {
    typeEnter(bad);
    EXPECT_TRUE(app_->fileMkdirOn) << bad;
    EXPECT_EQ(app_->fileNameEd.Text(), bad);
    EXPECT_EQ(s().banner, "名称无效") << bad;
    EXPECT_TRUE(s().bannerBad);
  }
  typeEnter("   ");
  EXPECT_EQ(s().banner, "名称不能为空");
  EXPECT_TRUE(app_->fileMkdirOn);
  // The card's title keeps it open; the scrim closes it, and nothing was made.
  const vetra::f32::Point title = dialogTitle();
  ASSERT_GT(title.Y, 0);
  d_.Click(title);
  frame();
  EXPECT_TRUE(app_->fileMkdirOn);
  d_.Click({20, 20});
  frame();
  EXPECT_FALSE(app_->fileMkdirOn);
  EXPECT_TRUE(fs::is_empty(home()));

  app_->fileNameFolder = s().fileListPath;
  app_->fileMkdirOn = true;
  int64_t before = seq();
  typeEnter("  logs  ");
  EXPECT_FALSE(app_->fileMkdirOn);
  ASSERT_TRUE(waitDone(before));
  EXPECT_TRUE(fs::is_directory(home() / "logs"));
  EXPECT_EQ(names(), (std::vector<std::string>{"logs"}));

  // Listed already: refused at once, nothing sent.
  frame();
  EXPECT_TRUE(app_->createFolder(app_->snapshot().fileListPath, " logs"));
  EXPECT_EQ(s().banner, "「logs」已存在");
  EXPECT_FALSE(s().fileBusy);
  // Made behind the listing's back, as a file: the server's refusal says the same, the file
  // stays and the listing is as it was.
  put("later", "keep");
  before = seq();
  ASSERT_TRUE(app_->createFolder(app_->snapshot().fileListPath, "later"));
  ASSERT_TRUE(waitDone(before, false));
  EXPECT_EQ(s().banner, "「later」已存在");
  EXPECT_EQ(sshsess::testing::readLocal(home() / "later"), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"logs"}));
}

TEST_F(FileOpsTest, NewTextFileNeverTruncates) {
  list();
  struct row {
    const char* typed;
    const char* made;
  };
  for (const row& c : {row{"notes", "notes.txt"}, row{"notes.TXT", "notes.TXT"}, row{".", "..txt"}}) {
    const int64_t before = seq();
    app_->fileNameEd.SetText("");
    app_->fileNameFolder = s().fileListPath;
    app_->fileNewTxtOn = true;
    typeEnter(c.typed);
    EXPECT_FALSE(app_->fileNewTxtOn) << c.typed;
    ASSERT_TRUE(waitDone(before)) << c.typed << " " << s().banner;
    ASSERT_TRUE(fs::is_regular_file(home() / c.made)) << c.made;
    EXPECT_EQ(fs::file_size(home() / c.made), 0u);
  }
  // Listed already: refused at once, nothing sent.
  frame();
  EXPECT_TRUE(app_->createTextFile(app_->snapshot().fileListPath, "notes"));
  EXPECT_EQ(s().banner, "「notes.txt」已存在");
  EXPECT_FALSE(s().fileBusy);
  // Made behind the listing's back: the exclusive create refuses it and the bytes stay.
  put("later.txt", "keep");
  const int64_t before = seq();
  ASSERT_TRUE(app_->createTextFile(app_->snapshot().fileListPath, "later"));
  ASSERT_TRUE(waitDone(before, false));
  EXPECT_EQ(s().banner, "「later.txt」已存在");
  EXPECT_EQ(sshsess::testing::readLocal(home() / "later.txt"), "keep");
}

TEST_F(FileOpsTest, RenameNeverReplacesAndRefusesHostileNames) {
  put("a.txt", "alpha");
  put("b.txt", "beta");
  put("keep.txt", "keep");
  mkdir("sub");
  list();
  // The same name after trimming sends nothing: no action, no listing.
  int64_t before = seq();
  EXPECT_TRUE(app_->renameEntry(app_->snapshot().fileListPath, "a.txt", "  a.txt "));
  EXPECT_FALSE(s().fileBusy);
  EXPECT_EQ(seq(), before);

  const std::string shaA = sha(home() / "a.txt"), shaB = sha(home() / "b.txt");
  app_->setFileSel({"a.txt"});
  app_->fileRenameTarget = "a.txt";
  app_->fileNameFolder = s().fileListPath;
  app_->fileRenameOn = true;
  typeEnter("b.txt");
  EXPECT_FALSE(app_->fileRenameOn);
  ASSERT_TRUE(waitDone(before, false));
  EXPECT_EQ(s().banner, "「b.txt」已存在");
  EXPECT_EQ(sha(home() / "a.txt"), shaA);
  EXPECT_EQ(sha(home() / "b.txt"), shaB);

  before = seq();
  ASSERT_TRUE(app_->renameEntry(app_->snapshot().fileListPath, "a.txt", " c.txt "));
  ASSERT_TRUE(waitDone(before));
  EXPECT_EQ(sha(home() / "c.txt"), shaA);
  EXPECT_FALSE(fs::exists(home() / "a.txt"));

  // A hostile listing's name would address <home>/keep.txt from <home>/sub.
  list("sub");
  before = seq();
  EXPECT_FALSE(app_->renameEntry(app_->snapshot().fileListPath, "../keep.txt", "x.txt"));
  EXPECT_EQ(s().banner, "名称无效");
  app_->bannerMsg(std::nullopt, "");
  EXPECT_FALSE(app_->deleteEntries(app_->snapshot().fileListPath, {}, {"../keep.txt"}));
  EXPECT_EQ(s().banner, "名称无效");
  EXPECT_FALSE(s().fileBusy);
  EXPECT_EQ(sshsess::testing::readLocal(home() / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(home() / "sub/x.txt"));

  // A name over 255 bytes says so before anything is sent.
  list();
  EXPECT_FALSE(app_->renameEntry(app_->snapshot().fileListPath, "keep.txt", std::string(256, 'k')));
  EXPECT_EQ(s().banner, "名称过长");
  EXPECT_FALSE(s().fileBusy);
  EXPECT_TRUE(fs::exists(home() / "keep.txt"));
}

// A name that is not valid UTF-8 keeps its bytes through the rename dialog: unchanged it sends
// nothing, with "2" appended only that byte is added.
TEST_F(FileOpsTest, RenameKeepsTheBytesOfANameThatIsNotUTF8) {
  const std::string half = "half\xc3.txt";
  put(half, "h");
  list();
  app_->setFileSel({half});
  frame();
  d_.Key("F2");
  frame();
  ASSERT_TRUE(app_->fileRenameOn);
  int64_t before = seq();
  typeEnter(app_->fileNameEd.Text());
  EXPECT_FALSE(app_->fileRenameOn);
  EXPECT_EQ(seq(), before);
  EXPECT_TRUE(fs::exists(home() / half));

  app_->fileNameFolder = s().fileListPath;
  app_->fileRenameOn = true;
  typeEnter(app_->fileNameEd.Text() + "2");
  EXPECT_FALSE(app_->fileRenameOn);
  ASSERT_TRUE(waitDone(before));
  EXPECT_EQ(sshsess::testing::readLocal(home() / (half + "2")), "h");
  EXPECT_FALSE(fs::exists(home() / half));
}

TEST_F(FileOpsTest, DeleteStopsAtTheFirstFailureAndNeverFollowsLinks) {
  put("d1/f", "1");
  put("d2/inner.txt", "2");
  put("f3", "3");
  put("outside/precious.txt", "precious");
  put("linked/plain.txt", "p");
  // A root-owned folder with a file inside: the user may not empty it.
  fs::create_directories(home() / "d2/locked");
  sshsess::testing::writeLocal(home() / "d2/locked/root.txt", "r");
  ASSERT_EQ(chown((home() / "d2/locked").c_str(), 0, 0), 0);
  ASSERT_EQ(chown((home() / "d2/locked/root.txt").c_str(), 0, 0), 0);
  fs::create_directory_symlink(home() / "outside", home() / "linked/to-outside");
  list();

  app_->setFileSel({"d1", "d2", "f3"});
  app_->fileDeleteOn = true;
  auto dump = frame();
  EXPECT_TRUE(shows(dump, "确定删除 " + home().string() + " 中选中的 3 项（含文件夹）？文件夹将连同其内容一并删除。"));
  const int64_t before = seq();
  press(app_->fileDeleteOK);
  EXPECT_FALSE(app_->fileDeleteOn);
  ASSERT_TRUE(waitDone(before));
  EXPECT_EQ(s().banner, "没有权限");
  EXPECT_FALSE(fs::exists(home() / "d1"));
  EXPECT_TRUE(fs::exists(home() / "d2/locked/root.txt"));
  EXPECT_TRUE(fs::exists(home() / "f3"));
  EXPECT_EQ(names(), (std::vector<std::string>{"d2", "linked", "outside", "f3"}));

  const int64_t again = seq();
  ASSERT_TRUE(app_->deleteEntries(app_->snapshot().fileListPath, *s().fileEntries, {"linked"}));
  ASSERT_TRUE(waitDone(again));
  EXPECT_FALSE(fs::exists(home() / "linked"));
  EXPECT_EQ(sshsess::testing::readLocal(home() / "outside/precious.txt"), "precious");

  EXPECT_TRUE(app_->deleteEntries(app_->snapshot().fileListPath, {}, {}));
  EXPECT_EQ(s().banner, "请先选择要删除的文件或文件夹");
}

TEST_F(FileOpsTest, AConnectionLostDuringADeleteKeepsWhatWasNotReached) {
  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) {
    all.push_back(fmt::format("f{:04}", i));
    sshsess::testing::writeLocal(home() / all.back(), "x");
  }
  sshd_->ChownHome();
  list();
  std::shared_ptr<sshsess::Conn> conn;
  {
    std::lock_guard lock(app_->mu);
    conn = app_->fileConn;
  }
  ASSERT_TRUE(app_->deleteEntries(app_->snapshot().fileListPath, *s().fileEntries, all));
  // Once the first file is gone, the connection ends under the running delete.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(home() / all[0]) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  (void)conn->Close();
  ASSERT_TRUE(waitUntil(win_, [&] { return !s().fileBusy; }));
  EXPECT_EQ(s().banner, "连接已关闭");
  // Deleted in order: a prefix is gone, everything after it is still there.
  size_t gone = 0;
  while (gone < all.size() && !fs::exists(home() / all[gone])) gone++;
  EXPECT_LT(gone, all.size());
  for (size_t i = gone; i < all.size(); ++i) EXPECT_TRUE(fs::exists(home() / all[i])) << all[i];
}

TEST_F(FileOpsTest, MoveStopsAtAnExistingNameAndChecksItsDestination) {
  put("x", "x-bytes");
  put("y", "y-bytes");
  put("dst/y", "other-y");
  mkdir("a/b");
  mkdir("ab");
  list();
  const std::string h = home().string();
  const std::vector<fileItem> xy{{.Name = "x"}, {.Name = "y"}};
  int64_t before = seq();
  ASSERT_TRUE(app_->moveEntries(h, xy, h + "/dst"));
  ASSERT_TRUE(waitDone(before));
  EXPECT_EQ(s().banner, "移动「y」失败：「y」已存在");
  EXPECT_EQ(sshsess::testing::readLocal(home() / "dst/x"), "x-bytes");
  EXPECT_EQ(sshsess::testing::readLocal(home() / "y"), "y-bytes");
  EXPECT_EQ(sshsess::testing::readLocal(home() / "dst/y"), "other-y");
  EXPECT_FALSE(fs::exists(home() / "x"));

  const std::vector<fileItem> a{{.Name = "a", .Dir = true}};
  EXPECT_FALSE(app_->moveEntries(h, a, h + "/a/b"));
  EXPECT_EQ(s().banner, "不能把「a」移动到它自身或它的子目录");
  before = seq();
  ASSERT_TRUE(app_->moveEntries(h, a, h + "/ab"));
  ASSERT_TRUE(waitDone(before));
  EXPECT_TRUE(fs::is_directory(home() / "ab/a/b"));

  // While another action holds the guard: refused with the busy text, nothing sent.
  auto held = app_->beginFileAction();
  ASSERT_TRUE(held.ok);
  EXPECT_FALSE(app_->moveEntries(h, {{.Name = "y"}}, h + "/ab"));
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  app_->fileNameEd.SetText("");
  app_->fileNameFolder = s().fileListPath;
  app_->fileMkdirOn = true;
  typeEnter("held");
  EXPECT_TRUE(app_->fileMkdirOn);
  EXPECT_EQ(app_->fileNameEd.Text(), "held");
  EXPECT_EQ(s().banner, "正在处理，请稍候");
  app_->finishFileAction(held.gen, base::Ok(), false);
  EXPECT_TRUE(fs::exists(home() / "y"));
  EXPECT_FALSE(fs::exists(home() / "held"));
}

TEST_F(FileOpsTest, MoveBrowserListsFoldersAndKnowsAClosedSession) {
  mkdir("b");
  mkdir("a");
  put("f.txt", "f");
  list();
  app_->openMove(*s().fileEntries, {"f.txt"}, s().filePath);
  EXPECT_TRUE(app_->fileMoveOn);
  EXPECT_EQ(app_->fileMoveSrc, home().string());
  EXPECT_EQ(app_->fileMoveEd.Text(), home().string());
  const int64_t want = app_->fileMoveWant;
  ASSERT_TRUE(waitUntil(win_, [&] { return !s().fileMoveLoading; }));
  snap n = s();
  EXPECT_EQ(n.fileMoveEpoch, want);
  EXPECT_EQ(*n.fileMoveDirs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(n.fileMoveErr, "");

  app_->loadMoveDir(" " + home().string() + "/nothing/ ");
  ASSERT_TRUE(waitUntil(win_, [&] { return !s().fileMoveLoading; }));
  EXPECT_NE(s().fileMoveErr, "");
  EXPECT_EQ(s().fileMovePath, home().string() + "/nothing");
  // Confirming the folder that failed to list is refused with its error.
  app_->confirmMove(home().string() + "/nothing", s().fileMovePath, s().fileMoveErr, true);
  EXPECT_EQ(s().banner, s().fileMoveErr);
  EXPECT_TRUE(app_->fileMoveOn);

  app_->closeFiles();
  app_->loadMoveDir("/");
  n = s();
  EXPECT_EQ(n.fileMoveErr, "连接已关闭");
  EXPECT_FALSE(n.fileMoveLoading);
  EXPECT_EQ(n.fileMoveEpoch, app_->fileMoveWant);
  EXPECT_FALSE(app_->moveEntries("/", {{.Name = "x"}}, "/y"));
  EXPECT_EQ(s().banner, "连接已关闭");
}

}  // namespace
}  // namespace korvel::desktop
