// The pick children: the upload chooser and the two download dialogs, each a child of the
// program's own executable (see transfer.h for the protocol).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "desktop/files/transfer.h"

extern char** environ;

namespace korvel::desktop {

const base::Error errPickCanceled = base::Error::Sentinel("canceled");

bool pickCanceled(const base::Error& err) { return err.Is(errPickCanceled); }

namespace detail {
namespace {

constexpr const char* kNoWindow = "无法打开选择窗口";

base::Error sysError(std::string_view what) { return base::Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// A pipe with both ends closed on exec; -1 for an end already closed.
struct pipeFds {
  int r = -1, w = -1;
  ~pipeFds() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

bool makePipe(pipeFds& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  p.r = fds[0];
  p.w = fds[1];
  return true;
}

// The last line of a text that is not blank, trimmed.
std::string lastLine(std::string_view text) {
  std::string_view rest = base::TrimSpace(text);
  const size_t nl = rest.find_last_of('\n');
  return std::string(base::TrimSpace(nl == std::string_view::npos ? rest : rest.substr(nl + 1)));
}

// Appends the UTF-8 form of a code point.
void putRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::string& pickProgram() {
  static std::string program = "/proc/self/exe";
  return program;
}

base::Result<childEnd> runPickChild(const base::Context& ctx, const std::string& program, const std::string& arg,
                                    const std::string& input) {
  pipeFds out, err, in;
  if (!makePipe(out) || !makePipe(err)) return base::Fail(sysError("pipe"));
  if (!input.empty()) {
    // A name is far below the pipe's buffer, so it is written whole before the child starts.
    if (!makePipe(in)) return base::Fail(sysError("pipe"));
    if (write(in.w, input.data(), input.size()) != ssize_t(input.size())) return base::Fail(sysError("pipe"));
    close(std::exchange(in.w, -1));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in.r, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    return base::Fail(sysError(program));
  }
  close(std::exchange(out.w, -1));
  close(std::exchange(err.w, -1));
  close(std::exchange(in.r, -1));

  childEnd end;
  bool ended = false;
  pollfd fds[2] = {{out.r, POLLIN, 0}, {err.r, POLLIN, 0}};
  std::string* sinks[2] = {&end.out, &end.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (ctx.Done()) {
      ended = true;
      kill(pid, SIGTERM);
      break;
    }
    // The context has no descriptor to wait on; a dialog's wait wakes a few times a second to
    // see whether the App is going.
    const int n = poll(fds, 2, 200);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (ended) return base::Fail(ctx.Err().value_or(base::Context::Canceled()));
  if (WIFEXITED(ws)) end.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) end.signal = WTERMSIG(ws);
  return end;
}

base::Result<std::vector<std::string>> pickAnswer(const childEnd& end) {
  if (end.signal != 0) return base::Fail(fmt::format("选择窗口异常退出: {}", strsignal(end.signal)));
  // A cancel stays a cancel whatever GTK printed on its way (a missing module, say).
  if (end.status == 1) return base::Fail(errPickCanceled);
  if (end.status != 0) {
    if (std::string line = lastLine(end.err); !line.empty()) return base::Fail(line);
    return base::Fail(fmt::format("选择窗口异常退出: exit status {}", end.status));
  }
  auto paths = decodePathArray(end.out);
  if (!paths) return base::Fail(kNoWindow);
  if (paths->empty()) return base::Fail(errPickCanceled);
  return std::move(*paths);
}

std::optional<std::vector<std::string>> decodePathArray(std::string_view s) {
  size_t i = 0;
  const auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  };
  const auto hex4 = [&](uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; k++) {
      const char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= uint32_t(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= uint32_t(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= uint32_t(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  };
  std::vector<std::string> out;
  blanks();
  if (i >= s.size() || s[i++] != '[') return std::nullopt;
  blanks();
  if (i < s.size() && s[i] == ']') {
    i++;
  } else {
    for (;;) {
      if (i >= s.size() || s[i++] != '"') return std::nullopt;
      std::string item;
      for (;;) {
        if (i >= s.size()) return std::nullopt;
        const unsigned char c = static_cast<unsigned char>(s[i++]);
        if (c == '"') break;
        if (c < 0x20) return std::nullopt;
        if (c != '\\') {
          item += char(c);  // any other byte as it is, valid UTF-8 or not
          continue;
        }
        if (i >= s.size()) return std::nullopt;
        switch (s[i++]) {
          case '"': item += '"'; break;
          case '\\': item += '\\'; break;
          case '/': item += '/'; break;
          case 'b': item += '\b'; break;
          case 'f': item += '\f'; break;
          case 'n': item += '\n'; break;
          case 'r': item += '\r'; break;
          case 't': item += '\t'; break;
          case 'u': {
            uint32_t r = 0;
            if (!hex4(r)) return std::nullopt;
            if (r >= 0xD800 && r < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              const size_t back = i;
              i += 2;
              uint32_t lo = 0;
              if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                i = back;
              }
            }
            if (r >= 0xD800 && r < 0xE000) r = 0xFFFD;  // a lone surrogate names no character
            putRune(item, r);
            break;
          }
          default: return std::nullopt;
        }
      }
      out.push_back(std::move(item));
      blanks();
      if (i < s.size() && s[i] == ',') {
        i++;
        blanks();
        continue;
      }
      if (i < s.size() && s[i] == ']') {
        i++;
        break;
      }
      return std::nullopt;
    }
  }
  blanks();
  if (i != s.size()) return std::nullopt;
  return out;
}

std::string saveNameProposal(std::string_view name) {
  // The longest file name the local file systems take, in bytes.
  constexpr size_t kNameMax = 255;
  std::string s = base::utf8::Sanitize(name);
  if (s.size() <= kNameMax) return s;
  // The extension: from the last dot that is neither the first byte nor the last.
  std::string_view ext;
  if (const size_t dot = s.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < s.size()) {
    ext = std::string_view(s).substr(dot);
  }
  if (ext.size() + 4 > kNameMax) ext = {};  // room for at least one character before it
  size_t keep = kNameMax - ext.size();
  // Back to the start of a character: never inside a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) keep--;
  std::string out = s.substr(0, keep);
  out += ext;
  return out;
}

}  // namespace detail

base::Result<std::vector<std::string>> pickUpload(const base::Context& ctx) {
  TRY_ASSIGN(auto end, detail::runPickChild(ctx, detail::pickProgram(), "--pick-upload", ""));
  return detail::pickAnswer(end);
}

namespace {

// A dialog's one chosen path.
base::Result<std::string> onePath(const base::Context& ctx, const std::string& arg, const std::string& input) {
  TRY_ASSIGN(auto end, detail::runPickChild(ctx, detail::pickProgram(), arg, input));
  TRY_ASSIGN(auto paths, detail::pickAnswer(end));
  if (paths.size() != 1 || paths[0].empty()) return base::Fail(detail::kNoWindow);
  return std::move(paths[0]);
}

}  // namespace

base::Result<std::string> pickSavePath(const base::Context& ctx, const std::string& defaultName) {
  return onePath(ctx, "--pick-save", detail::saveNameProposal(defaultName));
}

base::Result<std::string> pickDownloadDir(const base::Context& ctx) { return onePath(ctx, "--pick-dir", ""); }

}  // namespace korvel::desktop
