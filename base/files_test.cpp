#include "base/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    oldMask_ = ::umask(077);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(dir_);
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  mode_t oldMask_ = 0;
};

// The rule decides the mode of created folders and of the last one that exists; folders above
// it that exist keep theirs.
TEST_F(Files, MakeDirsFollowsItsRule) {
  struct Case {
    const char* name;
    base::DirMode how;
    unsigned created, lastExisting;
  } cases[] = {
      {"umask applies", {.mode = 0700}, 0700, 0755},
      {"exact mode", {.mode = 0755, .exact = true}, 0755, 0711},
      {"last tightened", {.mode = 0700, .tightenLast = true}, 0700, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = dir_ / c.name, made = top / "a" / "b";
    ASSERT_TRUE(fs::create_directory(top));
    ::chmod(top.c_str(), 0711);
    ASSERT_TRUE(base::MakeDirs(made.string(), c.how));
    EXPECT_EQ(modeOf(top), 0711u);
    EXPECT_EQ(modeOf(top / "a"), c.how.exact ? 0755u : 0700u);
    EXPECT_EQ(modeOf(made), c.created);
    ::chmod(made.c_str(), c.how.exact ? 0711 : 0755);
    ASSERT_TRUE(base::MakeDirs(made.string(), c.how));
    EXPECT_EQ(modeOf(made), c.lastExisting);
  }
  std::ofstream(dir_ / "file") << "x";
  const auto r = base::MakeDirs((dir_ / "file").string(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), (dir_ / "file").string() + " 不是文件夹");
}

// A write gets its mode whatever the umask, replaces a link instead of writing through it, and
// a failed one leaves the old name as it was and no temporary file behind.
TEST_F(Files, ReplaceFileIsWholeOrNothing) {
  const fs::path target = dir_ / "target", link = dir_ / "out";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, link);
  ASSERT_TRUE(base::ReplaceFile(link.string(), "new bytes", 0644, "无法写入文件"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read(link), "new bytes");
  EXPECT_EQ(modeOf(link), 0644u);
  EXPECT_EQ(read(target), "kept");

  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  const auto r = base::ReplaceFile(folder.string(), "x", 0600, "无法写入文件");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("无法写入文件: ")) << r.error().Message();
  EXPECT_TRUE(fs::is_directory(folder));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) entries++;
  EXPECT_EQ(entries, 3u) << "target, out and folder only";
}

}  // namespace
