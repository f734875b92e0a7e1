#include "sshsess/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "sshsess/local_files.h"

namespace korvel::sshsess::detail {
namespace {

constexpr std::string_view kTempMark = ".korvel-";
// A write refused while less than this is free found the file system full: the writes in
// flight before the refusal took what was left.
constexpr uint64_t kFullBelow = 64 << 10;

std::string tempBeside(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cut so that the temporary's name stays within the 255 bytes a name may have.
  return fmt::format("{}.{}{}{:08x}", dir, name.substr(0, 200), kTempMark, uint32_t(rng()));
}

void putU32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void putString(std::string& out, std::string_view s) {
  putU32(out, uint32_t(s.size()));
  out.append(s);
}

uint64_t getU64(std::string_view b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; i++) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// A request packet: its length, type, id and arguments.
std::string packetOf(uint8_t type, uint32_t id, std::string_view args) {
  std::string body(1, char(type));
  putU32(body, id);
  body.append(args);
  std::string packet;
  putU32(packet, uint32_t(body.size()));
  return packet + body;
}

// One request the client has no call of its own for, and its reply. For a channel known sound.
base::Result<SftpClient::Reply> rawCall(SftpClient& sftp, uint8_t type, std::string_view args) {
  const uint32_t id = sftp.NextId();
  TRY(sftp.Send(packetOf(type, id, args), SftpClient::Deadline()));
  return sftp.ReadReply(id, SftpClient::Deadline());
}

// Sets a file's length (a SETSTAT with the size alone).
base::Status setSize(SftpClient& sftp, const std::string& path, uint64_t size) {
  std::string args;
  putString(args, path);
  putU32(args, SSH_FILEXFER_ATTR_SIZE);
  putU32(args, uint32_t(size >> 32));
  putU32(args, uint32_t(size));
  TRY_ASSIGN(SftpClient::Reply r, rawCall(sftp, SSH_FXP_SETSTAT, args));
  return sftp.StatusOf(r);
}

// Runs the writer on an open file, syncs where asked, closes it; the writer's failure wins.
base::Result<uint64_t> writeClosing(RemoteFile f, const ReplaceWriter& write, bool sync) {
  base::Result<uint64_t> wrote = write(f);
  base::Status st = wrote ? base::Ok() : base::Status(base::Fail(wrote.error()));
  if (st && sync) st = f.Sync();
  base::Status closed = f.Close();
  if (!st) return base::Fail(st.error());
  if (!closed) return base::Fail(closed.error());
  return wrote;
}

// With keepFile: gives the temporary the old file's permission bits where the server's umask
// trimmed them, and tells whether it may stand in for the file (false: its owner or group
// differs, which a replacement would hand to the file).
base::Result<bool> takeOver(SftpClient& sftp, const std::string& temp, const FileInfo& old) {
  TRY_ASSIGN(FileInfo made, sftp.Stat(temp));
  if (made.Uid != old.Uid || made.Gid != old.Gid) return false;
  if ((made.Mode & 07777) != (old.Mode & 07777)) TRY(sftp.Chmod(temp, mode_t(old.Mode & 07777)));
  return true;
}

struct ledger {
  std::mutex mu;
  std::map<std::string, std::vector<Leftover>> byOwner;
};

ledger& leftovers() {
  static ledger l;
  return l;
}

// Deals with one leftover; false when the server could not be asked or refused.
bool settle(SftpClient& sftp, const Leftover& l) {
  const auto gone = [&] { return sftp.LastStatus() == SSH_FX_NO_SUCH_FILE; };
  if (!l.aside.empty()) {
    auto there = sftp.Lstat(l.target);
    if (there) {
      // The new file took the name (or the old one never went aside): the aside copy is spare.
      if (!sftp.Unlink(l.aside) && !gone()) return false;
    } else if (gone()) {
      // The name is empty: the old file goes back under it, whole.
      if (!sftp.Rename(l.aside, l.target) && !gone()) return false;
    } else {
      return false;
    }
  }
  if (!l.temp.empty() && !sftp.Unlink(l.temp) && !gone()) return false;
  return true;
}

void settleOrRecord(SftpClient& sftp, const std::string& owner, const Leftover& l) {
  if (!settle(sftp, l)) RecordLeftover(owner, l);
}

// An unnamed local file, gone with its descriptor.
base::Result<UniqueFd> localScratch() {
  const std::string dir = [] {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : p.string();
  }();
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string tmpl = dir + "/korvel-copy-XXXXXX";
    fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) unlink(tmpl.c_str());
  }
  if (fd < 0) return base::Fail(errno == ENOSPC ? base::Error(kLocalFull) : base::Error(fmt::format("{}: {}", dir, std::strerror(errno))));
  return UniqueFd(fd);
}

