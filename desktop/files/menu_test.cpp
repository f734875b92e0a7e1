// The context menu and the properties dialog in the frame driver, on the sshd fixture's home
// folder: placement, the commands' colours by state, clicks, and the properties lines.
#include "desktop/files/menu.h"

#include <filesystem>
#include <set>
#include <thread>

#include "desktop/files/dialogs.h"
#include "desktop/files/entries_testing.h"
#include "toolkit/gpu/testdata/partial_frames.h"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;
using vetra::framedriver::Driver;

// The colour of the first paint after a label's semantic line: the text's ink.
std::string inkOf(const std::vector<std::string>& dump, const std::string& label) {
  auto it = std::find(dump.begin(), dump.end(), "semantic label " + label);
  for (; it != dump.end(); ++it) {
    if (it->starts_with("color ")) return it->substr(6);
  }
  return "";
}

class FileMenuTest : public testing::entriesTest {
 protected:
  // The card's border: the #DDDDDD rounded rectangle 228 dp wide.
  vetra::f32::Rectangle card(const std::vector<std::string>& dump) {
    for (const testing::fill& f : testing::fillsOf(dump, "#ddddddff")) {
      if (f.r.Max.X - f.r.Min.X > 200) return f.r;
    }
    return {};
  }
  vetra::f32::Point tileAt(int k) const {
    return {16.0f + 235.0f * float(k % 5) + 100.0f, 56.0f + 72.0f * float(k / 5) + 30.0f};
  }
};

TEST_F(FileMenuTest, PlacementSelectionAndBackground) {
  put("a.txt", "a");
  put("b.txt", "b");
  put("c.txt", "c");
  list();
  app_->setFileSel({"a.txt", "b.txt"});
  rightPress(tileAt(2));
  auto dump = frame();
  ASSERT_TRUE(app_->fileMenuOn);
  EXPECT_EQ(app_->fileSel, (std::vector<std::string>{"c.txt"}));
  EXPECT_TRUE(shows(dump, "下载"));
  EXPECT_TRUE(shows(dump, "移动到…"));
  EXPECT_EQ(card(dump).Max.X - card(dump).Min.X, 228);

  // Opened 10 px from the right edge it ends 4 px inside; at the bottom it moves up.
  app_->openFileMenu(1190, 780, "c.txt");
  dump = frame();
  EXPECT_EQ(card(dump).Max.X, 1196);
  EXPECT_EQ(card(dump).Max.Y, 778);
  // A page narrower than the card keeps its left edge at 4.
  dump = frame({200, 782});
  EXPECT_EQ(card(dump).Min.X, 4);

  // A press outside the card in a later frame closes it.
  frame();
  d_.Click({600, 700});
  frame();
  EXPECT_FALSE(app_->fileMenuOn);

  // The background menu: no bar and no move command, and its properties describe the folder.
  app_->openFileMenu(300, 300, "");
  dump = frame();
  EXPECT_FALSE(shows(dump, "下载"));
  EXPECT_FALSE(shows(dump, "移动到…"));
  EXPECT_TRUE(shows(dump, "属性"));
  EXPECT_TRUE(shows(dump, "刷新"));
}

TEST_F(FileMenuTest, CommandsFollowTheState) {
  put("a.txt", "a");
  put("b.txt", "b");
  mkdir("d");
  list();
  app_->setFileSel({"a.txt", "b.txt"});
  app_->openFileMenu(100, 100, "a.txt");
  auto dump = frame();
  EXPECT_EQ(inkOf(dump, "重命名"), "#b0b0b0ff");
  EXPECT_EQ(inkOf(dump, "删除"), "#d32f2fff");
  EXPECT_EQ(inkOf(dump, "移动到…"), "#222222ff");
  press(app_->fileMenuRename);  // disabled: consumed, the menu stays
  EXPECT_TRUE(app_->fileMenuOn);
  EXPECT_FALSE(app_->fileRenameOn);
  // One download at a time: with two selected it is disabled, and a press on it says why.
  EXPECT_EQ(inkOf(dump, "下载"), "#b0b0b0ff");
  press(app_->fileMenuDown);
  EXPECT_TRUE(app_->fileMenuOn);
  EXPECT_EQ(s().banner, "一次只能下载一项");
  EXPECT_TRUE(s().bannerBad);

  // While a listing loads only "属性" and "下载" on a file keep the enabled ink.
  app_->setFileSel({"a.txt"});
  {
    std::lock_guard lock(app_->mu);
    app_->fileLoading = true;
  }
  dump = frame();
  for (const char* l : {"属性", "下载"}) EXPECT_EQ(inkOf(dump, l), "#222222ff") << l;
  for (const char* l : {"重命名", "删除", "上传", "新建文本文件", "新建文件夹", "移动到…", "刷新"}) {
    EXPECT_EQ(inkOf(dump, l), "#b0b0b0ff") << l;
  }
  app_->openFileMenu(100, 100, "d");
  dump = frame();
  EXPECT_EQ(inkOf(dump, "下载"), "#b0b0b0ff");  // a folder's download waits for the listing
  {
    std::lock_guard lock(app_->mu);
    app_->fileLoading = false;
  }

  // One selected: rename opens its dialog filled with the name and closes the menu.
  app_->setFileSel({"a.txt"});
  app_->openFileMenu(100, 100, "a.txt");
  frame();
  press(app_->fileMenuRename);
  EXPECT_FALSE(app_->fileMenuOn);
  EXPECT_TRUE(app_->fileRenameOn);
  EXPECT_EQ(app_->fileRenameTarget, "a.txt");
  EXPECT_EQ(app_->fileNameEd.Text(), "a.txt");
}

