// File transfers against real parts: the sshd fixture as the team's host, the session opened
// through the in-process fake Trelmar, stub pick children (small shell scripts put in place of
// the program's own executable) and, for the real dialogs, the built program without a display.
// The panel is drawn by the frame driver.
#include "desktop/files/transfer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "desktop/app.h"
#include "desktop/kit/fills_testing.h"
#include "desktop/testing.h"
#include "pickupload/pick_upload.h"
#include "sshsess/replace.h"
#include "sshsess/testing.h"
#include "tests/fixtures/display/xvfb.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"
#include "tests/framedriver/framedriver.h"

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace trelmar = fixtures::trelmar;
using sshsess::UploadJob;
using sshsess::testing::randomBytes;
using sshsess::testing::readLocal;
using sshsess::testing::writeLocal;
using testing::waitUntil;
using vetra::framedriver::Driver;

// --- The panel ---

// The panel drawn from a record in a 400 × 300 frame: its size and the frame's dump.
std::pair<decltype(layout::Dimensions{}.Size), std::vector<std::string>> drawPanel(App& app, fileProgress p) {
  snap s;
  s.fileUpload = std::make_shared<const fileProgress>(std::move(p));
  Driver d({400, 300});
  const layout::Dimensions dims =
      d.Frame([&](layout::Context gtx) { return app.layoutFileProgress(testing::programTheme(), gtx, s); });
  return std::pair{dims.Size, d.Dump()};
}

// Of a drawn panel: where the arrived share (fill colour) and the failed share (error colour)
// of the bar end and start, -1 for a share not drawn.
struct barShares {
  float fillEnd = -1, failedFrom = -1, failedEnd = -1;
};
barShares sharesOf(const std::vector<std::string>& dump) {
  barShares b;
  const auto track = testing::fillsOf(dump, "#e6e8ebff");
  if (track.empty()) return b;
  // Only what lies on the track: the error lines below it are drawn in the error colour too.
  const auto onBar = [&](const std::string& color) {
    std::vector<testing::fill> out;
    for (auto& f : testing::fillsOf(dump, color)) {
      if (f.r.Min.Y >= track[0].r.Min.Y && f.r.Max.Y <= track[0].r.Max.Y) out.push_back(f);
    }
    return out;
  };
  if (auto fill = onBar("#0071ffff"); !fill.empty()) b.fillEnd = fill[0].r.Max.X;
  if (auto red = onBar("#d32f2fff"); !red.empty()) {
    b.failedFrom = std::ranges::min_element(red, {}, [](const auto& f) { return f.r.Min.X; })->r.Min.X;
    b.failedEnd = std::ranges::max_element(red, {}, [](const auto& f) { return f.r.Max.X; })->r.Max.X;
  }
  return b;
}
bool saysLine(const std::vector<std::string>& dump, const std::string& line) {
  return std::ranges::any_of(dump, [&](const std::string& l) { return l == "semantic label " + line; });
}

TEST(TransferPanelTest, StatusLines) {
  struct row {
    fileProgress p;
    const char* want;
  };
  const row rows[] = {
      {{.Download = true}, "准备下载"},
      {{}, "准备上传"},
      {{.Done = 3, .Total = 10, .Current = "a.txt"}, "上传进度 3 / 10    a.txt"},
      {{.Download = true, .Done = 0, .Total = 1, .Current = "site"}, "下载进度 0 / 1    site"},
      {{.Done = 4, .Total = 4}, "上传进度 4 / 4"},
      // At the end: the items that did not arrive failed; refused picks beside a transfer whose
      // items all arrived are lines only.
      {{.Done = 2, .Total = 4, .Errors = {"a: x", "b: y"}}, "上传进度 2 / 4，2 个失败"},
      {{.Done = 4, .Total = 4, .Errors = {"big: 超过 100 MiB 限制"}}, "上传进度 4 / 4"},
      {{.Done = 0, .Total = 1, .Errors = {"big: 超过 100 MiB 限制"}}, "上传进度 0 / 1，1 个失败"},
  };
  for (const row& r : rows) EXPECT_EQ(fileProgressTitle(r.p), r.want);
  EXPECT_FALSE(fileProgressShown(nullptr));
  const fileProgress planning{};
  EXPECT_FALSE(fileProgressShown(&planning));  // an upload still planning shows nothing
  const fileProgress dl{.Download = true}, failed{.Errors = {"x"}}, running{.Total = 1};
  EXPECT_TRUE(fileProgressShown(&dl) && fileProgressShown(&failed) && fileProgressShown(&running));
}

TEST(TransferPanelTest, TheBarFillsBy64BitIntegers) {
  struct row {
    int64_t done, total;
    int wantFill;  // 0: only the track
  };
  const row rows[] = {{1, 3, 100}, {0, 3, 0}, {5, 3, 300}, {1, 1000000000, 1}, {int64_t(1) << 62, int64_t(1) << 62, 300},
                      {(int64_t(1) << 62) / 3, int64_t(1) << 62, 99}};
  for (const row& r : rows) {
    Driver d({300, 40});
    const layout::Dimensions dims = d.Frame([&](layout::Context gtx) { return layoutUploadBar(r.done, r.total, gtx); });
    EXPECT_EQ(dims.Size, (vetra::image::Point{300, 6}));
    const auto track = testing::fillsOf(d.Dump(), "#e6e8ebff");
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].r.Max.X - track[0].r.Min.X, 300);
    const auto fill = testing::fillsOf(d.Dump(), "#0071ffff");
    if (r.wantFill == 0) {
      EXPECT_TRUE(fill.empty()) << r.done;
      continue;
    }
    ASSERT_EQ(fill.size(), 1u) << r.done;
    EXPECT_EQ(fill[0].r.Min.X, 0);
    EXPECT_EQ(fill[0].r.Max.X, r.wantFill) << r.done << " of " << r.total;
    EXPECT_EQ(fill[0].r.Max.Y - fill[0].r.Min.Y, 6);
  }
}

