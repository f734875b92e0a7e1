#include "sshsess/sftp_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace korvel::sshsess::detail {

TransferTuning& Tuning() {
  static TransferTuning t;
  return t;
}

FileInfo InfoFrom(sftp_attributes a) {
  FileInfo info;
  if (a->name != nullptr) info.Name = a->name;
  // Sizes come as 64 unsigned bits; those past the signed range are held at its top.
  if (a->flags & SSH_FILEXFER_ATTR_SIZE) info.Size = int64_t(std::min<uint64_t>(a->size, std::numeric_limits<int64_t>::max()));
  uint32_t mode = (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? a->permissions : 0;
  if ((mode & S_IFMT) == 0) {
    switch (a->type) {
      case SSH_FILEXFER_TYPE_DIRECTORY: mode |= S_IFDIR; break;
      case SSH_FILEXFER_TYPE_SYMLINK: mode |= S_IFLNK; break;
      case SSH_FILEXFER_TYPE_REGULAR: mode |= S_IFREG; break;
      default: break;
    }
  }
  info.Mode = mode;
  info.Dir = S_ISDIR(mode);
  if (a->flags & SSH_FILEXFER_ATTR_UIDGID) {
    info.Uid = a->uid;
    info.Gid = a->gid;
  }
  if (a->flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    // Seconds since the epoch, held to the latest time the clock's type can carry.
    using namespace std::chrono;
    constexpr uint64_t kLatest = uint64_t(duration_cast<seconds>(system_clock::duration::max()).count());
    const uint64_t secs = std::min<uint64_t>(a->mtime64 ? a->mtime64 : a->mtime, kLatest);
    info.ModTime = system_clock::time_point(duration_cast<system_clock::duration>(seconds(int64_t(secs))));
  }
  return info;
}

base::Result<std::unique_ptr<SftpClient>> SftpClient::Open(const std::shared_ptr<Session>& s) {
  if (!s) return base::Fail(ErrClosed());
  auto lock = s->Acquire();
  if (!lock) return base::Fail(ErrClosed());
  sftp_session sftp = sftp_new(lock->get());
  if (sftp == nullptr) return base::Fail(LastError(lock->get(), "无法打开 SFTP 通道"));
  if (sftp_init(sftp) != SSH_OK) {
    base::Error e = LastError(lock->get(), "无法打开 SFTP 通道");
    sftp_free(sftp);
    return base::Fail(std::move(e));
  }
  return std::unique_ptr<SftpClient>(new SftpClient(s, sftp));
}

SftpClient::~SftpClient() {
  auto lock = s_->AcquireForCleanup();
  sftp_free(sftp_);
}

base::Error SftpClient::fail(const Session::Lock& lock) {
  lastStatus_ = sftp_get_error(sftp_);
  return LastError(lock.get(), "SFTP 请求失败");
}

#define SFTP_LOCK()                                   \
  auto lock_ = s_->Acquire();                         \
  if (!lock_) return base::Fail(ErrClosed())

base::Result<std::vector<FileInfo>> SftpClient::ReadDir(const std::string& path) {
  SFTP_LOCK();
  sftp_dir dir = sftp_opendir(sftp_, path.c_str());
  if (dir == nullptr) return base::Fail(fail(*lock_));
  std::vector<FileInfo> out;
  lock_.reset();
  // One entry per locked call, so that a long listing lets other tasks in.
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) {
      auto cleanup = s_->AcquireForCleanup();
      sftp_closedir(dir);
      return base::Fail(ErrClosed());
    }
    sftp_attributes a = sftp_readdir(sftp_, dir);
    if (a == nullptr) {
      const bool eof = sftp_dir_eof(dir);
      base::Error e = eof ? base::Error() : fail(*lock);
      sftp_closedir(dir);
      if (!eof) return base::Fail(std::move(e));
      return out;
    }
    FileInfo info = InfoFrom(a);
    sftp_attributes_free(a);
    if (info.Name != "." && info.Name != "..") out.push_back(std::move(info));
  }
}

