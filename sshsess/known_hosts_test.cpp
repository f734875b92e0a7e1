#include "sshsess/known_hosts.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // nobody

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class KnownHostsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvel-knownhosts-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    setenv("XDG_CONFIG_HOME", (tmp_ / "cfg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(tmp_);
  }
  fs::path tmp_;
};

// The folder and the file are used only when this user owns them and nobody else may write
// to them; a refusal names the one at fault.
TEST_F(KnownHostsFile, FolderAndFileMustBeTheUsersAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> setup;
    const char* fault;  // "folder", "file", "link" (the file), or nullptr when accepted
  } cases[] = {
      {"fresh", [](auto&, auto&) {}, nullptr},
      {"own private file", [](auto& d, auto& f) { fs::create_directories(d); std::ofstream(f) << ""; chmod(f.c_str(), 0644); }, nullptr},
      {"folder writable by all", [](auto& d, auto&) { fs::create_directories(d); chmod(d.c_str(), 0777); }, "folder"},
      {"folder writable by the group", [](auto& d, auto&) { fs::create_directories(d); chmod(d.c_str(), 0770); }, "folder"},
      {"another user's folder", [](auto& d, auto&) { fs::create_directories(d); chmod(d.c_str(), 0755); (void)!chown(d.c_str(), kOther, kOther); }, "folder"},
      {"folder is a link", [](auto& d, auto&) { fs::create_directories(d.parent_path() / "real"); chmod((d.parent_path() / "real").c_str(), 0700); fs::create_directory_symlink("real", d); }, "folder"},
      {"file writable by all", [](auto& d, auto& f) { fs::create_directories(d); std::ofstream(f) << ""; chmod(f.c_str(), 0666); }, "file"},
      {"another user's file", [](auto& d, auto& f) { fs::create_directories(d); std::ofstream(f) << ""; chmod(f.c_str(), 0600); (void)!chown(f.c_str(), kOther, kOther); }, "file"},
      {"file is a link", [](auto& d, auto& f) { fs::create_directories(d); std::ofstream(d / "real") << ""; fs::create_symlink("real", f); }, "link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = detail::KnownHostsPath(), dir = file.parent_path();
    ASSERT_EQ(file, tmp_ / "cfg" / "korvel" / "known_hosts");
    fs::remove_all(tmp_ / "cfg");
    fs::create_directories(tmp_ / "cfg");
    c.setup(dir, file);
    const mode_t fileBefore = modeOf(file);
    auto r = detail::PrepareKnownHosts();
    if (c.fault == nullptr) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(modeOf(dir) & 022, 0u) << std::oct << modeOf(dir);
      EXPECT_EQ(modeOf(file), 0600u);
      continue;
    }
    ASSERT_FALSE(r);
    const std::string fault = c.fault;
    const std::string want = fault == "folder" ? dir.string() + " 不是当前用户独有的文件夹"
                             : fault == "file" ? file.string() + " 不是当前用户独有的文件"
                                               : "无法打开 " + file.string();
    EXPECT_TRUE(r.error().Message().starts_with(want)) << r.error().Message();
    EXPECT_EQ(modeOf(file), fileBefore) << "a refused file is left as it was";
  }
}

TEST(KnownHostsPath, FallsBackToHomeThenTmp) {
  const char* savedHome = getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(detail::KnownHostsPath(), "/home/me/.config/korvel/known_hosts");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(detail::KnownHostsPath(), "/home/me/.config/korvel/known_hosts");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(detail::KnownHostsPath(), "/tmp/korvel/known_hosts");
  if (savedHome) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace korvel::sshsess