TEST(TransferPanelTest, BarByBytesOrItemsAndAtMostThreeErrorLines) {
  auto app = testing::appFor("http://127.0.0.1:1", nullptr);
  const auto panel = [&](fileProgress p) { return drawPanel(*app, std::move(p)); };
  // The bytes are known: the bar counts them though one item of four is done.
  auto [size, dump] = panel({.Done = 1, .Total = 4, .Bytes = 3, .ByteTotal = 4, .Current = "a"});
  auto fill = testing::fillsOf(dump, "#0071ffff");
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_EQ(fill[0].r.Min.X, 16);
  EXPECT_EQ(fill[0].r.Max.X, 16 + 368 * 3 / 4);
  // Empty files only: by items.
  std::tie(size, dump) = panel({.Done = 1, .Total = 4});
  fill = testing::fillsOf(dump, "#0071ffff");
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_EQ(fill[0].r.Max.X, 16 + 368 / 4);
  // A folder download still planning: the line alone.
  std::tie(size, dump) = panel({.Download = true});
  EXPECT_TRUE(testing::fillsOf(dump, "#e6e8ebff").empty());
  const int lineOnly = size.Y;
  EXPECT_GT(lineOnly, 16);
  EXPECT_EQ(panel({}).first.Y, 0);

  const auto errors = [](int n) {
    std::vector<std::string> e;
    for (int i = 0; i < n; i++) e.push_back(fmt::format("f{}: 失败", i));
    return e;
  };
  // A transfer that ended with 15 of 20 items failed: no full bar, whatever its bytes say; a
  // quarter arrived, the rest is drawn failed, and the line says how many failed.
  for (const bool download : {false, true}) {
    std::tie(size, dump) =
        panel({.Download = download, .Done = 5, .Total = 20, .Bytes = 9, .ByteTotal = 9, .Errors = errors(15)});
    const barShares b = sharesOf(dump);
    EXPECT_EQ(b.fillEnd, 16 + 368 * 5 / 20);
    EXPECT_EQ(b.failedFrom, 16 + 368 * 5 / 20);
    EXPECT_EQ(b.failedEnd, 16 + 368);
    EXPECT_TRUE(saysLine(dump, std::string(download ? "下载" : "上传") + "进度 5 / 20，15 个失败"));
  }
  // One of a thousand arrived: a pixel of fill stays beside the failed share.
  std::tie(size, dump) = panel({.Done = 1, .Total = 1000, .Errors = errors(999)});
  EXPECT_EQ(sharesOf(dump).fillEnd, 17);
  EXPECT_EQ(sharesOf(dump).failedFrom, 17);
  // Every item arrived and a refused pick is listed: a full bar, nothing drawn failed.
  std::tie(size, dump) = panel({.Done = 3, .Total = 3, .Bytes = 5, .ByteTotal = 5, .Errors = errors(1)});
  EXPECT_EQ(sharesOf(dump).fillEnd, 16 + 368);
  EXPECT_EQ(sharesOf(dump).failedFrom, -1);
  EXPECT_TRUE(saysLine(dump, "上传进度 3 / 3"));
  // Everything failed: no fill colour at all.
  std::tie(size, dump) = panel({.Done = 0, .Total = 2, .Errors = errors(2)});
  EXPECT_TRUE(testing::fillsOf(dump, "#0071ffff").empty());
  EXPECT_EQ(sharesOf(dump).failedFrom, 16);
  const int two = panel({.Done = 0, .Total = 2, .Errors = errors(2)}).first.Y;
  const int three = panel({.Done = 0, .Total = 3, .Errors = errors(3)}).first.Y;
  const int five = panel({.Done = 0, .Total = 5, .Errors = errors(5)}).first.Y;
  EXPECT_GT(three, two);
  EXPECT_EQ(five, three);
}

TEST(TransferThrottleTest, NewItemEndBytesOrTime) {
  transferThrottle t;
  const auto t0 = transferThrottle::Clock::now();
  EXPECT_TRUE(t.Due(0, 0, 1 << 20, t0));              // the first item
  EXPECT_FALSE(t.Due(0, 1000, 1 << 20, t0 + 1ms));
  EXPECT_TRUE(t.Due(0, 262144, 1 << 20, t0 + 2ms));   // 256 KiB since the last redraw
  EXPECT_FALSE(t.Due(0, 262144 + 262143, 1 << 20, t0 + 3ms));
  EXPECT_TRUE(t.Due(0, 262144 + 262143, 1 << 20, t0 + 102ms));  // 100 ms
  EXPECT_TRUE(t.Due(1, 600000, 1 << 20, t0 + 103ms));  // a new item
  EXPECT_TRUE(t.Due(1, 1 << 20, 1 << 20, t0 + 104ms));  // the end
}

// --- The children's answers ---

detail::childEnd ended(int status, int signal, std::string out = "", std::string err = "") {
  return {.status = status, .signal = signal, .out = std::move(out), .err = std::move(err)};
}

TEST(PickAnswerTest, StatusesAndDecoding) {
  using detail::childEnd;
  using detail::pickAnswer;
  const auto message = [](const base::Result<std::vector<std::string>>& r) { return r ? std::string("ok") : r.error().Message(); };
  auto r = pickAnswer(ended(0, 0, "[\"/a\",\"/b c\"]\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"/a", "/b c"}));
  // GTK's warnings on standard error change nothing of a cancel.
  r = pickAnswer(ended(1, 0, "", "(korvel:1): Gtk-WARNING **: Failed to load module \"canberra-gtk-module\"\n"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(pickCanceled(r.error()));
  EXPECT_TRUE(pickCanceled(pickAnswer(ended(0, 0, "[]\n")).error()));
  // A failure's banner is the child's last line.
  EXPECT_EQ(message(pickAnswer(ended(2, 0, "", "Gtk-WARNING **: cannot open display\n无法打开选择窗口\n"))),
            "无法打开选择窗口");
  EXPECT_EQ(message(pickAnswer(ended(3, 0))), "选择窗口异常退出: exit status 3");
  EXPECT_EQ(message(pickAnswer(ended(0, SIGKILL))), "选择窗口异常退出: Killed");
  for (const char* bad : {"", "[", "[\"a\"", "[\"a\",]", "{\"a\":1}", "[1]", "[\"a\"] x", "[\"\\x\"]", "[\"a\nb\"]"}) {
    EXPECT_EQ(message(pickAnswer(ended(0, 0, bad))), "无法打开选择窗口") << bad;
  }
  EXPECT_FALSE(pickCanceled(base::Error("canceled")));  // only the value itself, or a wrap of it
}

// What the save dialog is offered for a remote name: UTF-8, at most 255 bytes, cut before the
// extension at a character boundary.
TEST(SaveNameProposalTest, Table) {
  const std::string cjk4096 = [] {
    std::string n = "a";
    for (int i = 0; i < 1363; i++) n += "文";
    return n + "xy.txt";  // 4,096 bytes
  }();
  ASSERT_EQ(cjk4096.size(), 4096u);
  struct row {
    std::string name, want;
  };
  const row rows[] = {
      {"a.txt", "a.txt"},
      {"half\xc3.bin", "half\xEF\xBF\xBD.bin"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(300, 'a') + ".tar.gz", std::string(252, 'a') + ".gz"},
      {cjk4096, [] {
         std::string n = "a";
         for (int i = 0; i < 83; i++) n += "文";  // 250 bytes: a 251st would split a character
         return n + ".txt";
       }()},
      {std::string(300, 'b'), std::string(255, 'b')},
      {"." + std::string(300, 'c'), "." + std::string(254, 'c')},  // a dotfile has no extension
      {"a." + std::string(300, 'e'), "a." + std::string(253, 'e')},  // an extension too long is cut with the rest
  };
  for (const row& r : rows) {
    const std::string got = detail::saveNameProposal(r.name);
    EXPECT_EQ(got, r.want) << r.name.substr(0, 20);
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(base::utf8::Sanitize(got), got);
  }
}

TEST(PickAnswerTest, EncodedPathsDecodeByteForByte) {
  const std::vector<std::string> paths = {"/tmp/a\"b", "/tmp/back\\slash", "/tmp/new\nline", std::string("/tmp/x\xff\xc3(", 9),
                                          "/tmp/\x01\x1f\x7f", "/tmp/目录/é", ""};
  const auto decoded = detail::decodePathArray(pickupload::detail::encodePaths(paths));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, paths);
  // What JSON writers send besides: escapes of any character, surrogate pairs; a lone
  // surrogate names no character.
  EXPECT_EQ(*detail::decodePathArray(R"( [ "\u00e9\/\t" , "\ud83d\ude00", "\ud800x" ] )"),
            (std::vector<std::string>{"é/\t", "😀", "\xef\xbf\xbdx"}));
}

// --- Planning ---

class UploadPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvel-plan-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }
  static std::vector<std::string> remotes(const std::vector<UploadJob>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs) out.push_back((j.Dir ? "dir " : "") + j.Remote);
    return out;
  }
  fs::path dir_;
};