// The old bytes of `path`, copied into a local scratch file; their count in `size`.
base::Result<UniqueFd> copyOut(SftpClient& sftp, const std::string& path, int64_t listed, uint64_t& size) {
  TRY_ASSIGN(UniqueFd copy, localScratch());
  TRY_ASSIGN(auto f, sftp.Open(path, O_RDONLY, 0));
  size = 0;
  TRY(f.Pipeline(listed, [&](std::span<const char> chunk) -> base::Status {
    TRY(WriteAll(copy.get(), chunk));
    size += chunk.size();
    return base::Ok();
  }));
  (void)f.Close();
  return copy;
}

// Writes the copied old bytes back over `path` and sets its old length again.
base::Status restore(SftpClient& sftp, const std::string& path, int copy, uint64_t size) {
  TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY, 0));
  uint64_t at = 0;
  TRY(f.Stream(int64_t(size), [&](std::span<char> buf) -> base::Result<size_t> {
    const ssize_t n = pread(copy, buf.data(), std::min<uint64_t>(buf.size(), size - at), off_t(at));
    if (n < 0) return base::Fail(fmt::format("read: {}", std::strerror(errno)));
    at += uint64_t(n);
    return size_t(n);
  }, nullptr, true));
  return setSize(sftp, path, size);
}

// The third way of the header: in place, with the room checked and the old bytes kept.
base::Status inPlace(SftpClient& sftp, const std::string& path, const FileInfo& old, const ReplaceWriter& write,
                     const replaceHow& how) {
  if (how.size > old.Size) {
    if (auto room = FreeBytes(sftp, path); room && *room < uint64_t(how.size - old.Size)) return base::Fail(kServerFull);
  }
  uint64_t oldSize = 0;
  TRY_ASSIGN(UniqueFd copy, copyOut(sftp, path, old.Size, oldSize));
  base::Status st = [&]() -> base::Status {
    TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY, 0));
    TRY_ASSIGN(uint64_t wrote, writeClosing(std::move(f), write, how.sync));
    if (wrote < oldSize) TRY(setSize(sftp, path, wrote));
    return base::Ok();
  }();
  if (st) return st;
  const base::Error e = ExplainWriteFailure(sftp, path, st.error());
  if (restore(sftp, path, copy.get(), oldSize)) return base::Fail(e);
  return base::Fail(fmt::format("{}；未能恢复原内容，服务器上的文件已不完整", e.Message()));
}

// A new file where the folder refuses a temporary: made under its name, removed on failure.
base::Status createNamed(SftpClient& sftp, const std::string& path, const ReplaceWriter& write, const replaceHow& how) {
  TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY | O_CREAT | O_EXCL, how.create));
  auto wrote = writeClosing(std::move(f), write, how.sync);
  if (wrote) return base::Ok();
  const base::Error e = ExplainWriteFailure(sftp, path, wrote.error());
  (void)sftp.Unlink(path);
  return base::Fail(e);
}

// The complete temporary takes the target's name: the first or second way of the header.
base::Status switchIn(SftpClient& sftp, const std::string& temp, const std::string& path, bool replacing,
                      const std::string& owner) {
  if (sftp.HasPosixRename()) {
    base::Status st = sftp.PosixRename(temp, path);
    if (st) return st;
    // Offered yet refused as a request (sftp-server -P): the plain renames below.
    if (sftp.LastStatus() != SSH_FX_PERMISSION_DENIED && sftp.LastStatus() != SSH_FX_OP_UNSUPPORTED) {
      RemoveTemp(sftp, owner, temp);
      return st;
    }
  }
  if (!replacing) {
    base::Status st = sftp.Rename(temp, path);
    if (!st) RemoveTemp(sftp, owner, temp);
    return st;
  }
  const Leftover l{temp, tempBeside(path), path};
  if (base::Status st = sftp.Rename(path, l.aside); !st) {
    // Whether the server moved it before the connection broke is not known here: settled as a
    // leftover, which looks.
    settleOrRecord(sftp, owner, l);
    return st;
  }
  if (base::Status st = sftp.Rename(temp, path); !st) {
    settleOrRecord(sftp, owner, l);
    return st;
  }
  RemoveTemp(sftp, owner, l.aside);
  return base::Ok();
}

}  // namespace

std::string ReplaceTempFor(const std::string& path) { return tempBeside(path); }

std::string RenameRequest(uint32_t id, const std::string& from, const std::string& to) {
  std::string args;
  putString(args, from);
  putString(args, to);
  return packetOf(SSH_FXP_RENAME, id, args);
}

bool IsReplaceTemp(std::string_view name) {
  return name.starts_with('.') && name.size() > kTempMark.size() + 8 &&
         name.substr(name.size() - 8 - kTempMark.size(), kTempMark.size()) == kTempMark;
}