TEST_F(FileMenuTest, SpaceAboveTheBarAndHover) {
  put("a.txt", "a");
  list();
  struct row {
    float px;
    int above;  // Dp(1) + Dp(1)
    int inset;  // Dp(3) of the hover plate
  };
  for (const row& r : {row{1.0f, 2, 3}, row{1.5f, 4, 5}}) {
    Driver d({1200, 782}, testing::scale(r.px));
    auto draw = [&] {
      d.Frame([&](layout::Context gtx) {
        gtx.Constraints = layout::Exact({1200, 782});
        return app_->layoutFilePage(th(), gtx, app_->snapshot());
      });
      return d.Dump();
    };
    app_->openFileMenu(100, 100, "a.txt");
    draw();
    d.Move({110, 100.0f + float(r.above) + 8});  // over the download command
    auto dump = draw();
    const auto hover = testing::fillsOf(dump, "#f4f7fbff");
    ASSERT_EQ(hover.size(), 1u) << r.px;
    EXPECT_EQ(hover[0].r.Min.Y, 100 + r.above + r.inset) << r.px;
    EXPECT_EQ(hover[0].r.Min.X, 100 + r.inset) << r.px;
    app_->closeFileMenu();
  }
}

TEST_F(FileMenuTest, PropertiesOfASelection) {
  put("one", std::string(1024, '1'));
  put("two", std::string(2048, '2'));
  put("three", std::string(3072, '3'));
  list();
  app_->setFileSel({"one", "two", "three"});
  app_->openFileMenu(100, 100, "one");
  frame();
  press(app_->fileMenuProp);
  EXPECT_FALSE(app_->fileMenuOn);
  ASSERT_TRUE(app_->filePropOn);
  auto dump = frame();
  for (const char* t : {"选中 3 项", "3 个文件", "6.0 KB", "—"}) EXPECT_TRUE(shows(dump, t)) << t;
  // The lines stay as computed when the selection changes.
  app_->setFileSel({"one"});
  dump = frame();
  EXPECT_TRUE(shows(dump, "选中 3 项"));
  press(app_->filePropClose);
  EXPECT_FALSE(app_->filePropOn);

  app_->filePropLines.clear();
  app_->filePropOn = true;
  dump = frame();
  EXPECT_TRUE(shows(dump, "名称"));
  EXPECT_TRUE(shows(dump, "—"));
}