base::Result<FileInfo> SftpClient::Stat(const std::string& path) {
  SFTP_LOCK();
  sftp_attributes a = sftp_stat(sftp_, path.c_str());
  if (a == nullptr) return base::Fail(fail(*lock_));
  FileInfo info = InfoFrom(a);
  sftp_attributes_free(a);
  return info;
}

base::Result<FileInfo> SftpClient::Lstat(const std::string& path) {
  SFTP_LOCK();
  sftp_attributes a = sftp_lstat(sftp_, path.c_str());
  if (a == nullptr) return base::Fail(fail(*lock_));
  FileInfo info = InfoFrom(a);
  sftp_attributes_free(a);
  return info;
}

base::Status SftpClient::Mkdir(const std::string& path) {
  SFTP_LOCK();
  if (sftp_mkdir(sftp_, path.c_str(), 0777) != 0) return base::Fail(fail(*lock_));
  return base::Ok();
}

base::Status SftpClient::MkdirAll(const std::string& path) {
  if (auto st = Stat(path)) {
    if (st->Dir) return base::Ok();
    return base::Fail(path + ": 不是目录");
  }
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (const size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0) {
    TRY(MkdirAll(p.substr(0, slash)));
  }
  if (auto st = Mkdir(p); !st) {
    // Someone else may have made it meanwhile; a folder there is what was asked for.
    if (auto info = Lstat(p); info && info->Dir) return base::Ok();
    return st;
  }
  return base::Ok();
}

base::Status SftpClient::Rename(const std::string& from, const std::string& to) {
  SFTP_LOCK();
  if (sftp_rename(sftp_, from.c_str(), to.c_str()) != 0) return base::Fail(fail(*lock_));
  return base::Ok();
}

bool SftpClient::HasPosixRename() {
  auto lock = s_->Acquire();
  return lock && sftp_extension_supported(sftp_, "posix-rename@openssh.com", "1") == 1;
}

namespace {

void putU32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void putString(std::string& out, std::string_view s) {
  putU32(out, uint32_t(s.size()));
  out.append(s);
}

uint32_t getU32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads exactly n bytes from the channel; false on an error or the channel's end.
bool readFull(ssh_channel ch, char* buf, size_t n) {
  while (n > 0) {
    const int got = ssh_channel_read(ch, buf, uint32_t(n), 0);
    if (got <= 0) return false;
    buf += got;
    n -= size_t(got);
  }
  return true;
}

constexpr uint8_t kFxpExtended = 200;
constexpr uint8_t kFxpStatus = 101;
// A status reply is far below this; anything longer is not one.
constexpr uint32_t kMaxStatusReply = 64 * 1024;

void putU64(std::string& out, uint64_t v) {
  putU32(out, uint32_t(v >> 32));
  putU32(out, uint32_t(v));
}

// A request packet: its length, then the body.
std::string framed(const std::string& body) {
  std::string packet;
  putU32(packet, uint32_t(body.size()));
  return packet + body;
}

// Writes a whole packet on the channel.
base::Status sendAll(ssh_session s, ssh_channel ch, std::string_view packet) {
  for (size_t sent = 0; sent < packet.size();) {
    const int n = ssh_channel_write(ch, packet.data() + sent, uint32_t(packet.size() - sent));
    if (n <= 0) return base::Fail(LastError(s, "SFTP 请求失败"));
    sent += size_t(n);
  }
  return base::Ok();
}

}  // namespace

