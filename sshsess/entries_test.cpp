// The entry operations that never replace (exclusive create, rename) and the list forms of rename
// and remove, against the sshd fixture.
#include "sshsess/conn.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using testing::readLocal;
using testing::writeLocal;

class EntriesTest : public testing::ConnTest {
 protected:
  fs::path home() const { return sshd_->Home(); }
  void put(const std::string& rel, std::string_view data) {
    writeLocal(home() / rel, data);
    sshd_->ChownHome();
  }
};

// A new file and a new folder: an existing entry of the name, file, folder or link, is kept and
// refused with "「name」已存在".
TEST_F(EntriesTest, CreatesAreExclusive) {
  put("keep.txt", "keep");
  fs::create_directory(home() / "dir");
  fs::create_symlink("nowhere", home() / "dangling");
  sshd_->ChownHome();
  struct way {
    const char* name;
    std::function<base::Status(const std::string&)> create;
    std::function<bool(const fs::path&)> made;
  };
  const way ways[] = {
      {"file", [&](const std::string& p) { return conn_.CreateFile(p); },
       [](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == 0; }},
      {"folder", [&](const std::string& p) { return conn_.Mkdir(p); },
       [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::string fresh = std::string("new-") + w.name;
    ASSERT_TRUE(w.create(fresh));
    EXPECT_TRUE(w.made(home() / fresh));
    for (const std::string& name : {std::string("keep.txt"), std::string("dir"), std::string("dangling"), fresh}) {
      auto st = w.create(name);
      ASSERT_FALSE(st) << name;
      EXPECT_EQ(st.error().Message(), fmt::format("「{}」已存在", name));
      EXPECT_TRUE(st.error().Is(ErrExists));
    }
    EXPECT_EQ(readLocal(home() / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(home() / "dangling"));
    // A refusal that is not "exists" passes the server's error on.
    auto st = w.create("no/such/folder/" + fresh);
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().Is(ErrExists));
  }
}

TEST_F(EntriesTest, RenameNeverReplaces) {
  put("a.txt", "alpha");
  put("b.txt", "beta");
  put("d/inner.txt", "inner");
  for (const char* target : {"b.txt", "d"}) {
    auto st = conn_.Rename("a.txt", target);
    ASSERT_FALSE(st) << target;
    EXPECT_EQ(st.error().Message(), fmt::format("「{}」已存在", target));
  }
  // A folder onto a file, too.
  EXPECT_FALSE(conn_.Rename("d", "b.txt"));
  EXPECT_EQ(readLocal(home() / "a.txt"), "alpha");
  EXPECT_EQ(readLocal(home() / "b.txt"), "beta");
  EXPECT_EQ(readLocal(home() / "d/inner.txt"), "inner");
  ASSERT_TRUE(conn_.Rename("a.txt", "d/a.txt"));
  EXPECT_EQ(readLocal(home() / "d/a.txt"), "alpha");
  auto missing = conn_.Rename("gone.txt", "there.txt");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().Is(ErrExists));
}

TEST_F(EntriesTest, ListFormsStopAtTheFirstFailure) {
  put("m/x", "x");
  put("m/y", "y");
  put("m/z", "z");
  put("dst/y", "other");
  const std::vector<RenameItem> moves{{"m/x", "dst/x"}, {"m/y", "dst/y"}, {"m/z", "dst/z"}};
  EachResult r = conn_.RenameEach(moves);
  EXPECT_EQ(r.Done, 1);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Err.error().Message(), "「y」已存在");
  EXPECT_EQ(readLocal(home() / "dst/x"), "x");
  EXPECT_EQ(readLocal(home() / "m/y"), "y");
  EXPECT_EQ(readLocal(home() / "dst/y"), "other");
  EXPECT_TRUE(fs::exists(home() / "m/z"));

  put("t/sub/deep.txt", "d");
  put("f1", "1");
  put("f2", "2");
  const std::vector<RemoveItem> removals{{"t", true}, {"f1", false}, {"missing", false}, {"f2", false}};
  r = conn_.RemoveEach(removals);
  EXPECT_EQ(r.Done, 2);
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(fs::exists(home() / "t"));
  EXPECT_FALSE(fs::exists(home() / "f1"));
  EXPECT_TRUE(fs::exists(home() / "f2"));

  r = conn_.RemoveEach(std::vector<RemoveItem>{{"f2", false}});
  EXPECT_EQ(r.Done, 1);
  EXPECT_TRUE(r.Err);
  EXPECT_EQ(conn_.RenameEach({}).Done, 0);

  Conn none;
  r = none.RemoveEach(removals);
  EXPECT_EQ(r.Done, 0);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Err.error().Message(), "连接已关闭");
}

// Many renames into one folder look their targets up in one listing of it: an entry there,
// or one an earlier rename of the list put there, still stops the list and keeps its bytes.
TEST_F(EntriesTest, ALongListIntoOneFolderNeverReplaces) {
  std::vector<RenameItem> moves;
  for (int i = 0; i < 30; ++i) {
    put(fmt::format("m/f{:02}", i), fmt::format("{}", i));
    moves.push_back({fmt::format("m/f{:02}", i), fmt::format("dst/f{:02}", i)});
  }
  put("dst/f17", "other");
  EachResult r = conn_.RenameEach(moves);
  EXPECT_EQ(r.Done, 17);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Err.error().Message(), "「f17」已存在");
  EXPECT_EQ(readLocal(home() / "dst/f16"), "16");
  EXPECT_EQ(readLocal(home() / "dst/f17"), "other");
  EXPECT_EQ(readLocal(home() / "m/f17"), "17");
  EXPECT_TRUE(fs::exists(home() / "m/f18"));

  // The first of two moves onto one name lands; the second finds it.
  put("n2/keep", "k");
  moves.clear();
  for (int i = 0; i < 20; ++i) {
    put(fmt::format("n/g{:02}", i), fmt::format("g{}", i));
    moves.push_back({fmt::format("n/g{:02}", i), fmt::format("n2/g{:02}", i == 10 ? 3 : i)});
  }
  r = conn_.RenameEach(moves);
  EXPECT_EQ(r.Done, 10);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Err.error().Message(), "「g03」已存在");
  EXPECT_EQ(readLocal(home() / "n2/g03"), "g3");
  EXPECT_EQ(readLocal(home() / "n/g10"), "g10");
}

}  // namespace
}  // namespace korvel::sshsess
