#include "desktop/icon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/utf8.h"
#include "build/linux/linux.h"

extern char** environ;

namespace korvel::desktop {

namespace {

// Exec quoting, see the header.
base::Result<std::string> quoteExec(std::string_view path) {
  if (!base::utf8::Valid(path)) return base::Fail("executable path is not valid UTF-8");
  std::string out = "\"";
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return base::Fail("executable path holds a control character");
    switch (c) {
      case '"': case '`': case '$': out += "\\\\"; out += char(c); break;  // \x, escaped again
      case '\\': out += "\\\\\\\\"; break;                                  // \\, escaped again
      case '%': out += "%%"; break;
      default: out += char(c);
    }
  }
  out += '"';
  return out;
}

// A value as the key file's string escapes write it, so no byte of it can end the line or start
// another key: backslash, line feed, tab and carriage return escaped.
base::Result<std::string> escapeValue(std::string_view value, std::string_view what) {
  if (!base::utf8::Valid(value)) return base::Fail(fmt::format("{} is not valid UTF-8", what));
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

base::Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Fail(fmt::format("readlink /proc/self/exe: {}", std::strerror(errno)));
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // Only absolute folders: an empty or relative PATH element would run a program of the
    // current folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string cand = dir + "/" + name;
      struct stat st{};
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
        return cand;
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

// Waits for pid at most limit; kills and reaps it after that.
void waitOrKill(pid_t pid, std::chrono::milliseconds limit) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(limit.count())); while (r < 0 && errno == EINTR);
    ::close(pidfd);
    if (r == 0) ::kill(pid, SIGKILL);
  } else {
    auto end = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) { ::kill(pid, SIGKILL); break; }
      ::usleep(10000);
    }
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(el);
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string fileURI(std::string_view absPath) {
  std::string out = "file://";
  for (unsigned char c : absPath) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
    if (keep && c != 0) out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

base::Result<std::string> desktopEntryText(std::string_view exe, std::string_view icon) {
  TRY_ASSIGN(std::string exec, quoteExec(exe));
  TRY_ASSIGN(std::string iconValue, escapeValue(icon, "icon path"));
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Korvel\nComment=团队 SSH 客户端\nExec={}\nIcon={}\n"
      "StartupWMClass=korvel\nTerminal=false\nCategories=Network;\n",
      exec, iconValue);
}

void setFolderFileIcon(const std::string& exe, const std::string& icon, std::chrono::milliseconds limit) {
  std::string gio = findInPath("gio");
  if (gio.empty()) return;
  std::string uri = fileURI(cleanPath(icon));
  std::string a0 = "gio", a1 = "set", a2 = exe, a3 = "metadata::custom-icon";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), uri.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, gio.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return;  // a gio that cannot run is ignored like any failure of gio
  waitOrKill(pid, limit);
}

void prepareDesktopIcon() {
  auto run = [&]() -> base::Status {
    TRY_ASSIGN(std::string icon, buildlinux::InstallUserIcon());
    TRY_ASSIGN(std::string exe, executablePath());
    TRY_ASSIGN(std::string home, buildlinux::HomeDir());
    std::string dir = home + "/.local/share/applications";
    TRY(base::MakeDirs(dir, buildlinux::kUserDataDirs));
    TRY_ASSIGN(std::string text, desktopEntryText(exe, icon));
    std::string path = dir + "/korvel.desktop";
    std::ifstream in(path, std::ios::binary);
    std::string old;
    bool same = false;
    if (in) {
      old.assign(std::istreambuf_iterator<char>(in), {});
      same = !in.bad() && old == text;
    }
    if (!same) TRY(base::ReplaceFile(path, text, buildlinux::kUserDataFileMode, fmt::format("write {}", path)));
    setFolderFileIcon(exe, icon);
    return base::Ok();
  };
  if (auto r = run(); !r) std::fprintf(stderr, "desktop icon: %s\n", r.error().Message().c_str());
}

}  // namespace korvel::desktop