TEST_F(UploadPlanTest, FoldersWalkedInByteOrderWithTheirDeepestEmptyFolders) {
  writeLocal(dir_ / "site/b.txt", "b");
  writeLocal(dir_ / "site/A/x", "x");
  writeLocal(dir_ / "site/a/y", "y");
  fs::create_directories(dir_ / "site/e/f/g");
  fs::create_directories(dir_ / "site/e/h");
  fs::create_directories(dir_ / "site/only-big");
  fs::create_symlink("/etc/passwd", dir_ / "site/link");
  ASSERT_EQ(mkfifo(at("site/fifo").c_str(), 0644), 0);
  { std::ofstream(dir_ / "site/only-big/big.bin").close(); }
  fs::resize_file(dir_ / "site/only-big/big.bin", uintmax_t(kUploadLimit) + 1);
  const uploadPlan p = planUploadSelections({at("site")}, "/srv");
  ASSERT_TRUE(p.err);
  EXPECT_EQ(remotes(p.jobs), (std::vector<std::string>{"/srv/site/A/x", "/srv/site/a/y", "/srv/site/b.txt",
                                                        "dir /srv/site/e/f/g", "dir /srv/site/e/h",
                                                        "dir /srv/site/only-big"}));
  EXPECT_EQ(p.lines, std::vector<std::string>{"site/only-big/big.bin: 超过 100 MiB 限制"});
  EXPECT_EQ(p.jobs[0].Local, at("site/A/x"));
  // Left out without an error line, but named for the panel.
  EXPECT_EQ(p.skipped, (std::vector<std::string>{"site/fifo", "site/link"}));
  EXPECT_EQ(uploadSkipNote(p.skipped), "已跳过 2 项：site/fifo、site/link");
  EXPECT_EQ(uploadSkipNote({"a", "b", "c", "d"}), "已跳过 4 项：a、b、c…");
  EXPECT_EQ(uploadSkipNote({}), "");

  // An empty folder alone is one folder job.
  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(remotes(planUploadSelections({at("empty")}, "/").jobs), std::vector<std::string>{"dir /empty"});
}

TEST_F(UploadPlanTest, PicksCoveredByOthersDuplicatesSpecialFilesAndTheLimit) {
  writeLocal(dir_ / "site/in.txt", "in");
  fs::create_directory_symlink(dir_ / "site", dir_ / "alias");
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
  { std::ofstream(dir_ / "ok.bin").close(); }
  fs::resize_file(dir_ / "ok.bin", uintmax_t(kUploadLimit));
  { std::ofstream(dir_ / "big.bin").close(); }
  fs::resize_file(dir_ / "big.bin", uintmax_t(kUploadLimit) + 1);

  // A folder, a file in it and a link to it: the folder once, under the first pick's name.
  uploadPlan p = planUploadSelections({at("alias"), at("site/in.txt"), at("site"), at("site") + "/"}, "/r");
  ASSERT_TRUE(p.err);
  EXPECT_EQ(remotes(p.jobs), std::vector<std::string>{"/r/alias/in.txt"});
  EXPECT_EQ(p.jobs[0].Local, at("site/in.txt"));  // walked through the real folder
  p = planUploadSelections({at("site"), at("alias")}, "/r");
  EXPECT_EQ(remotes(p.jobs), std::vector<std::string>{"/r/site/in.txt"});

  p = planUploadSelections({at("ok.bin"), at("big.bin"), at("fifo"), at("ok.bin"), at("gone"), "", "."}, "/r");
  ASSERT_TRUE(p.err);
  EXPECT_EQ(remotes(p.jobs), std::vector<std::string>{"/r/ok.bin"});
  EXPECT_EQ(p.lines, (std::vector<std::string>{"gone: No such file or directory", "big.bin: 超过 100 MiB 限制"}));

  // A path that is not UTF-8 stays itself.
  const std::string odd = at(std::string("x\xff.txt", 6));
  writeLocal(odd, "odd");
  p = planUploadSelections({odd}, "/r");
  ASSERT_EQ(p.jobs.size(), 1u);
  EXPECT_EQ(p.jobs[0].Local, odd);
  EXPECT_EQ(p.jobs[0].Remote, std::string("/r/x\xff.txt", 9));
}

TEST_F(UploadPlanTest, AnUnreadableFolderEndsThePlan) {
  writeLocal(dir_ / "a.txt", "a");
  writeLocal(dir_ / "site/sub/x", "x");
  ASSERT_EQ(chmod(at("site/sub").c_str(), 0), 0);
  if (access(at("site/sub").c_str(), R_OK) == 0) {
    // root reads every folder; a folder that vanishes under the walk is the other walk error.
    ASSERT_EQ(chmod(at("site/sub").c_str(), 0755), 0);
    GTEST_SKIP() << "root reads unreadable folders";
  }
  const uploadPlan p = planUploadSelections({at("a.txt"), at("site")}, "/r");
  ASSERT_EQ(chmod(at("site/sub").c_str(), 0755), 0);
  ASSERT_FALSE(p.err);
  EXPECT_EQ(remotes(p.jobs), std::vector<std::string>{"/r/a.txt"});
}

TEST(UploadPlanRulesTest, InsideAndEmptyFolders) {
  struct row {
    const char* path;
    const char* base;
    bool want;
  };
  const row rows[] = {{"/a/b", "/a", true}, {"/a", "/a", false},    {"/ab", "/a", false},  {"/a/b/../c", "/a", true},
                      {"/a", "/", true},    {"/", "/", false},      {"a/b", ".", true},    {"a", "/a", false},
                      {"..", ".", false},   {"../x", ".", false},   {"/a/b", "/a/", true}, {"/a/../b", "/a", false}};
  for (const row& r : rows) EXPECT_EQ(pathInside(r.path, r.base), r.want) << r.path << " in " << r.base;

  const std::vector<UploadJob> jobs = {{"x", "/r/n/a/f", false}, {"", "/r/n/e", true}};
  EXPECT_TRUE(remoteHasFile("/r/n/a/", jobs));
  EXPECT_FALSE(remoteHasFile("/r/n/e", jobs));  // a folder job is no file
  EXPECT_FALSE(remoteHasFile("/r/n/a/f", jobs));
  EXPECT_TRUE(remoteHasDescendant("/r/n", {"/r/n", "/r/n/e"}));
  EXPECT_FALSE(remoteHasDescendant("/r/n/e", {"/r/n", "/r/n/e", "/r/n/ee"}));
  EXPECT_EQ(leafEmptyDirs({"/r/n", "/r/n/a", "/r/n/b", "/r/n/b/c", "/r/n/d"}, jobs),
            (std::vector<std::string>{"/r/n/b/c", "/r/n/d"}));
}

// --- Transfers on the file page ---