namespace {

struct statusReply {
  uint32_t id = 0;
  uint32_t code = 0;
  std::string message;
};

// Reads one status reply straight from the channel; an error when the channel fails or what
// comes is not a status (the channel is then of no further use).
base::Result<statusReply> readStatusReply(const Session::Lock& lock, ssh_channel ch) {
  char head[4];
  if (!readFull(ch, head, 4)) return base::Fail(LastError(lock.get(), "SFTP 请求失败"));
  const uint32_t len = getU32(reinterpret_cast<const unsigned char*>(head));
  if (len < 9 || len > kMaxStatusReply) return base::Fail("SFTP 回复无效");
  std::string reply(len, '\0');
  if (!readFull(ch, reply.data(), len)) return base::Fail(LastError(lock.get(), "SFTP 请求失败"));
  const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
  if (p[0] != kFxpStatus) return base::Fail("SFTP 回复无效");
  statusReply r{getU32(p + 1), getU32(p + 5), {}};
  if (len >= 13) {
    const uint32_t mlen = getU32(p + 9);
    if (mlen <= len - 13) r.message.assign(reply, 13, mlen);
  }
  return r;
}

}  // namespace

base::Error SftpClient::refused(uint32_t code, const std::string& message) {
  lastStatus_ = int(code);
  return base::Error("SFTP server: " + (message.empty() ? fmt::format("status {}", code) : message));
}

// Reads the status reply to request `id` straight from the channel, which holds nothing else
// for this client: every request before it was answered.
base::Status SftpClient::readStatus(const Session::Lock& lock, uint32_t id) {
  TRY_ASSIGN(statusReply r, readStatusReply(lock, sftp_->channel));
  if (r.id != id) return base::Fail("SFTP 回复无效");
  if (r.code == SSH_FX_OK) return base::Ok();
  return base::Fail(refused(r.code, r.message));
}

base::Result<std::string> SftpClient::Realpath(const std::string& path) {
  SFTP_LOCK();
  char* p = sftp_canonicalize_path(sftp_, path.c_str());
  if (p == nullptr) return base::Fail(fail(*lock_));
  std::string out = p;
  ssh_string_free_char(p);
  return out;
}

base::Status SftpClient::Chmod(const std::string& path, mode_t mode) {
  SFTP_LOCK();
  if (sftp_chmod(sftp_, path.c_str(), mode) != 0) return base::Fail(fail(*lock_));
  return base::Ok();
}

base::Status SftpClient::PosixRename(const std::string& from, const std::string& to) {
  SFTP_LOCK();
  const uint32_t id = ++sftp_->id_counter;
  std::string body;
  body.push_back(char(kFxpExtended));
  putU32(body, id);
  putString(body, "posix-rename@openssh.com");
  putString(body, from);
  putString(body, to);
  TRY(sendAll(lock_->get(), sftp_->channel, framed(body)));
  return readStatus(*lock_, id);
}

base::Status SftpClient::Unlink(const std::string& path) {
  SFTP_LOCK();
  if (sftp_unlink(sftp_, path.c_str()) != 0) return base::Fail(fail(*lock_));
  return base::Ok();
}

base::Status SftpClient::Rmdir(const std::string& path) {
  SFTP_LOCK();
  if (sftp_rmdir(sftp_, path.c_str()) != 0) return base::Fail(fail(*lock_));
  return base::Ok();
}

base::Result<RemoteFile> SftpClient::Open(const std::string& path, int flags, mode_t mode) {
  SFTP_LOCK();
  sftp_file f = sftp_open(sftp_, path.c_str(), flags, mode);
  if (f == nullptr) return base::Fail(fail(*lock_));
  return RemoteFile(this, f);
}

RemoteFile::~RemoteFile() {
  if (f_ == nullptr) return;
  auto lock = c_->s_->AcquireForCleanup();
  sftp_close(f_);
}

base::Status RemoteFile::Close() {
  if (f_ == nullptr) return base::Ok();
  auto lock = c_->s_->Acquire();
  if (!lock) return base::Fail(ErrClosed());  // the destructor frees it
  const int rc = sftp_close(std::exchange(f_, nullptr));
  if (rc != 0) return base::Fail(c_->fail(*lock));
  return base::Ok();
}