// An open menu, on an entry or on the background, has the keyboard: Tab stops only on its
// enabled commands, in turn and round again, each stop drawn as the hover is; Space runs the
// command focused; Escape closes the menu; the tiles behind take no focus and no key.
TEST_F(FileMenuTest, TheOpenMenuHasTheKeyboard) {
  put("a.txt", "a");
  put("b.txt", "b");
  mkdir("docs");
  list();
  struct Case {
    const char* what;
    vetra::f32::Point at;
    std::vector<std::string> sel;  // the selection the menu opens with
  };
  const Case cases[] = {{"entry", tileAt(1), {"a.txt"}}, {"background", {600, 600}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool escape : {true, false}) {
      app_->closeFileMenu();
      frame();
      d_.Advance(std::chrono::seconds(1));
      rightPress(c.at);
      frame();
      ASSERT_TRUE(app_->fileMenuOn);
      ASSERT_EQ(app_->fileSel, c.sel);
      std::vector<vetra::widget::Clickable*> stops;
      for (const auto& list : {app_->fileMenuBar(s()), app_->fileMenuSpecs(s())}) {
        for (const fileMenuSpec& m : list) {
          if (m.btn != nullptr && m.enabled) stops.push_back(m.btn);
        }
      }
      ASSERT_GE(stops.size(), 4u);
      std::vector<std::string> was = frame();
      for (size_t k = 0; escape && k <= stops.size(); k++) {
        d_.Key("Tab");
        std::vector<std::string> now = frame();
        const auto focused = std::ranges::find_if(stops, [&](vetra::widget::Clickable* b) { return d_.Focused(b); });
        ASSERT_NE(focused, stops.end()) << "Tab " << k + 1;
        EXPECT_EQ(size_t(focused - stops.begin()), k % stops.size()) << "Tab " << k + 1;
        EXPECT_NE(now, was) << "Tab " << k + 1 << ": the stop is not shown";
        for (fileRow& r : app_->fileRows) EXPECT_FALSE(d_.Focused(&r.click) || d_.Focused(&r.name));
        was = std::move(now);
      }
      EXPECT_EQ(app_->fileSel, c.sel);
      if (escape) {
        d_.Key("⎋");
        frame();
        EXPECT_FALSE(app_->fileMenuOn);
        EXPECT_EQ(app_->fileSel, c.sel);
        continue;
      }
      // Tab to "新建文件夹" and Space.
      const size_t mkdir = size_t(std::ranges::find(stops, &app_->fileMenuMkdir) - stops.begin());
      for (size_t k = 0; k <= mkdir; k++) {
        d_.Key("Tab");
        frame();
      }
      ASSERT_TRUE(d_.Focused(&app_->fileMenuMkdir));
      d_.Key("Space");
      frame();
      EXPECT_FALSE(app_->fileMenuOn);
      EXPECT_TRUE(app_->fileMkdirOn);
      app_->fileMkdirOn = false;
      frame();
    }
  }
}

TEST(FilePropLineTest, LongValuesWrapToThreeLines) {
  Driver d({400, 400});
  auto height = [&](const std::string& value) {
    return d.Frame([&](layout::Context gtx) {
             gtx.Constraints = {.Min = {0, 0}, .Max = {396, 400}};
             return layoutFilePropLine(testing::programTheme(), "位置", value, gtx);
           })
        .Size.Y;
  };
  // Longer and longer values take one, two, then three lines, and never more.
  auto path = [](size_t n) {
    std::string p;
    while (p.size() < n) p += "/srv";
    return p.substr(0, n);
  };
  std::set<int> heights;
  for (size_t n = 4; n <= 600; n += 8) heights.insert(height(path(n)));
  EXPECT_EQ(heights.size(), 3u);
  EXPECT_EQ(height(path(300)), *heights.rbegin());
  // The label column is 72 dp however short the label.
  d.Frame([&](layout::Context gtx) {
    gtx.Constraints = {.Min = {0, 0}, .Max = {396, 400}};
    return layoutFilePropLine(testing::programTheme(), "名", "value", gtx);
  });
  const auto value = testing::fillsOf(d.Dump(), "#222222ff");
  ASSERT_FALSE(value.empty());
  EXPECT_GE(value[0].r.Min.X, 72 + 12);
}

// The context menu on an entry and on the background, the pointer passed over its commands,
// then the properties and delete dialogs, each frame drawn only where it changed: equal to
// the frames drawn whole, pixel for pixel.
TEST_F(FileMenuTest, MenuAndDialogsDrawPartiallyAsWhole) {
  vetra::gpu::testing::partialFrames pf({1200, 782});
  ASSERT_TRUE(pf.Ok()) << pf.Error();
  put("a.txt", "a");
  put("b.txt", "b");
  mkdir("logs");
  list();
  EXPECT_EQ(pf.Frame(d_.Ops()), "");
  auto step = [&](const char* what) {
    frame();
    EXPECT_EQ(pf.Frame(d_.Ops()), "") << what;
  };
  rightPress(tileAt(1));
  step("menu on an entry");
  ASSERT_TRUE(app_->fileMenuOn);
  EXPECT_TRUE(pf.LastPartial());
  const vetra::f32::Rectangle c = card(frame());
  for (float y = c.Min.Y + 5; y < c.Max.Y; y += 9) {
    d_.Move({(c.Min.X + c.Max.X) / 2, y});
    step("pointer over the menu");
  }
  d_.Move({700, 600});
  step("pointer off the menu");
  d_.Click({700, 600});
  step("menu closed");
  frame();
  app_->openFileMenu(600, 300, "");
  step("menu on the background");
  ASSERT_TRUE(app_->fileMenuOn);
  press(app_->fileMenuProp);
  ASSERT_TRUE(app_->filePropOn);
  step("properties");
  press(app_->filePropClose);
  step("properties closed");
  rightPress(tileAt(0));
  step("menu on a folder");
  press(app_->fileMenuDelete);
  ASSERT_TRUE(app_->fileDeleteOn);
  step("delete question");
  d_.Key("⎋");
  step("delete question gone");
}