class FileTransferTest : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    nlohmann::json data = {
        {"users", {{{"id", 1}, {"email", "owner@x"}, {"password", "owner-pass-1"}, {"name", "王敏"}, {"default_team", 7}}}},
        {"teams",
         {{{"id", 7},
           {"name", "运维组"},
           {"owner", "owner@x"},
           {"terms",
            {{{"id", 3}, {"mark", "web"}, {"ip", "127.0.0.1"}, {"port", sshd_->Port()}, {"user", sshd_->User()},
              {"password", sshd_->Password()}}}}},
          {{"id", 8}, {"name", "开发组"}, {"owner", "owner@x"}, {"terms", nlohmann::json::array()}}}},
    };
    store_ = trelmar::Store::Load(data).value();
    srv_ = std::make_unique<trelmar::Server>();
    store_->Mount(*srv_);
    app_ = testing::appFor(srv_->URL(), &win_);
    app_->enter(app_->client->Login(app_->deadline(kCallDeadline), "owner@x", "owner-pass-1").value());
    ASSERT_TRUE(waitUntil(win_, [&] { return app_->snapshot().terms->size() == 1; }));
    app_->openFiles(3);
    app_->openFilePath(home().string());
    ASSERT_TRUE(app_->snapshot().fileErr.empty()) << app_->snapshot().fileErr;
  }
  void TearDown() override {
    app_.reset();
    srv_.reset();
    detail::pickProgram() = "/proc/self/exe";
    sshsess::testing::SshdTest::TearDown();
  }

  fs::path home() const { return sshd_->Home(); }
  // Puts a shell script in place of the pick children.
  void stub(const std::string& body) {
    const fs::path p = tmp_ / fmt::format("stub{}.sh", stubs_++);
    writeLocal(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms(0755));
    detail::pickProgram() = p.string();
  }
  // A stub chooser that picks these paths.
  void picks(const std::vector<std::string>& paths) {
    std::string line = pickupload::detail::encodePaths(paths);
    line.pop_back();
    std::string quoted;
    for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    stub("printf '%s\\n' '" + quoted + "'");
  }
  // Waits until the page is idle and `done` holds; on a loaded machine a long transfer may take
  // longer than one wait, so it waits on as long as the transfer moves.
  bool waitIdle(const std::function<bool(const snap&)>& done) {
    std::tuple<int, int64_t, int64_t> last{-1, -1, -1};
    for (;;) {
      if (waitUntil(win_, [&] {
            const snap s = app_->snapshot();
            return !s.fileBusy && !s.fileLoading && done(s);
          })) {
        return true;
      }
      const snap s = app_->snapshot();
      const std::tuple<int, int64_t, int64_t> now{s.fileUpload ? s.fileUpload->Done : -1,
                                                  s.fileUpload ? s.fileUpload->Bytes : -1, s.fileSeq};
      if (now == last) return false;  // nothing moved for a whole wait
      last = now;
    }
  }
  bool noTemps(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (sshsess::detail::IsReplaceTemp(n)) return false;
    }
    return true;
  }

  std::unique_ptr<trelmar::Store> store_;
  std::unique_ptr<trelmar::Server> srv_;
  testing::fakeWindow win_;
  std::unique_ptr<App> app_;
  int stubs_ = 0;
};

// Whether this process has no child left (running or unreaped) running a script of that name.
bool childrenGone(const std::string& name) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string pid, comm, state;
    long ppid = 0;
    if (f >> pid >> comm >> state >> ppid && ppid == long(getpid()) && comm == "(" + name + ")") return false;
  }
  return true;
}

// Waits for a state that asks for no redraw (files, processes) by looking again every few
// milliseconds; false after `bound`.
template <typename P>
bool waitFor(P pred, std::chrono::milliseconds bound = 30s) {
  for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    if (pred()) return true;
  }
  return pred();
}

bool waitChildrenGone(const std::string& name) {
  return waitFor([&] { return childrenGone(name); });
}

std::vector<std::string> listed(const snap& s) {
  std::vector<std::string> out;
  for (const fileItem& e : *s.fileEntries) out.push_back(e.Name);
  return out;
}

TEST_F(FileTransferTest, AThousandFilesInThreeLevelsUpload) {
  const fs::path src = tmp_ / "tree";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 1000; i++) {
    const std::string rel = fmt::format("l{}/m{}/f{}.dat", i % 3, i % 5, i);
    files[rel] = randomBytes(size_t(i * 53 % 6000), uint64_t(i));
    writeLocal(src / rel, files[rel]);
  }
  fs::create_directories(src / "l0/empty1");
  fs::create_directories(src / "l2/m9/empty2");
  fs::create_symlink("/etc/passwd", src / "l1/link");
  picks({src.string()});
  const int64_t seq = app_->snapshot().fileSeq;
  std::atomic<bool> sawRunning = false;
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const snap s = app_->snapshot();
      if (s.fileUpload && s.fileUpload->Total == 1002 && !s.fileUpload->Current.empty() &&
          fileProgressTitle(*s.fileUpload).starts_with("上传进度 ")) {
        sawRunning = true;
        return;
      }
      win_.WaitPast(win_.Count(), 50ms);
    }
  });
  app_->promptUpload(app_->snapshot().fileListPath);
  ASSERT_TRUE(waitIdle([&](const snap& s) { return s.fileSeq > seq && !s.fileBusy; }));
  watcher.request_stop();
  watcher.join();
  const snap s = app_->snapshot();
  EXPECT_EQ(s.banner, "");
  // The panel stays to say what the walk left out, and nothing failed.
  ASSERT_TRUE(s.fileUpload);
  EXPECT_EQ(s.fileUpload->Note, "已跳过 1 项：tree/l1/link");
  EXPECT_TRUE(s.fileUpload->Errors.empty());
  EXPECT_TRUE(saysLine(drawPanel(*app_, *s.fileUpload).second, "已跳过 1 项：tree/l1/link"));
  EXPECT_TRUE(saysLine(drawPanel(*app_, *s.fileUpload).second, "上传进度 1002 / 1002"));
  const auto names = listed(s);
  EXPECT_NE(std::ranges::find(names, "tree"), names.end());  // the listing reloaded
  for (const auto& [rel, data] : files) ASSERT_EQ(readLocal(home() / "tree" / rel), data) << rel;
  EXPECT_TRUE(fs::is_directory(home() / "tree/l0/empty1"));
  EXPECT_TRUE(fs::is_directory(home() / "tree/l2/m9/empty2"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / "tree/l1/link")));
  EXPECT_TRUE(noTemps(home()));
  EXPECT_TRUE(sawRunning);
}

TEST_F(FileTransferTest, TheLimitRefusalsAndNothingToUpload) {
  const fs::path ok = tmp_ / "ok.bin", big = tmp_ / "big.bin";
  writeLocal(ok, randomBytes(size_t(kUploadLimit), 1));
  { std::ofstream(big).close(); }
  fs::resize_file(big, uintmax_t(kUploadLimit) + 1);
  picks({ok.string(), big.string()});
  app_->promptUpload(app_->snapshot().fileListPath);
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  snap s = app_->snapshot();
  EXPECT_EQ(s.banner, "已上传 1/1，1 个失败");
  EXPECT_TRUE(s.bannerBad);
  ASSERT_TRUE(s.fileUpload);
  EXPECT_EQ(s.fileUpload->Errors, std::vector<std::string>{"big.bin: 超过 100 MiB 限制"});
  // The refused pick never was a job: the one job arrived whole.
  EXPECT_EQ(fileProgressTitle(*s.fileUpload), "上传进度 1 / 1");
  EXPECT_EQ(s.fileUpload->Bytes, kUploadLimit);
  EXPECT_EQ(fs::file_size(home() / "ok.bin"), uintmax_t(kUploadLimit));
  EXPECT_EQ(readLocal(home() / "ok.bin"), readLocal(ok));

  // Only refusals: the panel with the lines, "上传失败".
  app_->dismissError();
  picks({big.string()});
  app_->promptUpload(app_->snapshot().fileListPath);
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  s = app_->snapshot();
  EXPECT_EQ(s.banner, "上传失败");
  ASSERT_TRUE(s.fileUpload);
  EXPECT_EQ(s.fileUpload->Done, 0);
  EXPECT_EQ(s.fileUpload->Total, 1);
  EXPECT_EQ(fileProgressTitle(*s.fileUpload), "上传进度 0 / 1，1 个失败");

  // A FIFO alone.
  app_->dismissError();
  ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0644), 0);
  picks({(tmp_ / "fifo").string()});
  app_->promptUpload(app_->snapshot().fileListPath);
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  EXPECT_EQ(app_->snapshot().banner, "没有可上传的文件");
}