base::Result<size_t> RemoteFile::Read(std::span<char> buf) {
  auto lock = c_->s_->Acquire();
  if (!lock) return base::Fail(ErrClosed());
  const ssize_t n = sftp_read(f_, buf.data(), buf.size());
  if (n < 0) return base::Fail(c_->fail(*lock));
  return size_t(n);
}

base::Status RemoteFile::Sync() {
  if (f_ == nullptr) return base::Fail("文件已关闭");
  auto lock = c_->s_->Acquire();
  if (!lock) return base::Fail(ErrClosed());
  if (sftp_extension_supported(c_->sftp_, "fsync@openssh.com", "1") != 1) return base::Ok();
  if (sftp_fsync(f_) != 0) return base::Fail(c_->fail(*lock));
  return base::Ok();
}

base::Status RemoteFile::Write(std::span<const char> data) {
  return Stream(int64_t(data.size()), fromMemory(data), nullptr, false);
}

RemoteFile::Source RemoteFile::fromMemory(std::span<const char>& rest) {
  return [&rest](std::span<char> buf) -> base::Result<size_t> {
    const size_t n = std::min(buf.size(), rest.size());
    std::copy_n(rest.data(), n, buf.data());
    rest = rest.subspan(n);
    return n;
  };
}

base::Status RemoteFile::Stream(int64_t sizeHint, const Source& source, const Acked& acked, bool close) {
  if (f_ == nullptr) return base::Fail("文件已关闭");
  const size_t chunk = std::max<size_t>(1, Tuning().writeChunk);
  const size_t depth = std::max<size_t>(1, Tuning().writeDepth);
  const size_t room = sizeHint >= 0 ? std::min(chunk, size_t(sizeHint) + 1) : chunk;
  sftp_session sftp = c_->sftp_;
  Session& session = *c_->s_;
  const std::string handle(ssh_string_get_char(f_->handle), ssh_string_len(f_->handle));

  // Each request is built in this one buffer, its data read into it behind the head: length,
  // type, id, handle, offset, data length.
  const size_t idAt = 5, offsetAt = idAt + 4 + 4 + handle.size(), headLen = offsetAt + 8 + 4;
  std::string packet;
  packet.reserve(headLen + room);
  putU32(packet, 0);
  packet.push_back(char(SSH_FXP_WRITE));
  putU32(packet, 0);
  putString(packet, handle);
  packet.resize(headLen + room);
  const auto setU32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) packet[at + size_t(i)] = char(v >> (24 - 8 * i));
  };

  struct request {
    uint32_t id;
    uint64_t off;
    size_t len;
    bool answered = false;
  };
  std::deque<request> q;                   // writes unconfirmed or not yet reported, in file order
  std::map<uint64_t, std::pair<uint32_t, base::Error>> refusals;  // the server's, by offset
  base::Status stop = base::Ok();          // the source's or acked's error
  uint64_t next = f_->offset;
  bool end = false;
  std::optional<uint32_t> closeId;
  base::Status closed = base::Ok();
  bool closeDue = false;

  for (;;) {
    const bool going = stop && refusals.empty();
    while (going && !end && q.size() < depth) {
      auto n = source(std::span<char>(packet.data() + headLen, room));
      if (!n) {
        stop = base::Fail(n.error());
        break;
      }
      if (*n == 0) {
        end = true;
        break;
      }
      const uint32_t id = ++sftp->id_counter;
      setU32(0, uint32_t(headLen - 4 + *n));
      setU32(idAt, id);
      setU32(offsetAt, uint32_t(next >> 32));
      setU32(offsetAt + 4, uint32_t(next));
      setU32(offsetAt + 8, uint32_t(*n));
      auto lock = session.Acquire();
      if (!lock) return base::Fail(ErrClosed());
      // A write cut short leaves the channel unusable: nothing is read from it after that.
      TRY(sendAll(lock->get(), sftp->channel, std::string_view(packet.data(), headLen + *n)));
      q.push_back({id, next, *n});
      next += *n;
    }
    if (close && end && !closeId && stop && refusals.empty()) {
      std::string body;
      body.push_back(char(SSH_FXP_CLOSE));
      closeId = ++sftp->id_counter;
      putU32(body, *closeId);
      putString(body, handle);
      auto lock = session.Acquire();
      if (!lock) return base::Fail(ErrClosed());
      base::Status sent = sendAll(lock->get(), sftp->channel, framed(body));
      // The close may be out: the handle is the server's no more, so libssh's record of the
      // file is freed here rather than closed a second time.
      ssh_string_free(f_->handle);
      std::free(f_->name);
      std::free(std::exchange(f_, nullptr));
      TRY(sent);
      closeDue = true;
    }
    const bool due = closeDue || std::any_of(q.begin(), q.end(), [](const request& r) { return !r.answered; });
    if (!due) break;
    {
      auto lock = session.Acquire();
      if (!lock) return base::Fail(ErrClosed());
      TRY_ASSIGN(statusReply r, readStatusReply(*lock, sftp->channel));
      if (closeDue && r.id == *closeId) {
        closeDue = false;
        if (r.code != SSH_FX_OK) closed = base::Fail(c_->refused(r.code, r.message));
      } else {
        auto it = std::find_if(q.begin(), q.end(), [&](const request& w) { return w.id == r.id && !w.answered; });
        if (it == q.end()) return base::Fail("SFTP 回复无效");
        it->answered = true;
        if (r.code != SSH_FX_OK) refusals.emplace(it->off, std::pair(r.code, c_->refused(r.code, r.message)));
      }
    }
    // What the server confirmed is reported in file order, until something went wrong; the
    // replies still due are read all the same.
    while (!q.empty() && q.front().answered && stop && refusals.empty()) {
      const size_t n = q.front().len;
      q.pop_front();
      if (acked) stop = acked(n);
    }
    if (!stop || !refusals.empty()) std::erase_if(q, [](const request& r) { return r.answered; });
  }
  if (!refusals.empty()) {
    const auto& [code, e] = refusals.begin()->second;
    c_->lastStatus_ = int(code);
    return base::Fail(e);
  }
  TRY(stop);
  if (f_ != nullptr) f_->offset = next;
  return closed;
}

