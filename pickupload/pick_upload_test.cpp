#include "pickupload/pick_upload.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using korvel::pickupload::detail::downloadFolder;
using korvel::pickupload::detail::encodePaths;
namespace fs = std::filesystem;

TEST(EncodePaths, EscapesOnlyControlsQuotesAndBackslashes) {
  EXPECT_EQ(encodePaths({"/home/a/x.txt", "/tmp/目录"}), "[\"/home/a/x.txt\",\"/tmp/目录\"]\n");
  EXPECT_EQ(encodePaths({"a\"b\\c\nd\x1f\te"}), "[\"a\\\"b\\\\c\\u000ad\\u001f\\u0009e\"]\n");
  // 0x7F and bytes that are not UTF-8 pass unchanged.
  EXPECT_EQ(encodePaths({std::string("x\x7f\xff\xc3", 4)}), std::string("[\"x\x7f\xff\xc3\"]\n"));
  EXPECT_EQ(encodePaths({}), "[]\n");
}

// The download dialogs open in the user's download folder, or home, whatever folder the program
// was started from.
TEST(DownloadFolder, IsTheUsersDownloadFolderOrHome) {
  std::string tmpl = (fs::temp_directory_path() / "korvel-dlfolder-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl, home = root / "home", config = root / "config";
  fs::create_directories(home);
  fs::create_directories(config);
  const auto var = [](const char* name) {
    const char* v = getenv(name);
    return std::pair<bool, std::string>(v != nullptr, v != nullptr ? v : "");
  };
  const auto oldHome = var("HOME"), oldConfig = var("XDG_CONFIG_HOME");
  const fs::path oldDir = fs::current_path();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  fs::current_path(root);
  const auto reread = [] {
    g_reload_user_special_dirs_cache();
    return downloadFolder();
  };
  EXPECT_EQ(reread(), home.string());  // no user-dirs.dirs
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
  EXPECT_EQ(reread(), home.string());  // named, but not there
  fs::create_directories(home / "下载");
  EXPECT_EQ(reread(), (home / "下载").string());
  fs::current_path(oldDir);
  for (const auto& [name, was] : {std::pair{"HOME", oldHome}, std::pair{"XDG_CONFIG_HOME", oldConfig}}) {
    if (was.first) {
      setenv(name, was.second.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  g_reload_user_special_dirs_cache();
  fs::remove_all(root);
}

}  // namespace