// Leaving the page, by another page or by another team, while an upload is held half-way (the
// server stopped): the upload stops and takes its temporary away before the connection closes.
TEST_F(FileTransferTest, LeavingThePageStopsAnUploadAndKeepsTheOldFile) {
  const fs::path big = tmp_ / "big.bin";
  writeLocal(big, randomBytes(size_t(kUploadLimit), 2));
  struct way {
    const char* name;
    std::function<void()> leave;
  };
  const way ways[] = {
      {"another page", [&] { app_->openPage(pageProfile); }},
      {"another team", [&] { app_->selectTeam(8); }},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    if (app_->snapshot().page != pageFiles) {
      app_->selectTeam(7);
      app_->resetFileUI();
      app_->openFiles(3);
      app_->openFilePath(home().string());
      ASSERT_TRUE(app_->snapshot().fileErr.empty()) << app_->snapshot().fileErr;
    }
    writeLocal(home() / "big.bin", "the old bytes");
    sshd_->ChownHome();
    picks({big.string()});
    app_->promptUpload(app_->snapshot().fileListPath);
    ASSERT_TRUE(waitUntil(win_, [&] {
      const snap s = app_->snapshot();
      return s.fileUpload && s.fileUpload->Bytes > 0;
    }));
    ASSERT_GT(sshsess::testing::signalUser(sshd_->User(), SIGSTOP), 0);
    w.leave();
    EXPECT_FALSE(app_->snapshot().fileOn);
    sshsess::testing::signalUser(sshd_->User(), SIGCONT);
    // The connection closes once the upload stopped and took its temporary away.
    ASSERT_TRUE(waitUntil(win_, [&] { return app_->files->Held() == 0; }));
    const snap s = app_->snapshot();
    EXPECT_EQ(s.banner, "");
    EXPECT_FALSE(s.fileUpload);
    EXPECT_EQ(readLocal(home() / "big.bin"), "the old bytes");
    EXPECT_TRUE(noTemps(home()));
  }
}

// A folder of 20 files of which the 15 in a read-only remote folder fail: the record holds the
// 5 that arrived and only their bytes, and the panel draws a quarter arrived, the rest failed.
TEST_F(FileTransferTest, AReadOnlyRemoteFolderGivesLinesAndTheSummary) {
  const fs::path src = tmp_ / "pub";
  int64_t arrived = 0, all = 0;
  for (int i = 0; i < 20; i++) {
    const std::string data = randomBytes(size_t(100 + i * 37), uint64_t(40 + i));
    writeLocal(src / (i < 5 ? fmt::format("a{:02}.txt", i) : fmt::format("ro/b{:02}.txt", i)), data);
    all += int64_t(data.size());
    if (i < 5) arrived += int64_t(data.size());
  }
  fs::create_directories(home() / "pub/ro");
  sshd_->ChownHome();
  ASSERT_EQ(chmod((home() / "pub/ro").c_str(), 0555), 0);
  picks({src.string()});
  app_->promptUpload(app_->snapshot().fileListPath);
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  const snap s = app_->snapshot();
  EXPECT_EQ(s.banner, "已上传 5/20，15 个失败");
  ASSERT_TRUE(s.fileUpload);
  ASSERT_EQ(s.fileUpload->Errors.size(), 15u);
  EXPECT_TRUE(s.fileUpload->Errors[0].starts_with("b05.txt: ")) << s.fileUpload->Errors[0];
  EXPECT_NE(s.fileUpload->Errors[0].find("没有权限"), std::string::npos) << s.fileUpload->Errors[0];
  EXPECT_EQ(s.fileUpload->Done, 5);
  EXPECT_EQ(s.fileUpload->Total, 20);
  EXPECT_EQ(s.fileUpload->Bytes, arrived);
  EXPECT_EQ(s.fileUpload->ByteTotal, all);
  const auto [size, dump] = drawPanel(*app_, *s.fileUpload);
  EXPECT_TRUE(saysLine(dump, "上传进度 5 / 20，15 个失败"));
  const barShares b = sharesOf(dump);
  EXPECT_EQ(b.fillEnd, 16 + 368 * 5 / 20);
  EXPECT_EQ(b.failedFrom, 16 + 368 * 5 / 20);
  EXPECT_EQ(b.failedEnd, 16 + 368);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(readLocal(home() / fmt::format("pub/a{:02}.txt", i)), readLocal(src / fmt::format("a{:02}.txt", i)));
  }
  EXPECT_TRUE(fs::is_empty(home() / "pub/ro"));
}

TEST_F(FileTransferTest, AFolderDownloadsWithoutTheNamesThatCannotBeLocal) {
  const fs::path site = home() / "site";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 1000; i++) {
    const std::string rel = fmt::format("d{}/f{}", i % 4, i);
    files[rel] = randomBytes(size_t(i * 31 % 3000), uint64_t(i));
    writeLocal(site / rel, files[rel]);
  }
  fs::create_directories(site / "e1/e2");
  fs::create_directories(site / "e3");
  fs::create_symlink("/etc", site / "link");
  writeLocal(site / "a\\b", "skipped");
  writeLocal(site / "c:d", "skipped");
  fs::create_directories(home() / "void");
  sshd_->ChownHome();
  const fs::path chosen = tmp_ / "dl";
  fs::create_directories(chosen);
  stub("printf '[\"%s\"]\\n' '" + chosen.string() + "'");
  app_->promptDownloadDir(app_->snapshot().fileListPath, "site");
  ASSERT_TRUE(waitIdle([&](const snap& s) { return !s.fileUpload && fs::exists(chosen / "site/e3"); }));
  // Everything planned arrived, and a toast says so.
  EXPECT_EQ(app_->snapshot().banner, "已下载「site」");
  EXPECT_FALSE(app_->snapshot().bannerBad);
  for (const auto& [rel, data] : files) ASSERT_EQ(readLocal(chosen / "site" / rel), data) << rel;
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(chosen / "site")) {
    count++;
    EXPECT_FALSE(e.is_symlink()) << e.path();
  }
  EXPECT_EQ(count, 1000u + 4 + 3);  // the files, d0..d3, e1, e1/e2, e3
  EXPECT_TRUE(fs::is_directory(chosen / "site/e1/e2"));

  // An empty remote folder is one local folder.
  app_->promptDownloadDir(app_->snapshot().fileListPath, "void");
  ASSERT_TRUE(waitIdle([&](const snap& s) { return !s.fileUpload && fs::exists(chosen / "void"); }));
  EXPECT_TRUE(fs::is_empty(chosen / "void"));
}

TEST_F(FileTransferTest, LinksAtTheTargetAndBelowChangeNothingOutside) {
  writeLocal(home() / "site/sub/f.txt", "remote");
  writeLocal(home() / "site/g.txt", "remote g");
  sshd_->ChownHome();
  const fs::path chosen = tmp_ / "dl", outside = tmp_ / "outside";
  fs::create_directories(chosen);
  writeLocal(outside / "g.txt", "mine");
  fs::create_directory_symlink(outside, chosen / "site");
  stub("printf '[\"%s\"]\\n' '" + chosen.string() + "'");
  app_->promptDownloadDir(app_->snapshot().fileListPath, "site");
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  EXPECT_EQ(app_->snapshot().banner, "下载失败");
  EXPECT_EQ(readLocal(outside / "g.txt"), "mine");
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "g.txt");

  fs::remove(chosen / "site");
  fs::create_directories(chosen / "site");
  fs::create_directory_symlink(outside, chosen / "site/sub");
  app_->dismissError();
  app_->promptDownloadDir(app_->snapshot().fileListPath, "site");
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  const snap s = app_->snapshot();
  EXPECT_EQ(s.banner, "已下载 2/4，2 个失败");  // sub and sub/f.txt
  ASSERT_TRUE(s.fileUpload);
  EXPECT_TRUE(s.fileUpload->Errors[0].starts_with("sub: ")) << s.fileUpload->Errors[0];
  // The panel: the folder and g.txt arrived, with g.txt's bytes only.
  EXPECT_EQ(s.fileUpload->Done, 2);
  EXPECT_EQ(s.fileUpload->Total, 4);
  EXPECT_EQ(s.fileUpload->Bytes, int64_t(std::strlen("remote g")));
  EXPECT_EQ(s.fileUpload->ByteTotal, int64_t(std::strlen("remote g") + std::strlen("remote")));
  const auto [size, dump] = drawPanel(*app_, *s.fileUpload);
  EXPECT_TRUE(saysLine(dump, "下载进度 2 / 4，2 个失败"));
  const barShares b = sharesOf(dump);
  EXPECT_EQ(b.fillEnd, 16 + 368 / 2);
  EXPECT_EQ(b.failedFrom, 16 + 368 / 2);
  EXPECT_EQ(b.failedEnd, 16 + 368);
  EXPECT_EQ(readLocal(outside / "g.txt"), "mine");
  EXPECT_EQ(readLocal(chosen / "site/g.txt"), "remote g");
}