namespace {

// The replies to the read requests Pipeline writes on the channel itself, read from it straight
// into the caller's buffer: libssh's own reading copies each reply three more times, in pieces of
// 4 KiB, and that copying was most of a large download's time. Replies may come in any order;
// one that comes before its turn is kept until then.
class readReplies {
 public:
  struct request {
    uint32_t id;
    uint64_t off;
    uint32_t len;
  };

  readReplies(ssh_channel ch, uint32_t chunk) : ch_(ch), buf_(chunk) {}

  // Whether the channel may hold a reply cut short: a failed read or a reply that made no sense.
  // No reply is read after that.
  bool broken() const { return broken_; }
  std::span<char> buffer() { return buf_; }

  // Reads replies until that of `r` is there: its bytes at the start of buffer() (0 at the end of
  // the file), or the server's error. `inFlight` holds every request still unanswered.
  base::Result<size_t> take(const Session::Lock& lock, const request& r, const std::deque<request>& inFlight, int& status) {
    if (auto it = ahead_.find(r.id); it != ahead_.end()) {
      kept k = std::move(it->second);
      ahead_.erase(it);
      if (!k.err) return base::Fail(k.err.error());
      std::copy(k.data.begin(), k.data.end(), buf_.begin());
      return k.data.size();
    }
    for (;;) {
      TRY_ASSIGN(const head h, readHead(lock));
      if (h.id == r.id) return readBody(lock, h, r.len, buf_.data(), status);
      const auto other = std::find_if(inFlight.begin(), inFlight.end(), [&](const request& q) { return q.id == h.id; });
      if (other == inFlight.end() || ahead_.contains(h.id)) return base::Fail(invalid());
      kept k;
      k.data.resize(other->len);
      auto n = readBody(lock, h, other->len, k.data.data(), status);
      if (broken_) return base::Fail(n.error());
      if (n) {
        k.data.resize(*n);
      } else {
        k.err = base::Fail(n.error());
      }
      ahead_.emplace(h.id, std::move(k));
    }
  }