// While the listing of another folder loads, the bar already shows that folder and the old
// folder's tiles stay on screen, dimmed and inert: no press on them selects, opens or brings a
// menu, so nothing acts on a name that means another entry in the new folder. A menu opened on
// the bar meanwhile closes when the listing comes, and the delete question names the whole
// path of what it deletes.
TEST_F(FileMenuTest, TheOldListingIsInertWhileTheNewOneLoads) {
  mkdir("docs");
  put("next/docs/keep.txt", "keep");
  put("zz.txt", "z");
  list();
  ASSERT_EQ(names(), (std::vector<std::string>{"docs", "next", "zz.txt"}));
  const std::string here = s().fileListPath, next = here + "/next";
  auto dump = frame();
  EXPECT_EQ(std::ranges::count(dump, "opacity 0.45"), 0);
  {
    // The server held: the next folder's listing stays under way. (The listing's task is
    // declared first, so that a failed assertion lets the server go before joining it.)
    std::jthread going;
    testing::heldServer server(sshd_->User());
    going = std::jthread([&] { app_->openFilePath(next); });
    ASSERT_TRUE(waitUntil(win_, [&] { return s().fileLoading; }));
    frame();
    EXPECT_EQ(s().filePath, next);
    EXPECT_EQ(s().fileListPath, here);
    dump = frame();
    EXPECT_EQ(std::ranges::count(dump, "opacity 0.45"), 1) << "the old tiles are drawn dimmed";
    rightPress(tileAt(0));
    frame();
    EXPECT_FALSE(app_->fileMenuOn);
    d_.Click(tileAt(0));
    d_.Click(tileAt(0));
    frame();
    EXPECT_TRUE(app_->fileSel.empty());
    EXPECT_EQ(s().filePath, next);  // the double click opened nothing
    // The bar still takes presses: its menu, opened on the listing being replaced.
    rightPress({600, 24});
    frame();
    EXPECT_TRUE(app_->fileMenuOn);
    server.resume();
    going.join();
  }
  frame();
  EXPECT_FALSE(app_->fileMenuOn) << "the menu of the replaced listing stays open";
  ASSERT_EQ(names(), (std::vector<std::string>{"docs"}));
  EXPECT_EQ(s().fileListPath, next);
  // The new listing takes presses; the question names the folder it deletes by its path.
  rightPress(tileAt(0));
  frame();
  ASSERT_TRUE(app_->fileMenuOn);
  press(app_->fileMenuDelete);
  dump = frame();
  ASSERT_TRUE(app_->fileDeleteOn);
  EXPECT_TRUE(shows(dump, "确定删除文件夹「" + next + "/docs」？将删除整个文件夹及其内容。"));
  // A question open on a listing closes when a reload replaces it.
  app_->reloadFiles();
  frame();
  EXPECT_FALSE(app_->fileDeleteOn);
  EXPECT_TRUE(fs::exists(home() / "docs"));
  EXPECT_TRUE(fs::exists(home() / "next/docs/keep.txt"));
}

// An operation acts in the folder of the listing it was started on, even when the page has
// moved on by the time it runs.
TEST_F(FileMenuTest, AnActionTakesItsFolderFromItsListing) {
  mkdir("docs");
  put("next/docs/keep.txt", "keep");
  list();
  const std::string here = s().fileListPath;
  const std::vector<fileItem> entries = *s().fileEntries;
  {
    std::jthread going;
    testing::heldServer server(sshd_->User());
    going = std::jthread([&] { app_->openFilePath(here + "/next"); });
    ASSERT_TRUE(waitUntil(win_, [&] { return s().fileLoading; }));
    ASSERT_TRUE(app_->deleteEntries(here, entries, {"docs"}));
    server.resume();
    going.join();
  }
  ASSERT_TRUE(waitUntil(win_, [&] { return !s().fileBusy && !s().fileLoading; }));
  EXPECT_FALSE(fs::exists(home() / "docs"));
  EXPECT_EQ(sshsess::testing::readLocal(home() / "next/docs/keep.txt"), "keep");
}

}  // namespace
}  // namespace korvel::desktop