TEST_F(FileTransferTest, AFileDownloadKilledHalfWayLeavesTheOlderFile) {
  writeLocal(home() / "big.bin", randomBytes(256 << 20, 3));
  sshd_->ChownHome();
  const fs::path chosen = tmp_ / "dl";
  writeLocal(chosen / "saved.bin", "older");
  // The stub records the default name it was given on its standard input.
  stub("cat > '" + (tmp_ / "name").string() + "'; printf '[\"%s\"]\\n' '" + (chosen / "saved.bin").string() + "'");
  app_->promptDownload(app_->snapshot().fileListPath, "big.bin");
  // Once the temporary beside the target grows, the session goes.
  ASSERT_TRUE(waitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(chosen, ec)) {
      if (e.path().filename() != "saved.bin" && e.file_size(ec) > 0) return true;
    }
    return false;
  }));
  std::shared_ptr<sshsess::Conn> conn;
  {
    std::lock_guard lock(app_->mu);
    conn = app_->fileConn;
  }
  (void)conn->Close();
  ASSERT_TRUE(waitIdle([](const snap& s) { return !s.banner.empty(); }));
  EXPECT_EQ(readLocal(tmp_ / "name"), "big.bin");
  EXPECT_EQ(readLocal(chosen / "saved.bin"), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1);
}

TEST_F(FileTransferTest, ASmallFileDownloadsToThePickedPath) {
  writeLocal(home() / "a.txt", "remote a");
  sshd_->ChownHome();
  const fs::path target = tmp_ / "a-copy.txt";
  stub("printf '[\"%s\"]\\n' '" + target.string() + "'");
  app_->promptDownload(app_->snapshot().fileListPath, "a.txt");
  ASSERT_TRUE(waitFor([&] { return fs::exists(target); }));
  EXPECT_EQ(readLocal(target), "remote a");
}

// A remote name that is not UTF-8 is proposed to the save dialog with U+FFFD for its invalid
// byte (a name the dialog takes), and the download reads the file by the name's own bytes.
TEST_F(FileTransferTest, ANameThatIsNotUtf8IsProposedWithTheReplacementCharacter) {
  const std::string name = "half\xc3.txt2";
  writeLocal(home() / name, "remote half");
  sshd_->ChownHome();
  const fs::path target = tmp_ / "half.txt2";
  stub("cat > '" + (tmp_ / "name").string() + "'; printf '[\"%s\"]\\n' '" + target.string() + "'");
  app_->promptDownload(app_->snapshot().fileListPath, name);
  ASSERT_TRUE(waitFor([&] { return fs::exists(target) && !app_->snapshot().fileBusy; }));
  EXPECT_EQ(readLocal(tmp_ / "name"), "half\xEF\xBF\xBD.txt2");
  EXPECT_EQ(readLocal(target), "remote half");
  EXPECT_TRUE(app_->snapshot().banner.starts_with("已下载「half")) << app_->snapshot().banner;
  EXPECT_FALSE(app_->snapshot().bannerBad);
}

// Links are listed by what they point to: a link to a folder opens as that folder and a link
// to a file downloads the file's bytes; a link that leads nowhere (gone, a loop) stays a link
// of its own size. A link to a folder is deleted as a link, its folder kept.
TEST_F(FileTransferTest, LinksAreListedAndOpenedByWhatTheyPointTo) {
  const std::string data = randomBytes(5000, 4);
  writeLocal(home() / "real/inside.txt", "in");
  writeLocal(home() / "data.bin", data);
  fs::create_directory_symlink(home() / "real", home() / "dirlink");
  fs::create_symlink("data.bin", home() / "filelink");
  fs::create_symlink("nowhere", home() / "broken");
  fs::create_symlink("loop", home() / "loop");
  sshd_->ChownHome();
  app_->reloadFiles();
  snap s = app_->snapshot();
  ASSERT_EQ(s.fileErr, "");
  struct want {
    const char* name;
    bool dir;
    int64_t size;
  };
  for (const want& w : {want{"dirlink", true, -1}, want{"filelink", false, int64_t(data.size())},
                        want{"broken", false, int64_t(std::strlen("nowhere"))},
                        want{"loop", false, int64_t(std::strlen("loop"))}}) {
    const fileItem* e = fileByName(*s.fileEntries, w.name);
    ASSERT_NE(e, nullptr) << w.name;
    EXPECT_EQ(e->Dir, w.dir) << w.name;
    if (w.size >= 0) {
      EXPECT_EQ(e->Size, w.size) << w.name;
    }
  }
  // The file link downloads what it points to.
  const fs::path target = tmp_ / "copy.bin";
  stub("printf '[\"%s\"]\\n' '" + target.string() + "'");
  app_->openFileEntry("filelink", false, int64_t(data.size()), s);
  ASSERT_TRUE(waitFor([&] { return fs::exists(target) && !app_->snapshot().fileBusy; }));
  EXPECT_EQ(readLocal(target), data);
  EXPECT_EQ(app_->snapshot().banner, "已下载「filelink」");
  app_->dismissError();
  // The folder link opens as a folder and lists its target.
  const int64_t seq = s.fileSeq;
  app_->openFileEntry("dirlink", true, 0, s);
  ASSERT_TRUE(waitIdle([&](const snap& n) { return n.fileSeq > seq; }));
  s = app_->snapshot();
  EXPECT_EQ(s.filePath, (home() / "dirlink").string());
  EXPECT_EQ(listed(s), std::vector<std::string>{"inside.txt"});
  // Deleting the folder link from its folder removes the link only.
  app_->openFilePath(home().string());
  s = app_->snapshot();
  ASSERT_TRUE(app_->deleteEntries(app_->snapshot().fileListPath, *s.fileEntries, {"dirlink"}));
  ASSERT_TRUE(waitIdle([&](const snap& n) { return n.fileSeq > s.fileSeq; }));
  EXPECT_EQ(app_->snapshot().banner, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / "dirlink")));
  EXPECT_EQ(readLocal(home() / "real/inside.txt"), "in");
}