void RecordLeftover(const std::string& owner, Leftover l) {
  if (owner.empty()) return;
  ledger& g = leftovers();
  std::lock_guard lock(g.mu);
  g.byOwner[owner].push_back(std::move(l));
}

void RemoveTemp(SftpClient& sftp, const std::string& owner, const std::string& temp) {
  settleOrRecord(sftp, owner, Leftover{temp, "", ""});
}

std::vector<Leftover> LeftoversOf(const std::string& owner) {
  ledger& g = leftovers();
  std::lock_guard lock(g.mu);
  auto it = g.byOwner.find(owner);
  return it == g.byOwner.end() ? std::vector<Leftover>{} : it->second;
}

void TidyLeftovers(const std::shared_ptr<Session>& s, const std::string& owner) {
  std::vector<Leftover> todo;
  {
    ledger& g = leftovers();
    std::lock_guard lock(g.mu);
    auto it = g.byOwner.find(owner);
    if (it == g.byOwner.end()) return;
    todo = std::move(it->second);
    g.byOwner.erase(it);
  }
  auto sftp = SftpClient::Open(s);
  for (const Leftover& l : todo) {
    if (!sftp || !settle(**sftp, l)) RecordLeftover(owner, l);
  }
}

std::optional<uint64_t> FreeBytes(SftpClient& sftp, const std::string& path) {
  std::string args;
  putString(args, "statvfs@openssh.com");
  putString(args, DirOf(CleanPath(path)));
  auto r = rawCall(sftp, SSH_FXP_EXTENDED, args);
  // bsize, frsize, blocks, bfree, bavail, …
  if (!r || r->type != SSH_FXP_EXTENDED_REPLY || r->body.size() < 5 * 8) return std::nullopt;
  const uint64_t bsize = getU64(r->body, 0), frsize = getU64(r->body, 8), bavail = getU64(r->body, 32);
  const uint64_t unit = frsize != 0 ? frsize : bsize;
  if (unit != 0 && bavail > UINT64_MAX / unit) return UINT64_MAX;
  return bavail * unit;
}

base::Error ExplainWriteFailure(SftpClient& sftp, const std::string& path, base::Error e) {
  constexpr int kNoSpace = 14;  // SSH_FX_NO_SPACE_ON_FILESYSTEM of later versions
  // Only the server's own refusal, told by its text: the last status may be older than `e`.
  if (e.Message() == StatusError(kNoSpace, "").Message()) return base::Error(kServerFull);
  if (e.Message() != StatusError(SSH_FX_FAILURE, "").Message()) return e;
  if (const auto room = FreeBytes(sftp, path); room && *room < kFullBelow) return base::Error(kServerFull);
  return e;
}

base::Status ReplaceRemote(SftpClient& sftp, const std::string& path, const ReplaceWriter& write,
                           const replaceHow& how) {
  std::optional<FileInfo> old;
  if (how.listed != nullptr) {
    old = *how.listed;
  } else if (!how.fresh) {
    if (auto st = sftp.Stat(path); st && !st->Dir) old = std::move(*st);
  }
  // The server's own answer to a write of the file, without cutting it. A pipe or device is
  // not opened: that open would wait for a reader.
  if (old && ((old->Mode & S_IFMT) == 0 || S_ISREG(old->Mode))) {
    auto probe = sftp.Open(path, O_WRONLY, 0);
    if (probe) {
      (void)probe->Close();
    } else if (sftp.LastStatus() == SSH_FX_NO_SUCH_FILE) {
      old.reset();  // gone since the look-up
    } else {
      return base::Fail(probe.error());
    }
  }
  const mode_t mode = old ? mode_t(old->Mode & 07777) : how.create;
  const std::string temp = tempBeside(path);
  auto opened = sftp.Open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!opened) {
    // A folder closed to the user may still hold a file the user may write.
    if (sftp.LastStatus() == SSH_FX_PERMISSION_DENIED) return old ? inPlace(sftp, path, *old, write, how) : createNamed(sftp, path, write, how);
    return base::Fail(opened.error());
  }
  RemoteFile f = std::move(*opened);
  if (how.keepFile && old) {
    auto fits = takeOver(sftp, temp, *old);
    if (!fits || !*fits) {
      (void)f.Close();
      RemoveTemp(sftp, how.owner, temp);
      if (!fits) return base::Fail(fits.error());
      return inPlace(sftp, path, *old, write, how);
    }
  }
  auto wrote = writeClosing(std::move(f), write, how.sync);
  if (!wrote) {
    const base::Error e = ExplainWriteFailure(sftp, temp, wrote.error());
    RemoveTemp(sftp, how.owner, temp);
    return base::Fail(e);
  }
  return switchIn(sftp, temp, path, old.has_value(), how.owner);
}

}  // namespace korvel::sshsess::detail