  // Reads and drops the replies still due for these requests, so that nothing of them stays
  // queued on the channel; nothing once the channel is broken.
  void drain(Session& s, const std::deque<request>& inFlight) {
    size_t due = 0;
    for (const request& r : inFlight) due += ahead_.contains(r.id) ? 0 : 1;
    for (; due > 0 && !broken_; due--) {
      auto lock = s.Acquire();
      if (!lock) return;
      auto h = readHead(*lock);
      if (!h) return;
      (void)skip(*lock, h->rest);
    }
    ahead_.clear();
  }

 private:
  struct head {
    uint8_t type;
    uint32_t id;
    uint32_t rest;  // the bytes after the id
  };
  struct kept {
    std::string data;
    base::Status err;
  };

  base::Error invalid() {
    broken_ = true;
    return base::Error("SFTP 回复无效");
  }
  base::Error failed(const Session::Lock& lock) {
    broken_ = true;
    return LastError(lock.get(), "SFTP 请求失败");
  }

  base::Result<head> readHead(const Session::Lock& lock) {
    unsigned char b[9];
    if (!readFull(ch_, reinterpret_cast<char*>(b), sizeof b)) return base::Fail(failed(lock));
    const uint32_t len = getU32(b);
    if (len < 5) return base::Fail(invalid());
    return head{b[4], getU32(b + 5), len - 5};
  }

  base::Status skip(const Session::Lock& lock, uint32_t n) {
    while (n > 0) {
      const uint32_t k = std::min<uint32_t>(n, uint32_t(buf_.size()));
      if (!readFull(ch_, buf_.data(), k)) return base::Fail(failed(lock));
      n -= k;
    }
    return base::Ok();
  }

  // The body of a reply to a read of `len` bytes: data into `dst`, or a status.
  base::Result<size_t> readBody(const Session::Lock& lock, const head& h, uint32_t len, char* dst, int& status) {
    if (h.type == SSH_FXP_DATA) {
      unsigned char b[4];
      if (h.rest < 4) return base::Fail(invalid());
      if (!readFull(ch_, reinterpret_cast<char*>(b), 4)) return base::Fail(failed(lock));
      const uint32_t n = getU32(b);
      if (n > len || n != h.rest - 4) return base::Fail(invalid());
      if (!readFull(ch_, dst, n)) return base::Fail(failed(lock));
      return size_t(n);
    }
    if (h.type != SSH_FXP_STATUS || h.rest < 4 || h.rest > kMaxStatusReply) return base::Fail(invalid());
    std::string reply(h.rest, '\0');
    if (!readFull(ch_, reply.data(), h.rest)) return base::Fail(failed(lock));
    const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
    const uint32_t code = getU32(p);
    if (code == SSH_FX_EOF) return size_t(0);
    status = int(code);
    std::string message;
    if (h.rest >= 8) {
      const uint32_t mlen = getU32(p + 4);
      if (mlen <= h.rest - 8) message.assign(reply, 8, mlen);
    }
    if (message.empty()) message = fmt::format("status {}", code);
    return base::Fail("SFTP server: " + message);
  }

  ssh_channel ch_;
  std::vector<char> buf_;
  std::map<uint32_t, kept> ahead_;
  bool broken_ = false;
};

}  // namespace

