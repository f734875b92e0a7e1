#include "build/linux/linux.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A fresh HOME for one test, removed afterwards; HOME is restored.
struct TempHome {
  std::string dir;
  std::string saved;
  bool had;
  TempHome() {
    char tmpl[] = "/tmp/korvel-home-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const char* h = std::getenv("HOME");
    had = h != nullptr;
    if (had) saved = h;
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~TempHome() {
    if (had) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
    fs::remove_all(dir);
  }
};

unsigned mode(const std::string& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

TEST(IconPNG, IsA256SquareRGBAPicture) {
  auto png = buildlinux::IconPNG();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  auto be32 = [&](size_t at) { return uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST(InstallUserIcon, WritesTheIconWithFixedModesWhateverTheUmask) {
  TempHome home;
  fs::create_directories(home.dir + "/.local/share");
  ::chmod((home.dir + "/.local/share").c_str(), 0700);
  mode_t old = ::umask(077);
  auto path = buildlinux::InstallUserIcon();
  ::umask(old);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, home.dir + "/.local/share/icons/hicolor/256x256/apps/korvel.png");
  auto png = buildlinux::IconPNG();
  EXPECT_EQ(slurp(*path), std::string(png.begin(), png.end()));
  EXPECT_EQ(mode(*path), 0644u);
  EXPECT_EQ(mode(home.dir + "/.local/share"), 0700u);  // existing folders keep their mode
  for (auto d : {"/icons", "/icons/hicolor", "/icons/hicolor/256x256", "/icons/hicolor/256x256/apps"})
    EXPECT_EQ(mode(home.dir + "/.local/share" + d), 0755u) << d;
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(*path).parent_path()), {}), 1);
}

TEST(InstallUserIcon, ReplacesALinkAtTheNameInsteadOfWritingThroughIt) {
  TempHome home;
  std::string dir = home.dir + "/.local/share/icons/hicolor/256x256/apps";
  fs::create_directories(dir);
  std::string victim = home.dir + "/victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, dir + "/korvel.png");
  auto path = buildlinux::InstallUserIcon();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_FALSE(fs::is_symlink(*path));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(fs::file_size(*path), buildlinux::IconPNG().size());
}

TEST(InstallUserIcon, NeedsAnAbsoluteHome) {
  TempHome home;
  for (const char* value : {"", "relative/home"}) {
    ::setenv("HOME", value, 1);
    auto path = buildlinux::InstallUserIcon();
    ASSERT_FALSE(path) << value;
    EXPECT_NE(path.error().Message().find("$HOME"), std::string::npos);
  }
  ::unsetenv("HOME");
  EXPECT_FALSE(buildlinux::InstallUserIcon());
}
