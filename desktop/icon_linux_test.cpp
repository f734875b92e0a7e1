#include "desktop/icon.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "build/linux/linux.h"

namespace fs = std::filesystem;
using korvel::desktop::desktopEntryText;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void setOrUnset(const char* name, bool had, const std::string& value) {
  if (had) ::setenv(name, value.c_str(), 1); else ::unsetenv(name);
}

// A temporary HOME and a PATH holding only a folder with a `gio` stub that logs its arguments
// one a line; both variables are restored afterwards.
struct DesktopHome {
  std::string dir, bin, log;
  std::string oldHome, oldPath;
  bool hadHome, hadPath;
  DesktopHome() {
    char tmpl[] = "/tmp/korvel-desktop-XXXXXX";
    dir = ::mkdtemp(tmpl);
    bin = dir + "/bin";
    log = dir + "/gio.log";
    fs::create_directory(bin);
    const char* h = std::getenv("HOME");
    const char* p = std::getenv("PATH");
    hadHome = h != nullptr;
    hadPath = p != nullptr;
    if (h) oldHome = h;
    if (p) oldPath = p;
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    fs::create_directory(dir + "/home");
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  }
  ~DesktopHome() {
    setOrUnset("HOME", hadHome, oldHome);
    setOrUnset("PATH", hadPath, oldPath);
    fs::remove_all(dir);
  }
  void gio(const std::string& body) {
    std::string path = bin + "/gio";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string home() const { return dir + "/home"; }
  std::string entry() const { return home() + "/.local/share/applications/korvel.desktop"; }
  std::string icon() const { return home() + "/.local/share/icons/hicolor/256x256/apps/korvel.png"; }
};

std::string runCapturingStderr() {
  testing::internal::CaptureStderr();
  korvel::desktop::prepareDesktopIcon();
  return testing::internal::GetCapturedStderr();
}

struct stat statOf(const std::string& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Reads Exec back the way the desktop does: the key file's string, argument parsing, then the
// field codes of each argument (of which only "%%" may appear).
std::string execArgument(const std::string& entryText) {
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  std::string out = "<unreadable>";
  if (g_key_file_load_from_data(kf, entryText.data(), entryText.size(), G_KEY_FILE_NONE, &err)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
    gint argc = 0;
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, &err) && argc == 1) {
      out.clear();
      for (const char* c = argv[0]; *c; ++c) {
        out += *c;
        if (*c == '%' && c[1] == '%') ++c;
      }
    }
    g_strfreev(argv);
    g_free(exec);
  }
  if (err) g_error_free(err);
  g_key_file_free(kf);
  return out;
}

}  // namespace

TEST(PrepareDesktopIcon, WritesIconEntryAndCustomIconThenKeepsAnUnchangedEntry) {
  DesktopHome h;
  h.gio("for a in \"$@\"; do echo \"$a\"; done >> '" + h.log + "'");
  mode_t old = ::umask(077);
  std::string err = runCapturingStderr();
  ::umask(old);
  EXPECT_EQ(err, "");

  std::string exe = fs::read_symlink("/proc/self/exe");
  auto want = desktopEntryText(exe, h.icon());
  ASSERT_TRUE(want);
  EXPECT_EQ(slurp(h.entry()), *want);
  EXPECT_EQ(std::count(want->begin(), want->end(), '\n'), 9);
  EXPECT_EQ(execArgument(*want), exe);
  EXPECT_EQ(statOf(h.entry()).st_mode & 07777, 0644u);
  EXPECT_EQ(statOf(h.icon()).st_mode & 07777, 0644u);
  for (auto d : {"/.local", "/.local/share", "/.local/share/applications"})
    EXPECT_EQ(statOf(h.home() + d).st_mode & 07777, 0755u) << d;
  auto png = buildlinux::IconPNG();
  EXPECT_EQ(slurp(h.icon()), std::string(png.begin(), png.end()));
  EXPECT_EQ(slurp(h.log), "set\n" + exe + "\nmetadata::custom-icon\nfile://" + h.icon() + "\n");

  // A second start: the entry stays the same file, the icon is a new one, gio runs again.
  struct stat entryBefore = statOf(h.entry()), iconBefore = statOf(h.icon());
  EXPECT_EQ(runCapturingStderr(), "");
  struct stat entryAfter = statOf(h.entry()), iconAfter = statOf(h.icon());
  EXPECT_EQ(entryAfter.st_ino, entryBefore.st_ino);
  EXPECT_EQ(entryAfter.st_mtim.tv_nsec, entryBefore.st_mtim.tv_nsec);
  EXPECT_EQ(entryAfter.st_mtim.tv_sec, entryBefore.st_mtim.tv_sec);
  EXPECT_NE(iconAfter.st_ino, iconBefore.st_ino);
  std::string logged = slurp(h.log);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 8);
}

