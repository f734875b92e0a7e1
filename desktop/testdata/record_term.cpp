// A stand-in for the terminal-window process in the launch tests: it reports how it was
// started and exits. The report goes, as one JSON object, to the Unix socket named by
// KORVEL_RECORD_SOCK: "pid", "argv" (from /proc/self/cmdline), "stdin" (everything read until
// the end), "fds" (the open descriptors at start) and "out"/"err" (what descriptors 1 and 2
// lead to). With KORVEL_RECORD_SAY set it then prints that text as a line on standard output.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string target(const char* link) {
  char buf[4096];
  ssize_t n = readlink(link, buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, size_t(n));
}

}  // namespace

int main() {
  nlohmann::json r;
  r["pid"] = getpid();
  r["fds"] = nlohmann::json::array();
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != dirfd(d)) r["fds"].push_back(fd);
    }
    closedir(d);
  }
  r["out"] = target("/proc/self/fd/1");
  r["err"] = target("/proc/self/fd/2");
  std::ifstream cmd("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  r["argv"] = nlohmann::json::array();
  for (size_t i = 0; i < all.size();) {
    size_t end = all.find('\0', i);
    if (end == std::string::npos) end = all.size();
    r["argv"].push_back(all.substr(i, end - i));
    i = end + 1;
  }
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;) in.append(buf, size_t(n));
  r["stdin"] = in;

  const char* path = std::getenv("KORVEL_RECORD_SOCK");
  if (!path) return 2;
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 3;
  std::string text = r.dump();
  for (size_t off = 0; off < text.size();) {
    ssize_t n = write(s, text.data() + off, text.size() - off);
    if (n <= 0) return 4;
    off += size_t(n);
  }
  close(s);
  // As a window that closed on its own says why: one line on standard output.
  if (const char* say = std::getenv("KORVEL_RECORD_SAY")) std::printf("%s\n", say);
  return 0;
}