base::Status RemoteFile::Pipeline(int64_t sizeHint, const std::function<base::Status(std::span<const char>)>& sink) {
  using request = readReplies::request;
  if (f_ == nullptr) return base::Fail("文件已关闭");
  const uint32_t chunk = std::max<uint32_t>(1, Tuning().readChunk);
  const size_t depth = std::max<size_t>(1, Tuning().readDepth);
  sftp_session sftp = c_->sftp_;
  Session& session = *c_->s_;
  readReplies replies(sftp->channel, chunk);
  std::deque<request> q;  // requests in flight, in file order
  const std::string handle(ssh_string_get_char(f_->handle), ssh_string_len(f_->handle));
  uint64_t next = 0;
  {
    auto lock = session.Acquire();
    if (!lock) return base::Fail(ErrClosed());
    next = sftp_tell64(f_);
  }
  // Requests go out up to the listed size, the last one cut to end there, followed at once by
  // one request past it that finds the end in the same round trip (or, for a file that grew,
  // returns data and lifts the limit). A small file thus costs one round trip for its bytes.
  uint64_t limit = sizeHint >= 0 ? uint64_t(sizeHint) : std::numeric_limits<uint64_t>::max();
  bool probed = false;  // the request past the limit is out
  bool eof = false;

  // Writes read requests on the channel, all in one write; `front` puts them first in file order.
  const auto ask = [&](const Session::Lock& lock, const std::vector<std::pair<uint64_t, uint32_t>>& ranges, bool front) {
    std::string packets;
    for (const auto& [off, len] : ranges) {
      const uint32_t id = ++sftp->id_counter;
      std::string body;
      body.push_back(char(SSH_FXP_READ));
      putU32(body, id);
      putString(body, handle);
      putU64(body, off);
      putU32(body, len);
      packets += framed(body);
      if (front) {
        q.push_front({id, off, len});
      } else {
        q.push_back({id, off, len});
      }
    }
    return sendAll(lock.get(), sftp->channel, packets);
  };
  // An error once the replies still due were taken off the channel (when it is still whole).
  const auto stop = [&](base::Error e) -> base::Status {
    replies.drain(session, q);
    return base::Fail(std::move(e));
  };

  for (;;) {
    std::vector<std::pair<uint64_t, uint32_t>> ranges;
    for (size_t inFlight = q.size(); !eof && inFlight < depth && (next < limit || !probed); inFlight++) {
      const uint32_t len = next < limit ? uint32_t(std::min<uint64_t>(chunk, limit - next)) : chunk;
      if (next >= limit) probed = true;
      ranges.emplace_back(next, len);
      next += len;
    }
    if (!ranges.empty()) {
      auto lock = session.Acquire();
      if (!lock) return base::Fail(ErrClosed());
      // A write cut short leaves the channel unusable: nothing is drained from it.
      TRY(ask(*lock, ranges, false));
    }
    if (q.empty()) break;
    const request r = q.front();
    base::Result<size_t> got = base::Fail(ErrClosed());
    {
      auto lock = session.Acquire();
      if (!lock) return base::Fail(ErrClosed());
      int status = 0;
      got = replies.take(*lock, r, q, status);
      if (status != 0) c_->lastStatus_ = status;
    }
    q.pop_front();
    if (!got) return replies.broken() ? base::Fail(got.error()) : stop(got.error());
    const size_t n = *got;
    if (n == 0) {
      eof = true;
      replies.drain(session, q);
      break;
    }
    if (r.off + uint64_t(n) > limit) {
      limit = std::numeric_limits<uint64_t>::max();  // the file grew: read on at full depth
      probed = false;
    }
    if (auto st = sink(replies.buffer().first(n)); !st) return stop(st.error());
    if (uint32_t(n) < r.len) {
      // A short reply before the end: the rest of its range is asked for at once and comes
      // first, so the sink still sees file order.
      auto lock = session.Acquire();
      if (!lock) return base::Fail(ErrClosed());
      TRY(ask(*lock, {{r.off + n, r.len - uint32_t(n)}}, true));
    }
  }
  return base::Ok();
}

}  // namespace korvel::sshsess::detail