TEST(PrepareDesktopIcon, ReplacesADifferentEntryAndALinkWithoutWritingThroughIt) {
  DesktopHome h;
  fs::create_directories(fs::path(h.entry()).parent_path());
  std::string victim = h.dir + "/victim";
  std::ofstream(victim) << "[Desktop Entry]\nName=Other\n";
  fs::create_symlink(victim, h.entry());
  EXPECT_EQ(runCapturingStderr(), "");  // no gio on PATH: silent
  EXPECT_FALSE(fs::is_symlink(h.entry()));
  EXPECT_EQ(slurp(victim), "[Desktop Entry]\nName=Other\n");
  EXPECT_EQ(slurp(h.entry()).rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
}

TEST(PrepareDesktopIcon, WithoutUsableHomePrintsOneLineAndWritesNothing) {
  DesktopHome h;
  for (bool unset : {true, false}) {
    if (unset) ::unsetenv("HOME"); else ::setenv("HOME", "home", 1);
    std::string err = runCapturingStderr();
    EXPECT_EQ(err.rfind("desktop icon: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_FALSE(fs::exists(h.home() + "/.local"));
}

TEST(SetFolderFileIcon, KillsAHungGioAndEncodesTheCleanedIconPath) {
  DesktopHome h;
  h.gio("echo \"$4\" > '" + h.log + "'; exec sleep 600");
  korvel::desktop::setFolderFileIcon("/x", "/tmp//a b/./c/../ico%n.png/", std::chrono::milliseconds(200));
  EXPECT_EQ(slurp(h.log), "file:///tmp/a%20b/ico%25n.png\n");
}

// An icon path holding a line break (a HOME with one) reads back as the path, and adds no key.
TEST(DesktopEntryText, IconReadsBackAsTheIconPath) {
  for (std::string icon : {"/home/u/.local/share/icons/korvel.png", "/home/a\nExec=/tmp/evil\n/i.png",
                           "/home/a\\n\tb\r/用户/i.png"}) {
    auto text = desktopEntryText("/opt/korvel/korvel", icon);
    ASSERT_TRUE(text) << icon;
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 9) << icon;
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(kf, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) << icon;
    gsize keys = 0;
    g_strfreev(g_key_file_get_keys(kf, "Desktop Entry", &keys, nullptr));
    EXPECT_EQ(keys, 8u) << icon;
    gchar* got = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr);
    EXPECT_EQ(std::string(got ? got : "<none>"), icon);
    g_free(got);
    EXPECT_EQ(execArgument(*text), "/opt/korvel/korvel");
    g_key_file_free(kf);
  }
  EXPECT_FALSE(desktopEntryText("/opt/korvel/korvel", "/home/\xff/i.png"));
}

TEST(DesktopEntryText, ExecReadsBackAsTheExecutablePath) {
  for (std::string exe : {"/opt/korvel/korvel", "/home/u/my apps/korvel", "/tmp/a\"b$c\\d/korvel",
                          "/tmp/`x`/50%/korvel", "/home/用户/korvel"}) {
    auto text = desktopEntryText(exe, "/i.png");
    ASSERT_TRUE(text) << exe;
    EXPECT_EQ(execArgument(*text), exe);
  }
  EXPECT_EQ(desktopEntryText("/a b\"c", "/i.png").value().find("Exec=\"/a b\\\\\"c\"\n") != std::string::npos, true);
  for (std::string bad : {"/tmp/a\nb", "/tmp/a\tb", "/tmp/\x7f", "/tmp/\xff"})
    EXPECT_FALSE(desktopEntryText(bad, "/i.png")) << bad;
}