// What cannot be downloaded (a link that comes back on itself) is refused before the save dialog
// asks where to put it; a download that arrived says so in a toast.
TEST_F(FileTransferTest, ALinkLoopIsRefusedBeforeTheDialogAndADownloadSaysItArrived) {
  fs::create_symlink("loop", home() / "loop");
  writeLocal(home() / "a.txt", "remote a");
  sshd_->ChownHome();
  app_->reloadFiles();
  const fs::path asked = tmp_ / "asked", target = tmp_ / "a-copy.txt";
  stub("touch '" + asked.string() + "'; printf '[\"%s\"]\\n' '" + target.string() + "'");
  app_->promptDownload(app_->snapshot().fileListPath, "loop");
  ASSERT_TRUE(waitFor([&] { return !app_->snapshot().banner.empty(); }));
  EXPECT_EQ(app_->snapshot().banner, "「loop」是循环链接");
  EXPECT_TRUE(app_->snapshot().bannerBad);
  EXPECT_FALSE(fs::exists(asked));
  app_->dismissError();
  app_->promptDownload(app_->snapshot().fileListPath, "a.txt");
  ASSERT_TRUE(waitFor([&] { return app_->snapshot().banner == "已下载「a.txt」"; }));
  const snap s = app_->snapshot();
  EXPECT_FALSE(s.bannerBad);
  EXPECT_NE(s.toastUntil, layout::Time{});
  EXPECT_TRUE(fs::exists(asked));
  EXPECT_EQ(readLocal(target), "remote a");
}

TEST_F(FileTransferTest, ADownloadDuringAnUploadDoesNothing) {
  writeLocal(home() / "a.txt", "remote a");
  sshd_->ChownHome();
  const auto held = app_->beginFileAction();  // an upload holds the guard
  ASSERT_TRUE(held.ok);
  const fs::path target = tmp_ / "a-copy.txt", asked = tmp_ / "asked";
  stub("touch '" + asked.string() + "'; printf '[\"%s\"]\\n' '" + target.string() + "'");
  app_->promptDownload(app_->snapshot().fileListPath, "a.txt");
  app_->promptDownloadDir(app_->snapshot().fileListPath, "a.txt");
  ASSERT_TRUE(waitFor([&] { return fs::exists(asked); }));
  // Once both dialogs ended, each task only tries the claim and returns.
  ASSERT_TRUE(waitChildrenGone("stub0.sh"));
  app_.reset();  // joins both tasks
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(tmp_ / "a.txt"));
}

TEST_F(FileTransferTest, TheRealDialogsWithoutADisplayAndACancel) {
  // A file the download may ask a place for: one that is not there is refused before.
  writeLocal(home() / "a.txt", "a");
  fs::create_directories(home() / "site");
  sshd_->ChownHome();
  detail::pickProgram() = KORVEL_EXE;
  const char* display = getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  for (int which = 0; which < 3; which++) {
    app_->dismissError();
    if (which == 0) app_->promptUpload(app_->snapshot().fileListPath);
    if (which == 1) app_->promptDownload(app_->snapshot().fileListPath, "a.txt");
    if (which == 2) app_->promptDownloadDir(app_->snapshot().fileListPath, "site");
    ASSERT_TRUE(waitUntil(win_, [&] { return !app_->snapshot().banner.empty(); })) << which;
    EXPECT_EQ(app_->snapshot().banner, "无法打开选择窗口") << which;
  }
  if (display) setenv("DISPLAY", saved.c_str(), 1);

  // A cancel shows nothing, whatever the child printed.
  app_->dismissError();
  const fs::path done = tmp_ / "done";
  stub("echo 'Gtk-WARNING **: Failed to load module' >&2; touch '" + done.string() + "'; exit 1");
  const int redraws = win_.Count();
  app_->promptUpload(app_->snapshot().fileListPath);
  app_->promptDownload(app_->snapshot().fileListPath, "a.txt");
  app_->promptDownloadDir(app_->snapshot().fileListPath, "site");
  ASSERT_TRUE(waitFor([&] { return fs::exists(done); }));
  ASSERT_TRUE(waitChildrenGone("stub0.sh"));
  EXPECT_EQ(app_->snapshot().banner, "");
  app_.reset();  // joins the tasks: a banner would have asked for a redraw
  EXPECT_EQ(win_.Count(), redraws);
}

TEST_F(FileTransferTest, TheChildGetsOneArgumentNoDescriptorsAndEndsWithTheContext) {
  const fs::path out = tmp_ / "out";
  stub("{ for a in \"$@\"; do echo \"arg=$a\"; done; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; cat; } > '" +
       out.string() + "'; exit 1");
  auto r = pickSavePath(base::Context::Background(), "--pick-upload");
  ASSERT_FALSE(r);
  EXPECT_TRUE(pickCanceled(r.error()));
  const std::string got = readLocal(out);
  EXPECT_EQ(got, "arg=--pick-save\n0 1 2 3 \n--pick-upload") << got;  // 3: ls's own listing

  const fs::path started = tmp_ / "started";
  stub("touch '" + started.string() + "'; exec sleep 600");
  auto ctx = base::Context::Background().WithCancel();
  std::jthread cancel([&] {
    while (!fs::exists(started)) std::this_thread::sleep_for(5ms);  // the dialog is up
    ctx.Cancel();
  });
  r = pickDownloadDir(ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(pickCanceled(r.error()));
  EXPECT_TRUE(ctx.Done());
}

// An Xvfb screen for the real pick children (the built program), driven with xdotool; GTK's
// environment points at it while the screen stands.
class pickScreen {
 public:
  pickScreen() {
    for (const char* v : kVars) {
      if (const char* old = getenv(v)) saved_[v] = old;
    }
    // A home of its own, whose download folder the dialogs open in.
    std::string tmpl = (fs::temp_directory_path() / "korvel-pickhome-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) home_ = tmpl;
    fs::create_directories(downloads());
    fs::create_directories(home_ / ".config");
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    setenv("DISPLAY", x_.Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // GTK keeps its allocations until exit
    detail::pickProgram() = KORVEL_EXE;
  }
  ~pickScreen() {
    detail::pickProgram() = "/proc/self/exe";
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
    for (const char* v : kVars) {
      if (saved_.contains(v)) {
        setenv(v, saved_[v].c_str(), 1);
      } else {
        unsetenv(v);
      }
    }
  }
  bool Ok() const { return x_.Ok() && !home_.empty(); }
  // The download folder of the screen's home.
  fs::path downloads() const { return home_ / "下载"; }
  // Runs xdotool on the screen; --sync searches wait for their window. A run that lasts a minute
  // is ended and fails, so a window that never comes fails the test instead of hanging it.
  bool xdo(const std::string& args) { return run("xdotool " + args, 60).first; }
  // What xdotool printed.
  std::string xdoOut(const std::string& args) { return run("xdotool " + args, 60).second; }
  // What the screen's PRIMARY selection holds: empty while no one holds it, or when its holder
  // does not answer within 10 s.
  std::string primary() {
    auto [ok, text] = run("xclip -o -selection primary", 10);
    return ok ? text : "";
  }
  // The program's windows on screen.
  int shownWindows() {
    const std::string ids = xdoOut("search --onlyvisible --classname korvel");
    return int(std::count(ids.begin(), ids.end(), '\n'));
  }

 private:
  // Runs a command line on the screen for at most `seconds`: whether it succeeded, and what it
  // printed.
  std::pair<bool, std::string> run(const std::string& cmd, int seconds) {
    FILE* f = popen(fmt::format("DISPLAY={} timeout -k 5 {} {} 2>/dev/null", x_.Name(), seconds, cmd).c_str(), "r");
    if (f == nullptr) return {false, ""};
    std::string out;
    for (int c; (c = fgetc(f)) != EOF;) out += char(c);
    return {pclose(f) == 0, out};
  }

  static constexpr const char* kVars[] = {"DISPLAY", "WAYLAND_DISPLAY", "ASAN_OPTIONS", "NO_AT_BRIDGE",
                                          "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  fixtures::display::Xvfb x_{1280, 800};
  fs::path home_;
  std::map<std::string, std::string> saved_;
};

class PickDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.Ok()) << "Xvfb did not start"; }
  pickScreen screen_;
};

TEST_F(PickDialogTest, SaveAsksBeforeReplacingAndTheFolderDialogCancels) {
  const std::string name = fmt::format("korvel-save-{}.txt", getpid());
  // The dialog starts in the user's download folder, not in the folder the program runs in.
  const fs::path want = screen_.downloads() / name;
  ASSERT_NE(fs::current_path(), screen_.downloads());
  const auto save = [&] { return std::async(std::launch::async, [&] { return pickSavePath(base::Context::Background(), name); }); };

  auto answer = save();
  ASSERT_TRUE(screen_.xdo("search --sync --onlyvisible --name '^下载$' windowfocus --sync key Return"));
  auto path = answer.get();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, want.string());

  writeLocal(want, "there");
  answer = save();
  ASSERT_TRUE(screen_.xdo("search --sync --onlyvisible --name '^下载$' windowfocus --sync key Return"));
  // The question over the dialog; the answer waits for it.
  ASSERT_TRUE(waitFor([&] { return screen_.shownWindows() == 2; }));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(screen_.xdo("key Return"));  // replace
  path = answer.get();
  fs::remove(want);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, want.string());

  auto folder = std::async(std::launch::async, [] { return pickDownloadDir(base::Context::Background()); });
  ASSERT_TRUE(screen_.xdo("search --sync --onlyvisible --name '^下载到$' windowfocus --sync key Escape"));
  auto dir = folder.get();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(pickCanceled(dir.error())) << dir.error().Message();
}

