#include "sshsess/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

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

void putU64(std::string& out, uint64_t v) {
  putU32(out, uint32_t(v >> 32));
  putU32(out, uint32_t(v));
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

// Gives the temporary the old file's permission bits where the server's umask trimmed them,
// and tells whether it may stand in for the file (false, with `keepOwner`: its owner or group
// differs, which a replacement would hand to the file).
base::Result<bool> takeOver(SftpClient& sftp, const std::string& temp, const FileInfo& old, bool keepOwner) {
  TRY_ASSIGN(FileInfo made, sftp.Stat(temp));
  if (keepOwner && (made.Uid != old.Uid || made.Gid != old.Gid)) return false;
  if ((made.Mode & 07777) != (old.Mode & 07777)) TRY(sftp.Chmod(temp, mode_t(old.Mode & 07777)));
  return true;
}

// SHA-256 over a stream of chunks, as lower-case hex.
class sha256 {
 public:
  sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~sha256() { EVP_MD_CTX_free(ctx_); }
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;
  void add(std::span<const char> b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    std::string out;
    for (unsigned i = 0; i < n; i++) out += fmt::format("{:02x}", d[i]);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string hexOf(std::span<const char> b) {
  sha256 h;
  h.add(b);
  return h.hex();
}

base::Error localError(const std::string& what) {
  if (errno == ENOSPC || errno == EDQUOT) return base::Error(kLocalFull);
  return base::Error(fmt::format("{}: {}", what, std::strerror(errno)));
}

// The state folder, made private where missing; refused unless it is this user's alone, since
// what it holds is written back to servers.
base::Result<std::string> ownFolder() {
  const std::string dir = WritesFolder();
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    if (mkdir(dir.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return base::Fail(localError(dir));
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return base::Fail(localError(dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && chmod(dir.c_str(), 0700) == 0) return dir;
    return base::Fail(fmt::format("{} 不是当前用户独有的文件夹", dir));
  }
  return dir;
}

// An entry's file name: the owner, readable, and a digest of the path it is about.
std::string stemOf(const std::string& owner, const std::string& path) {
  std::string safe;
  for (char c : owner) safe += (std::isalnum(uint8_t(c)) || c == '@' || c == '.' || c == '-' || c == '_') ? c : '_';
  return fmt::format("{}-{}", safe.substr(0, 120), hexOf(path).substr(0, 16));
}

// Writes `data` to `dir/name` through a synced temporary renamed over it; the file stays open
// and locked (flock) for the caller when `keep` is set.
base::Result<UniqueFd> writeEntry(const std::string& dir, const std::string& name, const std::string& data) {
  const std::string tmp = fmt::format("{}/.{}.new", dir, name);
  UniqueFd fd(open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::Fail(localError(tmp));
  flock(fd.get(), LOCK_EX);
  if (auto st = WriteAll(fd.get(), data); !st || fsync(fd.get()) != 0 || rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) {
    const base::Error e = st ? localError(dir + "/" + name) : st.error();
    unlink(tmp.c_str());
    return base::Fail(e);
  }
  UniqueFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) fsync(d.get());
  return fd;
}

// One promise on disk: what a write that may die half way leaves to be dealt with.
struct entry {
  std::string stem;
  std::string owner;
  // A write in place: the file, and what its whole old and whole new content look like; the
  // old bytes are in <stem>.old.
  std::string path;
  int64_t oldSize = -1, newSize = -1;
  std::string oldHash, newHash;
  // A leftover of a replacement.
  Leftover left;
};

std::string encode(const entry& e) {
  nlohmann::ordered_json j;
  j["owner"] = e.owner;
  if (!e.path.empty()) {
    j["path"] = e.path;
    j["old_size"] = e.oldSize;
    j["old_sha256"] = e.oldHash;
    j["new_size"] = e.newSize;
    j["new_sha256"] = e.newHash;
  } else {
    j["temp"] = e.left.temp;
    j["aside"] = e.left.aside;
    j["target"] = e.left.target;
  }
  return j.dump();
}

std::optional<entry> decode(const std::string& stem, const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("owner") || !j["owner"].is_string()) return std::nullopt;
  entry e;
  e.stem = stem;
  e.owner = j["owner"];
  const auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  const auto num = [&](const char* k) { return j.contains(k) && j[k].is_number_integer() ? j[k].get<int64_t>() : int64_t(-1); };
  e.path = str("path");
  if (!e.path.empty()) {
    e.oldSize = num("old_size");
    e.newSize = num("new_size");
    e.oldHash = str("old_sha256");
    e.newHash = str("new_sha256");
    if (e.oldSize < 0 || e.oldHash.empty()) return std::nullopt;
  } else {
    e.left = {str("temp"), str("aside"), str("target")};
  }
  return e;
}

// An entry written and held: its file stays locked while the write it protects is under way,
// so that no tidy of another task or process acts on it meanwhile.
class heldEntry {
 public:
  heldEntry() = default;
  heldEntry(std::string dir, std::string stem, UniqueFd fd) : dir_(std::move(dir)), stem_(std::move(stem)), fd_(std::move(fd)) {}
  heldEntry(heldEntry&&) = default;
  heldEntry& operator=(heldEntry&&) = default;
  // The promise is kept: the entry and its copy go.
  void done() {
    if (stem_.empty()) return;
    unlink((dir_ + "/" + stem_ + ".json").c_str());
    unlink((dir_ + "/" + stem_ + ".old").c_str());
    fd_ = UniqueFd();
    stem_.clear();
  }
  // Lets go of the lock; the entry stays for a later tidy.
  void release() {
    fd_ = UniqueFd();
    stem_.clear();
  }
  const std::string& stem() const { return stem_; }

 private:
  std::string dir_, stem_;
  UniqueFd fd_;
};

// Takes the lock of an entry that no write holds; nothing when one does or it is gone.
std::optional<UniqueFd> lockIdle(const std::string& file) {
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // Still the file under that name (a write that ended may have removed it meanwhile).
  struct stat a {}, b {};
  if (fstat(fd.get(), &a) != 0 || stat(file.c_str(), &b) != 0 || a.st_ino != b.st_ino) return std::nullopt;
  if (!S_ISREG(a.st_mode) || a.st_uid != geteuid()) return std::nullopt;
  return fd;
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  return out;
}

// The entries of `owner` that no write holds, each locked for the caller.
std::vector<std::pair<entry, UniqueFd>> idleEntries(const std::string& owner) {
  std::vector<std::pair<entry, UniqueFd>> out;
  std::error_code ec;
  const std::string dir = WritesFolder();
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = f.path().filename().string();
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    auto fd = lockIdle(f.path().string());
    if (!fd) continue;
    auto e = decode(name.substr(0, name.size() - 5), readAll(fd->get()));
    if (e && e->owner == owner) out.emplace_back(std::move(*e), std::move(*fd));
  }
  return out;
}

void dropEntry(const entry& e) {
  const std::string dir = WritesFolder();
  unlink((dir + "/" + e.stem + ".json").c_str());
  unlink((dir + "/" + e.stem + ".old").c_str());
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

// A leftover entry, held while its write may still deal with it itself.
base::Result<heldEntry> holdLeftover(const std::string& owner, const Leftover& l) {
  TRY_ASSIGN(std::string dir, ownFolder());
  entry e;
  e.owner = owner;
  e.left = l;
  const std::string stem = stemOf(owner, "leftover\n" + l.temp + "\n" + l.aside);
  TRY_ASSIGN(UniqueFd fd, writeEntry(dir, stem + ".json", encode(e)));
  return heldEntry(dir, stem, std::move(fd));
}

void settleOrRecord(SftpClient& sftp, const std::string& owner, const Leftover& l) {
  if (!settle(sftp, l)) RecordLeftover(owner, l);
}

// What an in-place write's file was found to hold once checked.
enum class found { old, fresh, restored, cut, unknown };

// The size and digest of the server's file, read whole.
base::Result<std::pair<int64_t, std::string>> digestRemote(SftpClient& sftp, const std::string& path) {
  TRY_ASSIGN(FileInfo info, sftp.Stat(path));
  TRY_ASSIGN(auto f, sftp.Open(path, O_RDONLY, 0));
  sha256 h;
  int64_t n = 0;
  TRY(f.Pipeline(info.Size, [&](std::span<const char> chunk) -> base::Status {
    h.add(chunk);
    n += int64_t(chunk.size());
    return base::Ok();
  }));
  (void)f.Close();
  return std::pair{n, h.hex()};
}

// Sets `path` to its old length, then writes the kept old bytes back over it. The length goes
// first: a server built on Paramiko sets a size by opening the file anew truncated, which
// loses every byte written before it.
base::Status putBack(SftpClient& sftp, const std::string& path, int copy, uint64_t size) {
  TRY(setSize(sftp, path, size));
  TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY, 0));
  uint64_t at = 0;
  TRY(f.Stream(int64_t(size), [&](std::span<char> buf) -> base::Result<size_t> {
    const ssize_t n = pread(copy, buf.data(), std::min<uint64_t>(buf.size(), size - at), off_t(at));
    if (n < 0) return base::Fail(fmt::format("read: {}", std::strerror(errno)));
    at += uint64_t(n);
    return size_t(n);
  }, nullptr, true));
  return base::Ok();
}

// Checks an in-place write's file against its entry and puts the old bytes back where it is
// neither the whole old nor the whole new content; the file is checked again after.
found settleInPlace(SftpClient& sftp, const entry& e) {
  const auto now = digestRemote(sftp, e.path);
  if (!now) return found::unknown;
  if (now->first == e.oldSize && now->second == e.oldHash) return found::old;
  if (now->first == e.newSize && now->second == e.newHash) return found::fresh;
  UniqueFd copy(open((WritesFolder() + "/" + e.stem + ".old").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (copy.get() < 0) return found::cut;
  if (!putBack(sftp, e.path, copy.get(), uint64_t(e.oldSize))) return sftp.Broken() ? found::unknown : found::cut;
  const auto after = digestRemote(sftp, e.path);
  if (!after) return found::unknown;
  return after->first == e.oldSize && after->second == e.oldHash ? found::restored : found::cut;
}

// Settles an entry over `sftp`; true when it is done with.
bool settleEntry(SftpClient& sftp, const entry& e) {
  if (e.path.empty()) return settle(sftp, e.left);
  const found f = settleInPlace(sftp, e);
  return f == found::old || f == found::fresh || f == found::restored;
}

// The old bytes of `path` kept on local disk with their entry, before it is written in place.
base::Result<heldEntry> keepOld(SftpClient& sftp, const std::string& path, const FileInfo& old, const replaceHow& how,
                                entry& e) {
  TRY_ASSIGN(std::string dir, ownFolder());
  e.owner = how.owner.empty() ? "?" : how.owner;
  e.path = path;
  e.stem = stemOf(e.owner, path);
  e.newSize = how.size;
  e.newHash = how.newHash;
  const std::string copyPath = dir + "/" + e.stem + ".old";
  // A file of this name left by an earlier write is settled first, or refused: its bytes may
  // be the only whole copy there is.
  if (access((dir + "/" + e.stem + ".json").c_str(), F_OK) == 0) {
    auto held = lockIdle(dir + "/" + e.stem + ".json");
    auto prior = held ? decode(e.stem, readAll(held->get())) : std::nullopt;
    if (!prior || !settleEntry(sftp, *prior)) return base::Fail("上次未完成的写入尚待恢复，请稍后再试");
    dropEntry(*prior);
  }
  UniqueFd copy(open(copyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (copy.get() < 0) return base::Fail(localError(copyPath));
  sha256 h;
  int64_t n = 0;
  base::Status st = [&]() -> base::Status {
    TRY_ASSIGN(auto f, sftp.Open(path, O_RDONLY, 0));
    TRY(f.Pipeline(old.Size, [&](std::span<const char> chunk) -> base::Status {
      TRY(WriteAll(copy.get(), chunk));
      h.add(chunk);
      n += int64_t(chunk.size());
      return base::Ok();
    }));
    (void)f.Close();
    if (fsync(copy.get()) != 0) return base::Fail(localError(copyPath));
    return base::Ok();
  }();
  if (!st) {
    unlink(copyPath.c_str());
    return base::Fail(st.error());
  }
  e.oldSize = n;
  e.oldHash = h.hex();
  auto fd = writeEntry(dir, e.stem + ".json", encode(e));
  if (!fd) {
    unlink(copyPath.c_str());
    return base::Fail(fd.error());
  }
  return heldEntry(dir, e.stem, std::move(*fd));
}

// The name under which the server offers its copy of bytes between two open files; "" for none.
std::string copyDataName(const SftpClient& sftp) {
  for (const char* name : {"copy-data", "copy-data@openssh.com"}) {
    if (sftp.Offers(name)) return name;
  }
  return "";
}

// Copies the whole of `temp` over the start of `path` on the server, in one request.
base::Status copyOver(SftpClient& sftp, const std::string& ext, const std::string& temp, const std::string& path) {
  TRY_ASSIGN(auto from, sftp.Open(temp, O_RDONLY, 0));
  TRY_ASSIGN(auto to, sftp.Open(path, O_WRONLY, 0));
  std::string args;
  putString(args, ext);
  putString(args, from.Handle());
  putU64(args, 0);
  putU64(args, 0);  // to the end of the temporary
  putString(args, to.Handle());
  putU64(args, 0);
  TRY_ASSIGN(SftpClient::Reply r, rawCall(sftp, SSH_FXP_EXTENDED, args));
  TRY(sftp.StatusOf(r));
  (void)from.Close();
  return to.Close();
}

// Empties and removes the temporary of a write in place over a channel that is sound: a copy
// still queued at a stopped server then finds nothing to copy.
bool dropTemp(SftpClient& sftp, const std::string& temp) {
  const auto gone = [&] { return sftp.LastStatus() == SSH_FX_NO_SUCH_FILE; };
  if (!setSize(sftp, temp, 0) && !gone()) return false;
  return sftp.Unlink(temp) || gone();
}

// The third way of the header: in place, with the room checked and the old bytes kept on disk.
// Where the server copies between files (copy-data), the new bytes go to a temporary first
// (beside the file, or in the login folder where its own folder refuses one) and are copied
// over the file in one request, so that a cut or a stall during the upload leaves the file as
// it was, and what a stopped server still holds of the upload lands in the temporary only.
base::Status inPlace(SftpClient& sftp, const std::string& path, const FileInfo& old, const ReplaceWriter& write,
                     const replaceHow& how) {
  if (how.size > old.Size) {
    if (auto room = FreeBytes(sftp, path); room && *room < uint64_t(how.size - old.Size)) return base::Fail(kServerFull);
  }
  entry e;
  TRY_ASSIGN(heldEntry kept, keepOld(sftp, path, old, how, e));
  std::string temp;
  heldEntry tempEntry;
  base::Status st = [&]() -> base::Status {
    if (const std::string ext = copyDataName(sftp); !ext.empty()) {
      std::optional<RemoteFile> t;
      for (const std::string& at : {tempBeside(path), tempBeside(path.substr(path.rfind('/') + 1))}) {
        // Recorded before it is made, so that not even the end of this process leaves it.
        TRY_ASSIGN(tempEntry, holdLeftover(e.owner, Leftover{at, "", ""}));
        auto opened = sftp.Open(at, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (opened) {
          temp = at;
          t.emplace(std::move(*opened));
          break;
        }
        tempEntry.done();
        if (sftp.LastStatus() != SSH_FX_PERMISSION_DENIED) return base::Fail(opened.error());
      }
      if (t) {
        TRY_ASSIGN(uint64_t wrote, writeClosing(std::move(*t), write, false));
        TRY(copyOver(sftp, ext, temp, path));
        if (int64_t(wrote) < e.oldSize) TRY(setSize(sftp, path, wrote));
        if (how.sync) {
          TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY, 0));
          TRY(f.Sync());
          TRY(f.Close());
        }
        if (dropTemp(sftp, temp)) {
          temp.clear();
          tempEntry.done();
        }
        return base::Ok();
      }
    }
    // A shorter content cuts the file to its length before it is written, not after: a server
    // built on Paramiko sets a size by opening the file anew truncated, which would lose the
    // new bytes. The old ones are kept already.
    const bool cutFirst = how.size >= 0 && how.size < e.oldSize;
    if (cutFirst) TRY(setSize(sftp, path, uint64_t(how.size)));
    TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY, 0));
    TRY_ASSIGN(uint64_t wrote, writeClosing(std::move(f), write, how.sync));
    if (int64_t(wrote) < (cutFirst ? how.size : e.oldSize)) TRY(setSize(sftp, path, wrote));
    return base::Ok();
  }();
  if (st) {
    kept.done();
    return st;
  }
  const bool sound = !sftp.Broken() && !sftp.session()->Closed();
  const base::Error cause = sound ? ExplainWriteFailure(sftp, path, st.error()) : st.error();
  found f = found::unknown;
  bool tempGone = temp.empty();
  if (sound) {
    if (!tempGone) tempGone = dropTemp(sftp, temp);
    f = settleInPlace(sftp, e);
  } else if (sftp.session()->Redial) {
    // The old connection is gone, and with it whatever of the write was still on its way: the
    // file is checked and put back over a new one.
    if (auto fresh = sftp.session()->Redial()) {
      if (auto other = SftpClient::Open(*fresh)) {
        if (!tempGone) tempGone = dropTemp(**other, temp);
        f = settleInPlace(**other, e);
      }
      (*fresh)->Close();
    }
  }
  if (tempGone) tempEntry.done();
  switch (f) {
    case found::old:
      kept.done();
      if (sound) return base::Fail(cause);
      return base::Fail(fmt::format("{}；服务器上的文件仍是原内容", cause.Message()));
    case found::fresh:
      // Every new byte stood before the failure reached us: the save is whole.
      kept.done();
      return base::Ok();
    case found::restored:
      kept.done();
      return base::Fail(fmt::format("{}；已恢复原内容", cause.Message()));
    case found::cut:
      kept.release();
      return base::Fail(fmt::format("{}；未能恢复原内容，服务器上的文件已不完整", cause.Message()));
    case found::unknown:
      break;
  }
  kept.release();
  return base::Fail(fmt::format("{}；原内容已保存在本机，网络恢复后重新连接时将自动恢复", cause.Message()));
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
  // On disk before the old file leaves its name, so that neither a cut nor the end of this
  // process between the two renames leaves the name empty for good.
  auto held = holdLeftover(owner.empty() ? "?" : owner, l);
  if (!held) {
    RemoveTemp(sftp, owner, temp);
    return base::Fail(held.error());
  }
  if (base::Status st = sftp.Rename(path, l.aside); !st) {
    // Whether the server moved it before the connection broke is not known here: settled as a
    // leftover, which looks.
    if (settle(sftp, l)) held->done();
    return st;
  }
  if (base::Status st = sftp.Rename(temp, path); !st) {
    if (settle(sftp, l)) held->done();
    return st;
  }
  if (settle(sftp, Leftover{"", l.aside, path})) held->done();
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

std::string Sha256Hex(std::span<const char> data) { return hexOf(data); }

std::string WritesFolder() {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && x[0] == '/') return std::string(x) + "/korvel/writes";
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::string(h) + "/.local/state/korvel/writes";
  return fmt::format("/tmp/korvel-{}/writes", geteuid());
}

void RecordLeftover(const std::string& owner, Leftover l) {
  if (owner.empty()) return;
  auto held = holdLeftover(owner, l);
  if (held) held->release();
}

void RemoveTemp(SftpClient& sftp, const std::string& owner, const std::string& temp) {
  settleOrRecord(sftp, owner, Leftover{temp, "", ""});
}

std::vector<Leftover> LeftoversOf(const std::string& owner) {
  std::vector<Leftover> out;
  for (auto& [e, fd] : idleEntries(owner)) {
    if (e.path.empty()) out.push_back(e.left);
  }
  return out;
}

std::vector<std::string> PendingRestores(const std::string& owner) {
  std::vector<std::string> out;
  for (auto& [e, fd] : idleEntries(owner)) {
    if (!e.path.empty()) out.push_back(e.path);
  }
  return out;
}

void TidyLeftovers(const std::shared_ptr<Session>& s, const std::string& owner) {
  // One tidy at a time in this process; other processes are kept apart by the entries' locks.
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto todo = idleEntries(owner);
  if (todo.empty()) return;
  auto sftp = SftpClient::Open(s);
  if (!sftp) return;
  for (auto& [e, fd] : todo) {
    if (settleEntry(**sftp, e)) dropEntry(e);
    if ((*sftp)->Broken()) return;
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
  const auto room = FreeBytes(sftp, path);
  if (room && *room < kFullBelow) return base::Error(kServerFull);
  // A server that answers no statvfs and gives a refused write no words (Paramiko's turn every
  // errno but three into the bare failure) leaves only the likeliest cause of a write refused
  // to a file it let us open: a full disk.
  if (!room && !sftp.Broken()) return base::Error(kServerFull);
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
  if (old) {
    auto fits = takeOver(sftp, temp, *old, how.keepFile);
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