// The real save dialog takes the name proposed for a remote name that is not UTF-8.
TEST_F(PickDialogTest, SaveTakesTheProposalForANameThatIsNotUtf8) {
  const std::string name = fmt::format("korvel-half\xc3-{}.txt2", getpid());
  const std::string shown = fmt::format("korvel-half\xEF\xBF\xBD-{}.txt2", getpid());
  auto answer = std::async(std::launch::async, [&] { return pickSavePath(base::Context::Background(), name); });
  ASSERT_TRUE(screen_.xdo("search --sync --onlyvisible --name '^下载$' windowfocus --sync key Return"));
  auto path = answer.get();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, (screen_.downloads() / shown).string());
}

// The real save dialog takes the proposal for a 4,096-byte remote name.
TEST_F(PickDialogTest, SaveTakesTheProposalForANameTooLongForAFile) {
  std::string name = fmt::format("korvel-long-{}-", getpid());
  while (name.size() < 4092) name += "名";
  name = name.substr(0, 4092) + ".txt";
  name = base::utf8::Sanitize(name);
  auto answer = std::async(std::launch::async, [&] { return pickSavePath(base::Context::Background(), name); });
  ASSERT_TRUE(screen_.xdo("search --sync --onlyvisible --name '^下载$' windowfocus --sync key Return"));
  auto path = answer.get();
  ASSERT_TRUE(path) << path.error().Message();
  const std::string file = fs::path(*path).filename().string();
  EXPECT_EQ(fs::path(*path).parent_path(), screen_.downloads());
  EXPECT_EQ(file, detail::saveNameProposal(name));
  EXPECT_LE(file.size(), 255u);
  EXPECT_TRUE(file.starts_with(fmt::format("korvel-long-{}-", getpid())));
  EXPECT_TRUE(file.ends_with(".txt"));
}

// The page's chooser is the real one: a file picked in it uploads over the fixture.
class RealChooserTest : public FileTransferTest {
 protected:
  // The text Ctrl+A selects in the chooser's focused field, read back as the PRIMARY selection
  // GTK then claims for it; empty while the focus is on no field. The claim comes once GTK has
  // handled the key, which on a loaded machine may be after the first read.
  std::string selectAll() {
    if (!screen_.xdo("key ctrl+a")) return "";
    std::string text;
    waitFor([&] { return !(text = screen_.primary()).empty(); }, 2s);
    return text;
  }

  pickScreen screen_;
};

TEST_F(RealChooserTest, APickedFileUploads) {
  ASSERT_TRUE(screen_.Ok()) << "Xvfb did not start";
  const std::string data = randomBytes(300000, 11);
  // Alone in its folder, so the field's completion has no longer name to add to it.
  const fs::path picked = tmp_ / "pick" / "picked.bin";
  writeLocal(picked, data);
  ASSERT_EQ(picked.string().find_first_of(" '\\\n"), std::string::npos) << "typed in single quotes";
  app_->promptUpload(app_->snapshot().fileListPath);

  std::string id;
  ASSERT_TRUE(waitFor([&] {
    std::istringstream ids(screen_.xdoOut("search --onlyvisible --name '^上传$'"));
    return bool(std::getline(ids, id)) && !id.empty();
  }, 60s)) << "no chooser window";
  ASSERT_TRUE(screen_.xdo("windowfocus --sync " + id));

  // The path goes into the location field: a "/" typed in the chooser opens the field with a "/"
  // and gives it the focus. Keys that reach the field before GTK has realized it are dropped
  // (and a "/" among them starts the field over), so the path is typed again, over all the field
  // holds, until Ctrl+A selects exactly it there. A chooser that opens on its recent files takes
  // no key until Tab has given one of its widgets the focus: while no field answers, Tab moves
  // the focus on (past the buttons too, and round into the chooser again).
  bool holds = false;
  std::string seen;  // what each round found in the field, for a failure's message
  for (int round = 0; round < 20 && !holds; round++) {
    const std::string text = selectAll();
    seen += " '" + text + "'";
    holds = text == picked.string();
    if (holds) break;
    if (text.empty()) {
      ASSERT_TRUE(screen_.xdo("key Tab"));
    }
    ASSERT_TRUE(screen_.xdo("type '" + picked.string() + "'"));
  }
  ASSERT_TRUE(holds) << "the location field never held " << picked << "; it held" << seen;

  // "上传" is the last button of the row at the window's bottom right, inside an 8 px margin:
  // its own bottom right corner is 8 px in from the window's, so a point 4 px further in is on
  // it whatever the theme makes of its size. The window has no decorations of its own (no window
  // manager runs, no header bar), so its geometry is the GTK window's.
  int w = 0, h = 0;
  std::istringstream geometry(screen_.xdoOut("getwindowgeometry --shell " + id));
  for (std::string line; std::getline(geometry, line);) {
    if (line.starts_with("WIDTH=")) w = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) h = std::stoi(line.substr(7));
  }
  ASSERT_GT(w, 40);
  ASSERT_GT(h, 40);
  // The field's completion may have left its popup open (a second window of the program): a
  // click then only closes it, and is given again once it has gone. The answer is the chooser's
  // end: its line read and the child reaped. (The pointer is moved without --sync: xdotool waits
  // 15 s for a move to where the pointer already is.)
  bool answered = false;
  for (int click = 0; click < 4 && !answered; click++) {
    const bool popup = screen_.shownWindows() > 1;
    screen_.xdo(fmt::format("mousemove --window {} {} {} click 1", id, w - 12, h - 12));
    answered = waitFor([&] { return childrenGone("korvel") || (popup && screen_.shownWindows() <= 1); }, 20s) &&
               childrenGone("korvel");
  }
  ASSERT_TRUE(answered) << "the chooser did not answer";

  ASSERT_TRUE(waitIdle([](const snap& s) {
    const auto names = listed(s);
    return std::find(names.begin(), names.end(), "picked.bin") != names.end();
  })) << app_->snapshot().banner;
  EXPECT_EQ(readLocal(home() / "picked.bin"), data);
  const snap s = app_->snapshot();
  EXPECT_EQ(s.banner, "");
  EXPECT_EQ(s.fileUpload, nullptr);
}

}  // namespace
}  // namespace korvel::desktop
