#include "sshsess/sftp_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace korvel::sshsess::detail {

TransferTuning& Tuning() {
  static TransferTuning t;
  return t;
}

size_t WriteDepth(std::optional<std::chrono::nanoseconds> roundTrip, size_t chunk) {
  const size_t most = std::max<size_t>(1, Tuning().writeDepth);
  if (!roundTrip) return most;
  chunk = std::max<size_t>(1, chunk);
  // Bytes in flight at 1 GB/s: one per nanosecond of the round trip.
  const uint64_t ahead = std::max<uint64_t>(Tuning().writeAheadNear, uint64_t(std::max<int64_t>(0, roundTrip->count())));
  return size_t(std::clamp<uint64_t>(ahead / chunk, 1, most));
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

std::chrono::milliseconds& CallLimit() {
  static std::chrono::milliseconds limit{30000};
  return limit;
}

base::Error ErrTimedOut() { return base::Error("请求超时"); }

namespace {

// SSH_FX_NO_SPACE_ON_FILESYSTEM of later versions.
constexpr uint32_t kNoSpaceCode = 14;

struct statusText {
  uint32_t code;
  const char* text;
  // The server's usual words for the code, which add nothing to the text (OpenSSH's, and the
  // system's own for the errors they stand for); anything else it says follows the text.
  std::initializer_list<std::string_view> plain;
};

// The status codes of every SFTP version; servers of version 3 send the first nine.
const statusText kStatusTexts[] = {
    {SSH_FX_EOF, "已到文件末尾", {"End of file", "EOF"}},
    {SSH_FX_NO_SUCH_FILE, "文件不存在", {"No such file", "No such file or directory"}},
    {SSH_FX_PERMISSION_DENIED, "没有权限", {"Permission denied", "Operation not permitted"}},
    {SSH_FX_FAILURE, "操作失败", {"Failure"}},
    {SSH_FX_BAD_MESSAGE, "服务器无法理解请求", {"Bad message"}},
    {SSH_FX_NO_CONNECTION, "没有连接", {"No connection"}},
    {SSH_FX_CONNECTION_LOST, "连接已断开", {"Connection lost"}},
    {SSH_FX_OP_UNSUPPORTED, "服务器不支持此操作", {"Operation unsupported", "Function not implemented"}},
    {SSH_FX_INVALID_HANDLE, "文件句柄无效", {"Invalid handle", "Bad file descriptor"}},
    {SSH_FX_NO_SUCH_PATH, "路径不存在", {"No such path", "No such file or directory"}},
    {SSH_FX_FILE_ALREADY_EXISTS, "文件已存在", {"File already exists", "File exists"}},
    {SSH_FX_WRITE_PROTECT, "存储介质写保护", {"Write protect", "Read-only file system"}},
    {SSH_FX_NO_MEDIA, "没有存储介质", {"No media", "No medium found"}},
    {kNoSpaceCode, "服务器磁盘空间不足", {"No space on filesystem", "No space left on device"}},
    {15, "超出磁盘配额", {"Quota exceeded", "Disk quota exceeded"}},
    {16, "未知的用户或组", {"Unknown principal"}},
    {17, "文件被锁定", {"Lock conflict"}},
    {18, "目录不为空", {"Directory not empty"}},
    {19, "不是目录", {"Not a directory"}},
    {20, "文件名无效", {"Invalid filename", "File name too long"}},
    {21, "链接层级过多或成环", {"Link loop", "Too many levels of symbolic links"}},
    {22, "无法删除", {"Cannot delete"}},
    {23, "参数无效", {"Invalid parameter", "Invalid argument"}},
    {24, "是目录", {"File is a directory", "Is a directory"}},
    {25, "字节范围锁冲突", {"Byte range lock conflict"}},
    {26, "字节范围锁被拒绝", {"Byte range lock refused"}},
    {27, "文件正等待删除", {"Delete pending"}},
    {28, "文件已损坏", {"File corrupt"}},
    {29, "所有者无效", {"Owner invalid"}},
    {30, "组无效", {"Group invalid"}},
    {31, "没有匹配的字节范围锁", {"No matching byte range lock"}},
};

bool sameWords(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether a failure's message names a full disk: version 3 has no code for it, so servers send
// their generic failure with words of their own ("No space left on device", "Out of disk
// space", …).
bool saysDiskFull(std::string_view message) {
  std::string m(message);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (std::string_view w : {"no space", "out of disk space", "disk full", "disk is full", "not enough space"}) {
    if (m.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

base::Error StatusError(uint32_t code, std::string_view message) {
  while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\n')) {
    message.remove_suffix(1);
  }
  // A message with bytes below the space (a terminal's escapes) or too long is not shown.
  const bool showable = message.size() <= 200 && std::none_of(message.begin(), message.end(), [](char c) {
                          return static_cast<unsigned char>(c) < 0x20;
                        });
  // A full disk reads the same whatever the server's words for it.
  if (code == kNoSpaceCode || (code == SSH_FX_FAILURE && saysDiskFull(message))) return base::Error("服务器磁盘空间不足");
  for (const statusText& t : kStatusTexts) {
    if (t.code != code) continue;
    const bool plain = !showable || message.empty() ||
                       std::any_of(t.plain.begin(), t.plain.end(), [&](std::string_view p) { return sameWords(p, message); });
    return plain ? base::Error(t.text) : base::Error(fmt::format("{}: {}", t.text, message));
  }
  if (!showable || message.empty()) return base::Error(fmt::format("服务器返回错误（状态 {}）", code));
  return base::Error(fmt::format("服务器返回错误（状态 {}）: {}", code, message));
}

namespace {

void putU32(std::string& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void putU64(std::string& out, uint64_t v) {
  putU32(out, uint32_t(v >> 32));
  putU32(out, uint32_t(v));
}

void putString(std::string& out, std::string_view s) {
  putU32(out, uint32_t(s.size()));
  out.append(s);
}

uint32_t getU32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t getU32(const char* p) { return getU32(reinterpret_cast<const unsigned char*>(p)); }

// A reply is far below this (servers cut theirs to a few hundred KiB); a longer one is refused
// rather than held in memory.
constexpr uint32_t kMaxReply = 64u << 20;
// The most bytes handed to libssh in one locked write, so that other tasks get their turn.
constexpr size_t kWritePiece = 1 << 20;
// How long a read that found nothing asks again before it waits for the socket (ReceiveSome).
// 128 MiB downloads on loopback, interleaved at load 4-8: 580 MiB/s on average with 30 us,
// 511 MiB/s without.
constexpr std::chrono::microseconds kAskAgainFor{30};
// The most libssh reads one locked call of ReceiveSome makes while they take bytes and complete
// no packet of the channel, so that other tasks of the connection get their turn: 256 KiB.
constexpr int kReadsPerLock = 64;
constexpr const char* kNoChannel = "无法打开 SFTP 通道";
constexpr const char* kNoSftp = "服务器未提供 SFTP 服务";
constexpr const char* kChannelClosed = "SFTP 通道已关闭";
// The channel ended after SFTP had started on it: the server's SFTP process is gone.
constexpr const char* kSftpGone = "服务器的 SFTP 进程已退出";
constexpr const char* kPasswordExpired = "密码已过期，请先在服务器上修改密码";
constexpr const char* kShellTalks = "登录 shell 输出了多余内容，SFTP 无法启动";
constexpr const char* kShellRefuses = "该账号的登录 shell 不允许登录";
// A status reply is far below this; anything longer is not one.
constexpr uint32_t kMaxStatusReply = 64 * 1024;

// A request packet: its length, then the body (type, id, arguments).
std::string framed(const std::string& body) {
  std::string packet;
  putU32(packet, uint32_t(body.size()));
  return packet + body;
}

std::string request(uint8_t type, uint32_t id, std::string_view args) {
  std::string body(1, char(type));
  putU32(body, id);
  body.append(args);
  return framed(body);
}

std::string stringArg(std::string_view s) {
  std::string a;
  putString(a, s);
  return a;
}

// An attribute block that sets the permission bits only.
std::string modeAttrs(mode_t mode) {
  std::string a;
  putU32(a, SSH_FILEXFER_ATTR_PERMISSIONS);
  putU32(a, uint32_t(mode));
  return a;
}

uint32_t openFlags(int flags) {
  uint32_t f = 0;
  switch (flags & O_ACCMODE) {
    case O_WRONLY: f = SSH_FXF_WRITE; break;
    case O_RDWR: f = SSH_FXF_READ | SSH_FXF_WRITE; break;
    default: f = SSH_FXF_READ; break;
  }
  if (flags & O_APPEND) f |= SSH_FXF_APPEND;
  if (flags & O_CREAT) f |= SSH_FXF_CREAT;
  if (flags & O_TRUNC) f |= SSH_FXF_TRUNC;
  if (flags & O_EXCL) f |= SSH_FXF_EXCL;
  return f;
}

// Takes a reply's fields apart; a field cut short makes ok() false and every later one empty.
class fields {
 public:
  explicit fields(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  bool empty() const { return b_.empty(); }
  uint32_t u32() {
    if (b_.size() < 4) return bad();
    const uint32_t v = getU32(b_.data());
    b_.remove_prefix(4);
    return v;
  }
  uint64_t u64() {
    const uint64_t hi = u32();
    return hi << 32 | u32();
  }
  std::string_view str() {
    const uint32_t n = u32();
    if (n > b_.size()) return bad(), std::string_view();
    const std::string_view v = b_.substr(0, n);
    b_.remove_prefix(n);
    return v;
  }

 private:
  uint32_t bad() {
    ok_ = false;
    b_ = {};
    return 0;
  }
  std::string_view b_;
  bool ok_ = true;
};

// Attributes as SFTP version 3 sends them, into libssh's record of them (for InfoFrom).
bool takeAttrs(fields& f, sftp_attributes_struct& a) {
  a = {};
  a.type = SSH_FILEXFER_TYPE_UNKNOWN;
  a.flags = f.u32();
  if (a.flags & SSH_FILEXFER_ATTR_SIZE) a.size = f.u64();
  if (a.flags & SSH_FILEXFER_ATTR_UIDGID) {
    a.uid = f.u32();
    a.gid = f.u32();
  }
  if (a.flags & SSH_FILEXFER_ATTR_PERMISSIONS) a.permissions = f.u32();
  if (a.flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    a.atime = f.u32();
    a.mtime = f.u32();
  }
  if (a.flags & SSH_FILEXFER_ATTR_EXTENDED) {
    for (uint32_t n = f.u32(); f.ok() && n > 0; --n) {
      (void)f.str();
      (void)f.str();
    }
  }
  return f.ok();
}

}  // namespace

base::Result<std::unique_ptr<SftpClient>> SftpClient::Open(const std::shared_ptr<Session>& s) {
  // Closed before it began: nothing of it was under way, whatever closed the connection.
  if (!s || s->Closed()) return base::Fail(WithIdentity(ErrClosed(), ErrNotSent));
  std::unique_ptr<SftpClient> c(new SftpClient(s));
  if (auto st = c->start(); !st) {
    // Found gone before the operation sent anything of its own.
    if (st.error().Message() == ErrClosed().Message()) return base::Fail(WithIdentity(st.error(), ErrNotSent));
    return base::Fail(st.error());
  }
  return c;
}

SftpClient::~SftpClient() {
  if (!broken_) {
    awaitClose();
  } else {
    leave();
  }
}

void SftpClient::leave() {
  if (sftp_ == nullptr) return;
  auto lock = s_->AcquireForCleanup();
  // The session ends the channel itself (Session::Retire): libssh's own sftp_free would send
  // an EOF whatever the channel's state, even for one the server never opened.
  sftp_->channel = nullptr;
  sftp_free(std::exchange(sftp_, nullptr));
  s_->Retire(lock, std::exchange(chan_, nullptr));
}

void SftpClient::awaitClose() {
  if (sftp_ == nullptr) return;
  const uint64_t serial = chan_ != nullptr ? chan_->serial : 0;
  leave();
  const Clock::time_point until = Deadline();
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return;
    // libssh's channel reads stop taking packets off the socket once their channel's end came;
    // the server's close is taken here, and the channel freed with the next lock.
    Pump(lock->get());
    s_->Reap(*lock);
    if (!s_->Retiring(*lock, serial) || s_->NoteLost(*lock)) return;
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    if (Clock::now() >= until || !s_->WaitInput(ticket, until)) return;
  }
}

base::Status SftpClient::start() {
  using namespace std::chrono_literals;
  const Clock::time_point until = Deadline();
  bool retried = false;
  for (Clock::duration pause = 10ms;;) {
    base::Status st = startOnce(until);
    if (st) return st;
    // A channel SFTP did not start on is given back at once, without waiting for the server.
    (void)broken(st.error());
    leave();
    if (s_->Closed() || Clock::now() >= until) return st;
    if (refused_) {
      // A server refuses channels beyond its limit (OpenSSH's MaxSessions): the open is made
      // again when one of this connection's channels is gone, or after a pause, within the
      // request's deadline.
      if (!waitChannelTurn(until, pause)) return st;
      pause = std::min<Clock::duration>(pause * 2, 200ms);
    } else if (retryStart_ && !retried) {
      // A channel the server closed before SFTP answered is opened once more: a server may
      // turn down a channel that comes while it is still tearing down an earlier one.
      retried = true;
    } else {
      return st;
    }
    broken_ = false;
    ext_.clear();
  }
}

bool SftpClient::waitChannelTurn(Clock::time_point until, Clock::duration pause) {
  uint64_t freed = 0;
  {
    auto lock = s_->Acquire();
    if (!lock) return false;
    freed = s_->Freed(*lock);
    // With no other channel of this connection open, nor one just closed, the refusal has
    // another cause, which waiting does not mend.
    if (s_->Channels(*lock) == 0 && Clock::now() - s_->LastFreed(*lock) > std::chrono::seconds(2)) return false;
  }
  const Clock::time_point wake = std::min(until, Clock::now() + pause);
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return false;
    Pump(lock->get());
    s_->Reap(*lock);
    if (s_->NoteLost(*lock)) return false;
    if (s_->Freed(*lock) != freed || Clock::now() >= wake) return Clock::now() < until;
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    if (!s_->WaitInput(ticket, wake)) return false;
  }
}

// A channel's start that finds the connection closed by a time-out of another request fails
// with that time-out, as the requests in flight do: it began before the close. Any other close
// is "连接已关闭", nothing of the operation sent.
base::Error SftpClient::closedMidway() const { return s_->TimedOut() ? s_->InFlightError() : ErrClosed(); }

base::Status SftpClient::awaitCall(ssh_channel ch, int (*call)(ssh_channel), Clock::time_point until, int& rc) {
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return base::Fail(closedMidway());
    rc = Nonblocking(lock->get(), [&] { return call(ch); });
    if (rc != SSH_AGAIN) return base::Ok();
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    if (Clock::now() >= until) return base::Fail(timedOut());
    if (!s_->WaitInput(ticket, until)) return base::Fail(s_->InFlightError());
  }
}

base::Status SftpClient::startOnce(Clock::time_point until) {
  retryStart_ = false;
  refused_ = false;
  started_ = false;
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return base::Fail(closedMidway());
    if (!s_->ChannelTurn(*lock)) {
      // Another channel is being torn down (see Session): its close is taken first.
      Pump(lock->get());
      s_->Reap(*lock);
      if (!s_->ChannelTurn(*lock)) {
        const uint64_t ticket = lock->Ticket();
        lock.reset();
        if (Clock::now() >= until) return base::Fail(ErrTimedOut());
        if (!s_->WaitInput(ticket, until)) return base::Fail(closedMidway());
        continue;
      }
    }
    chan_ = s_->NewChannel(*lock);
    if (chan_ == nullptr) return base::Fail(LastError(lock->get(), kNoChannel));
    sftp_ = sftp_new_channel(lock->get(), chan_->ch);
    if (sftp_ == nullptr) {
      s_->Retire(*lock, std::exchange(chan_, nullptr));
      return base::Fail(LastError(lock->get(), kNoChannel));
    }
    break;
  }
  // "服务器未提供 SFTP 服务: …": the channel opened, but SFTP did not start on it.
  const auto noSftp = [&](std::string_view cause) -> base::Error {
    retryStart_ = true;
    return base::Wrap(kNoSftp, base::Error(std::string(cause)));
  };
  const auto step = [&](int (*call)(ssh_channel), int& rc) { return awaitCall(sftp_->channel, call, until, rc); };
  int rc = SSH_OK;
  chan_->state = Session::Channel::Opening;
  TRY(step([](ssh_channel ch) { return ssh_channel_open_session(ch); }, rc));
  if (rc != SSH_OK) {
    auto lock = s_->Acquire();
    if (!lock) return base::Fail(ErrClosed());
    chan_->state = Session::Channel::Refused;
    // A connection found dead here is told as closed: nothing of the operation was done.
    if (s_->NoteLost(*lock)) return base::Fail(ErrClosed());
    refused_ = true;
    return base::Fail(LastError(lock->get(), kNoChannel));
  }
  chan_->state = Session::Channel::Open;
  TRY(step([](ssh_channel ch) { return ssh_channel_request_subsystem(ch, "sftp"); }, rc));
  if (rc != SSH_OK) {
    bool closed = true;
    if (auto lock = s_->Acquire()) {
      if (s_->NoteLost(*lock)) return base::Fail(ErrClosed());
      closed = ssh_channel_is_closed(sftp_->channel) || ssh_channel_is_eof(sftp_->channel);
    } else {
      return base::Fail(ErrClosed());
    }
    return base::Fail(noSftp(closed ? kChannelClosed : "子系统请求被拒绝"));
  }
  // The version exchange: the server's answer names its extensions.
  std::string init;
  putU32(init, 5);
  init.push_back(char(SSH_FXP_INIT));
  putU32(init, LIBSFTP_VERSION);
  // A channel the server ended at once is tried once more, as one that ends before the answer.
  if (auto sent = Send(init, until); !sent) {
    if (sent.error().Message() != kChannelClosed) return sent;
    return base::Fail(noSftp(kChannelClosed));
  }
  char head[5];
  if (auto got = Receive(head, until); !got) {
    if (got.error().Message() != kChannelClosed) return got;
    if (passwordExpired(until)) return base::Fail(kPasswordExpired);
    return base::Fail(noSftp(kChannelClosed));
  }
  const uint32_t len = getU32(head);
  if (len < 5 || len > kMaxReply || uint8_t(head[4]) != SSH_FXP_VERSION) {
    // Text in place of the version: the login shell that runs the subsystem wrote it. A shell
    // that refuses logins (nologin) says so and ends the channel; one that runs SFTP after its
    // text keeps it open.
    const std::string text = std::string(head, sizeof head) + channelText(*chan_, 0, std::min(until, Clock::now() + std::chrono::seconds(1)));
    bool ended = true;
    if (auto lock = s_->Acquire()) ended = chan_->remoteClosed || ssh_channel_is_eof(sftp_->channel);
    const bool refuses = ended || text.find("not available") != std::string::npos;
    return base::Fail(broken(base::Error(refuses ? kShellRefuses : kShellTalks)));
  }
  std::string body(len - 1, '\0');
  TRY(Receive(body, until));
  fields f(body);
  const uint32_t version = f.u32();
  while (f.ok() && !f.empty()) {
    const std::string_view name = f.str(), data = f.str();
    ext_.emplace(name, data);
  }
  if (!f.ok()) return base::Fail(Invalid());
  sftp_->server_version = sftp_->version = int(std::min<uint32_t>(version, LIBSFTP_VERSION));
  sftp_->client_version = LIBSFTP_VERSION;
  started_ = true;
  if (auto lock = s_->Acquire()) s_->SetUpDone(*lock, chan_);
  return base::Ok();
}

bool SftpClient::passwordExpired(Clock::time_point until) {
  // sshd runs a forced password change in place of whatever a session asks for, which ends at
  // once without a terminal. It says why on the error stream, which a subsystem's channel does
  // not carry, so a command's channel is asked for to read it.
  Session::Channel* c = nullptr;
  {
    auto lock = s_->Acquire();
    if (!lock) return false;
    c = s_->NewChannel(*lock);
    if (c == nullptr) return false;
  }
  const auto retire = [&] {
    auto lock = s_->AcquireForCleanup();
    s_->Retire(lock, c);
  };
  int rc = SSH_OK;
  c->state = Session::Channel::Opening;
  const base::Status waited = awaitCall(c->ch, [](ssh_channel ch) { return ssh_channel_open_session(ch); }, until, rc);
  if (waited) c->state = rc == SSH_OK ? Session::Channel::Open : Session::Channel::Refused;
  if (!waited || rc != SSH_OK ||
      !awaitCall(c->ch, [](ssh_channel ch) { return ssh_channel_request_exec(ch, "true"); }, until, rc) || rc != SSH_OK) {
    retire();
    return false;
  }
  const std::string text = channelText(*c, 1, until);
  retire();
  return text.find("password has expired") != std::string::npos;
}

std::string SftpClient::channelText(const Session::Channel& c, int stream, Clock::time_point until) {
  std::string text;
  char buf[4096];
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return text;
    int n = 0;
    while (text.size() < 64 * 1024 && (n = ssh_channel_read_nonblocking(c.ch, buf, sizeof buf, stream)) > 0) {
      text.append(buf, size_t(n));
    }
    if (n < 0 || c.remoteClosed || ssh_channel_is_eof(c.ch) || text.size() >= 64 * 1024) return text;
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    if (Clock::now() >= until || !s_->WaitInput(ticket, until)) return text;
  }
}

base::Status SftpClient::renew() {
  leave();
  ++channel_;
  broken_ = false;
  ext_.clear();
  readLimit_.reset();
  if (auto st = start(); !st) {
    (void)broken(st.error());
    return st;
  }
  return base::Ok();
}

base::Error SftpClient::broken(base::Error e) {
  broken_ = true;
  brokenErr_ = e;
  lastStatus_ = SSH_FX_CONNECTION_LOST;
  return e;
}

base::Error SftpClient::wireError(Session::Lock& lock) {
  // Our own Close shuts the socket down under a request, which libssh reports as the
  // server's doing.
  if (s_->Closed()) return s_->InFlightError();
  ssh_session s = lock.get();
  base::Error e = LastError(s, "SFTP 请求失败");
  // A connection found dead is closed, so that later operations say so at once.
  if (s_->NoteLost(lock)) return e;
  // libssh's "Remote channel is closed": the server ended the channel under the request (its
  // close may not have been handled yet when a write finds the channel closing).
  const bool ended = chan_->remoteClosed || ssh_channel_is_closed(sftp_->channel) ||
                     std::string_view(ssh_get_error(s)).find("Remote channel is closed") != std::string_view::npos;
  if (ended) return base::Error(started_ ? kSftpGone : kChannelClosed);
  return e;
}

base::Error SftpClient::timedOut() {
  // A server or network that let a request wait this long may still act on what was sent: the
  // whole connection goes, so that nothing more of this client's reaches the server, and the
  // next operation dials again instead of waiting out another deadline on it.
  s_->CloseTimedOut();
  return ErrTimedOut();
}

base::Error SftpClient::Invalid() { return broken(base::Error("SFTP 回复无效")); }

SftpClient::Clock::time_point SftpClient::Deadline() { return Clock::now() + CallLimit(); }

uint32_t SftpClient::NextId() { return sftp_ != nullptr ? ++sftp_->id_counter : 0; }

base::Status SftpClient::Send(std::string_view data, Clock::time_point until) {
  if (broken_ || sftp_ == nullptr) TRY(renew());
  size_t done = 0;
  bool flushing = false;  // bytes queued in libssh wait for the socket
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return base::Fail(broken(s_->InFlightError()));
    const int n = WriteStep(lock->get(), sftp_->channel, data.substr(done, std::min(data.size() - done, kWritePiece)), flushing);
    if (n == SSH_ERROR) return base::Fail(broken(wireError(*lock)));
    done += size_t(n);
    if (n > 0) continue;
    if (!flushing && done == data.size()) return base::Ok();
    // Waits outside the lock: for the socket to take what libssh holds, or for the window.
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    if (Clock::now() >= until) return base::Fail(broken(timedOut()));
    if (!(flushing ? s_->WaitWritable() : s_->WaitInput(ticket, until))) return base::Fail(broken(s_->InFlightError()));
  }
}

base::Result<size_t> SftpClient::ReceiveSome(std::span<char> buf, Clock::time_point until) {
  if (broken_ || sftp_ == nullptr) return base::Fail(brokenErr_);
  if (buf.empty()) return size_t(0);
  const uint32_t want = uint32_t(std::min<size_t>(buf.size(), kMaxReply));
  Clock::time_point spinUntil{};
  for (;;) {
    auto lock = s_->Acquire();
    if (!lock) return base::Fail(broken(s_->InFlightError()));
    // A read asking for more than libssh holds and the channel's window allows raises the window
    // to what is asked, so that a reader with room for it lets the server send that far ahead.
    // libssh reads the socket 4 KiB at a time: a call that took bytes off it without completing
    // a packet of the channel is made again at once, under the same lock, as the rest of the
    // packet is most likely there already; a bulk reply takes eight such calls per packet.
    int got = 0;
    bool moving = false;  // the last call took bytes off the socket
    for (int calls = 0; calls < kReadsPerLock; calls++) {
      const uint64_t before = lock->InputBytes();
      got = Nonblocking(lock->get(), [&] { return ssh_channel_read(sftp_->channel, buf.data(), want, 0); });
      moving = lock->InputBytes() != before;
      if (got != 0 || !moving) break;
    }
    if (got > 0) return size_t(got);
    if (got == SSH_EOF || (got == 0 && ssh_channel_is_eof(sftp_->channel))) {
      if (s_->NoteLost(*lock)) return base::Fail(broken(LastError(lock->get(), kServerDropped)));
      return base::Fail(broken(base::Error(started_ ? kSftpGone : kChannelClosed)));
    }
    if (got < 0) return base::Fail(broken(wireError(*lock)));
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    // A bulk reply comes in packets a few tens of microseconds apart on a near link: asking
    // again for that long before sleeping saves the sleep and the wake-up of most of them,
    // for the server's process too, which otherwise wakes this task for each packet.
    const Clock::time_point now = Clock::now();
    if (now >= until) return base::Fail(broken(timedOut()));
    if (moving) continue;  // the calls ran out while bytes kept coming
    if (spinUntil == Clock::time_point{}) spinUntil = now + kAskAgainFor;
    if (now < spinUntil) continue;
    if (!s_->WaitInput(ticket, until)) return base::Fail(broken(s_->InFlightError()));
  }
}

base::Status SftpClient::Receive(std::span<char> buf, Clock::time_point until) {
  if (broken_ || sftp_ == nullptr) return base::Fail(brokenErr_);
  while (!buf.empty()) {
    TRY_ASSIGN(const size_t got, ReceiveSome(buf, until));
    buf = buf.subspan(got);
  }
  return base::Ok();
}

base::Result<SftpClient::Reply> SftpClient::ReadReply(Clock::time_point until) {
  char head[9];
  TRY(Receive(head, until));
  const uint32_t len = getU32(head);
  if (len < 5 || len > kMaxReply) return base::Fail(Invalid());
  Reply r{uint8_t(head[4]), getU32(head + 5), std::string(len - 5, '\0')};
  TRY(Receive(r.body, until));
  return r;
}

base::Result<SftpClient::Reply> SftpClient::ReadReply(uint32_t id, Clock::time_point until) {
  TRY_ASSIGN(Reply r, ReadReply(until));
  if (r.id != id) return base::Fail(Invalid());
  return r;
}

base::Status SftpClient::StatusOf(const Reply& r, bool eofOk) {
  if (r.type != SSH_FXP_STATUS) return base::Fail(Invalid());
  fields f(r.body);
  const uint32_t code = f.u32();
  if (!f.ok()) return base::Fail(Invalid());
  if (code == SSH_FX_OK || (eofOk && code == SSH_FX_EOF)) return base::Ok();
  lastStatus_ = int(code);
  return base::Fail(StatusError(code, f.str()));
}

base::Error SftpClient::failureOf(const Reply& r) {
  base::Status st = StatusOf(r);
  return st ? Invalid() : st.error();
}

base::Result<SftpClient::Reply> SftpClient::call(uint8_t type, std::string_view args) {
  const Clock::time_point until = Deadline();
  if (broken_ || sftp_ == nullptr) TRY(renew());
  const uint32_t id = NextId();
  const Clock::time_point sent = Clock::now();
  TRY(Send(request(type, id, args), until));
  TRY_ASSIGN(Reply r, ReadReply(id, until));
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent);
  if (!roundTrip_ || took < *roundTrip_) roundTrip_ = took;
  return r;
}

base::Status SftpClient::callStatus(uint8_t type, std::string_view args) {
  TRY_ASSIGN(Reply r, call(type, args));
  return StatusOf(r);
}

base::Result<FileInfo> SftpClient::attrsCall(uint8_t type, const std::string& path) {
  TRY_ASSIGN(Reply r, call(type, stringArg(path)));
  return AttrsOf(r);
}

std::string SftpClient::StatRequest(uint32_t id, const std::string& path) {
  return request(SSH_FXP_STAT, id, stringArg(path));
}

base::Result<FileInfo> SftpClient::AttrsOf(const Reply& r) {
  if (r.type != SSH_FXP_ATTRS) return base::Fail(failureOf(r));
  fields f(r.body);
  sftp_attributes_struct a;
  if (!takeAttrs(f, a)) return base::Fail(Invalid());
  return InfoFrom(&a);
}

base::Result<std::string> SftpClient::handleCall(uint8_t type, std::string_view args) {
  TRY_ASSIGN(Reply r, call(type, args));
  return HandleOf(r);
}

base::Result<std::string> SftpClient::HandleOf(const Reply& r) {
  if (r.type != SSH_FXP_HANDLE) return base::Fail(failureOf(r));
  fields f(r.body);
  const std::string_view h = f.str();
  if (!f.ok()) return base::Fail(Invalid());
  return std::string(h);
}

std::string SftpClient::OpenRequest(uint32_t id, const std::string& path, int flags, mode_t mode) {
  std::string args = stringArg(path);
  putU32(args, openFlags(flags));
  return request(SSH_FXP_OPEN, id, args + modeAttrs(mode));
}

std::string SftpClient::WriteRequest(uint32_t id, std::string_view handle, uint64_t offset, std::string_view data) {
  std::string args = stringArg(handle);
  putU64(args, offset);
  putString(args, data);
  return request(SSH_FXP_WRITE, id, args);
}

std::string SftpClient::CloseRequest(uint32_t id, std::string_view handle) {
  return request(SSH_FXP_CLOSE, id, stringArg(handle));
}

std::string SftpClient::FstatRequest(uint32_t id, std::string_view handle) {
  return request(SSH_FXP_FSTAT, id, stringArg(handle));
}

std::string SftpClient::FchmodRequest(uint32_t id, std::string_view handle, mode_t mode) {
  std::string args = stringArg(handle);
  putU32(args, SSH_FILEXFER_ATTR_PERMISSIONS);
  putU32(args, uint32_t(mode & 07777));
  return request(SSH_FXP_FSETSTAT, id, args);
}

std::string SftpClient::RemoveRequest(uint32_t id, const std::string& path) {
  return request(SSH_FXP_REMOVE, id, stringArg(path));
}

std::string SftpClient::PosixRenameRequest(uint32_t id, const std::string& from, const std::string& to) {
  return request(SSH_FXP_EXTENDED, id, stringArg("posix-rename@openssh.com") + stringArg(from) + stringArg(to));
}

base::Status SftpClient::closeHandle(std::string_view handle) {
  // A handle of a channel left behind went with it.
  if (broken_) return base::Fail(brokenErr_);
  return callStatus(SSH_FXP_CLOSE, stringArg(handle));
}

base::Result<std::vector<FileInfo>> SftpClient::ReadDir(const std::string& path) {
  TRY_ASSIGN(const std::string dir, handleCall(SSH_FXP_OPENDIR, stringArg(path)));
  std::vector<FileInfo> out;
  base::Status st = [&]() -> base::Status {
    for (;;) {
      TRY_ASSIGN(Reply r, call(SSH_FXP_READDIR, stringArg(dir)));
      if (r.type == SSH_FXP_STATUS) return StatusOf(r, true);  // the end of the listing
      if (r.type != SSH_FXP_NAME) return base::Fail(Invalid());
      fields f(r.body);
      for (uint32_t n = f.u32(); f.ok() && n > 0; --n) {
        const std::string_view name = f.str();
        (void)f.str();  // the long form, as ls prints it
        sftp_attributes_struct a;
        if (!takeAttrs(f, a)) break;
        FileInfo info = InfoFrom(&a);
        info.Name = std::string(name);
        if (info.Name != "." && info.Name != "..") out.push_back(std::move(info));
      }
      if (!f.ok()) return base::Fail(Invalid());
    }
  }();
  base::Status closed = closeHandle(dir);
  if (!st) return base::Fail(st.error());
  if (!closed) return base::Fail(closed.error());
  return out;
}

base::Result<FileInfo> SftpClient::Stat(const std::string& path) { return attrsCall(SSH_FXP_STAT, path); }

base::Result<FileInfo> SftpClient::Lstat(const std::string& path) { return attrsCall(SSH_FXP_LSTAT, path); }

base::Status SftpClient::Mkdir(const std::string& path) {
  return callStatus(SSH_FXP_MKDIR, stringArg(path) + modeAttrs(kNewFolderMode));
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
  return callStatus(SSH_FXP_RENAME, stringArg(from) + stringArg(to));
}

bool SftpClient::HasPosixRename() {
  auto it = ext_.find("posix-rename@openssh.com");
  return it != ext_.end() && it->second == "1";
}

base::Result<uint32_t> SftpClient::ReadChunk() {
  const TransferTuning& t = Tuning();
  if (!readLimit_ && t.askReadLimit && ext_.contains("limits@openssh.com")) {
    TRY_ASSIGN(Reply r, call(SSH_FXP_EXTENDED, stringArg("limits@openssh.com")));
    uint64_t read = 0;  // a server refusing the request states nothing
    if (r.type != SSH_FXP_STATUS) {
      if (r.type != SSH_FXP_EXTENDED_REPLY) return base::Fail(Invalid());
      fields f(r.body);
      (void)f.u64();  // the longest packet
      read = f.u64();
      if (!f.ok()) return base::Fail(Invalid());
    }
    readLimit_ = read;
  }
  const uint64_t limit = readLimit_.value_or(0) > 0 ? *readLimit_ : t.readChunkUnstated;
  return uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(t.readChunk, limit)));
}

base::Status SftpClient::PosixRename(const std::string& from, const std::string& to) {
  return callStatus(SSH_FXP_EXTENDED, stringArg("posix-rename@openssh.com") + stringArg(from) + stringArg(to));
}

base::Result<std::string> SftpClient::Readlink(const std::string& path) { return nameCall(SSH_FXP_READLINK, path); }

base::Result<std::string> SftpClient::Realpath(const std::string& path) { return nameCall(SSH_FXP_REALPATH, path); }

base::Result<std::string> SftpClient::nameCall(uint8_t type, const std::string& path) {
  TRY_ASSIGN(Reply r, call(type, stringArg(path)));
  if (r.type != SSH_FXP_NAME) return base::Fail(failureOf(r));
  fields f(r.body);
  const uint32_t count = f.u32();
  const std::string_view name = f.str();
  if (!f.ok() || count < 1) return base::Fail(Invalid());
  return std::string(name);
}

base::Status SftpClient::Chmod(const std::string& path, mode_t mode) {
  return callStatus(SSH_FXP_SETSTAT, stringArg(path) + modeAttrs(mode));
}

base::Status SftpClient::Unlink(const std::string& path) { return callStatus(SSH_FXP_REMOVE, stringArg(path)); }

base::Status SftpClient::Rmdir(const std::string& path) { return callStatus(SSH_FXP_RMDIR, stringArg(path)); }

base::Result<RemoteFile> SftpClient::Open(const std::string& path, int flags, mode_t mode) {
  std::string args = stringArg(path);
  putU32(args, openFlags(flags));
  args += modeAttrs(mode);
  TRY_ASSIGN(const std::string h, handleCall(SSH_FXP_OPEN, args));
  auto* f = static_cast<sftp_file>(std::calloc(1, sizeof(sftp_file_struct)));
  if (f == nullptr) throw std::bad_alloc();
  f->sftp = sftp_;
  f->name = strdup(path.c_str());
  f->handle = ssh_string_new(h.size());
  if (f->name == nullptr || f->handle == nullptr) throw std::bad_alloc();
  ssh_string_fill(f->handle, h.data(), h.size());
  return RemoteFile(this, f, channel_);
}

std::string_view RemoteFile::handle() const { return {ssh_string_get_char(f_->handle), ssh_string_len(f_->handle)}; }

base::Status RemoteFile::usable() const {
  if (f_ == nullptr) return base::Fail("文件已关闭");
  if (c_->broken_ || channel_ != c_->channel_) return base::Fail(c_->brokenErr_);
  return base::Ok();
}

void RemoteFile::drop() {
  if (f_ == nullptr) return;
  ssh_string_free(f_->handle);
  std::free(f_->name);
  std::free(std::exchange(f_, nullptr));
}

RemoteFile::~RemoteFile() {
  if (f_ == nullptr) return;
  if (usable()) (void)c_->closeHandle(handle());
  drop();
}

base::Status RemoteFile::Close() {
  if (f_ == nullptr) return base::Ok();
  base::Status st = usable();
  if (st) st = c_->closeHandle(handle());
  drop();
  return st;
}

base::Result<size_t> RemoteFile::Read(std::span<char> buf) {
  TRY(usable());
  std::string args = stringArg(handle());
  putU64(args, f_->offset);
  putU32(args, uint32_t(std::min<size_t>(buf.size(), kMaxReply / 2)));
  TRY_ASSIGN(SftpClient::Reply r, c_->call(SSH_FXP_READ, args));
  if (r.type == SSH_FXP_STATUS) {
    TRY(c_->StatusOf(r, true));
    return size_t(0);  // the end of the file
  }
  fields f(r.body);
  const std::string_view data = f.str();
  if (r.type != SSH_FXP_DATA || !f.ok() || data.size() > buf.size()) return base::Fail(c_->Invalid());
  std::copy(data.begin(), data.end(), buf.begin());
  f_->offset += data.size();
  return data.size();
}

base::Status RemoteFile::Sync() {
  TRY(usable());
  if (!c_->ext_.contains("fsync@openssh.com")) return base::Ok();
  return c_->callStatus(SSH_FXP_EXTENDED, stringArg("fsync@openssh.com") + stringArg(handle()));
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
  TRY(usable());
  const size_t chunk = std::max<size_t>(1, Tuning().writeChunk);
  const size_t depth = WriteDepth(c_->RoundTrip(), chunk);
  // The buffer starts at the reported size, and one byte to see the end in the same read.
  size_t room = sizeHint >= 0 ? std::min(chunk, size_t(sizeHint) + 1) : chunk;
  const std::string handle(this->handle());

  // Each request is built in this one buffer, its data read into it behind the head: length,
  // type, id, handle, offset, data length.
  const size_t idAt = 5, offsetAt = idAt + 4 + 4 + handle.size(), headLen = offsetAt + 8 + 4;
  std::string packet;
  putU32(packet, 0);
  packet.push_back(char(SSH_FXP_WRITE));
  putU32(packet, 0);
  putString(packet, handle);
  packet.resize(headLen + room);
  const auto setU32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) packet[at + size_t(i)] = char(v >> (24 - 8 * i));
  };

  struct pending {
    uint32_t id;
    uint64_t off;
    size_t len;
    bool answered = false;
  };
  std::deque<pending> q;                   // writes unconfirmed or not yet reported, in file order
  std::map<uint64_t, std::pair<int, base::Error>> refusals;  // the server's, by offset
  base::Status stop = base::Ok();          // the source's or acked's error
  uint64_t next = f_->offset;
  bool end = false;
  std::optional<uint32_t> closeId;
  bool closeDue = false;
  base::Status closed = base::Ok();
  // Any failure closes the file when asked to; a failure of the wire left the channel, and the
  // file with it.
  const auto fail = [&](base::Error e) -> base::Status {
    if (close) (void)Close();
    return base::Fail(std::move(e));
  };

  for (;;) {
    const bool going = stop && refusals.empty();
    while (going && !end && q.size() < depth) {
      auto n = source(std::span<char>(packet.data() + headLen, room));
      if (n && *n == room && room < chunk) {
        // The source holds more than it reported (a /proc file says 0): the request is filled
        // up, and so are all after it.
        packet.resize(headLen + chunk);
        auto more = source(std::span<char>(packet.data() + headLen + room, chunk - room));
        room = chunk;
        if (more) {
          *n += *more;
        } else {
          n = base::Fail(more.error());
        }
      }
      if (!n) {
        stop = base::Fail(n.error());
        break;
      }
      if (*n == 0) {
        end = true;
        break;
      }
      const uint32_t id = c_->NextId();
      setU32(0, uint32_t(headLen - 4 + *n));
      setU32(idAt, id);
      setU32(offsetAt, uint32_t(next >> 32));
      setU32(offsetAt + 4, uint32_t(next));
      setU32(offsetAt + 8, uint32_t(*n));
      if (auto st = c_->Send(std::string_view(packet.data(), headLen + *n), SftpClient::Deadline()); !st) {
        return fail(st.error());
      }
      q.push_back({id, next, *n});
      next += *n;
    }
    if (close && end && !closeId && stop && refusals.empty()) {
      closeId = c_->NextId();
      base::Status sent = c_->Send(request(SSH_FXP_CLOSE, *closeId, stringArg(handle)), SftpClient::Deadline());
      // The close may be out: the handle is the server's no more.
      drop();
      if (!sent) return sent;
      closeDue = true;
    }
    const bool due = closeDue || std::any_of(q.begin(), q.end(), [](const pending& w) { return !w.answered; });
    if (!due) break;
    // Each reply must come within a call's time limit of the wait for it.
    auto r = c_->ReadReply(SftpClient::Deadline());
    if (!r) return fail(r.error());
    if (r->type != SSH_FXP_STATUS) return fail(c_->Invalid());
    if (closeDue && r->id == *closeId) {
      closeDue = false;
      closed = c_->StatusOf(*r);
    } else {
      auto it = std::find_if(q.begin(), q.end(), [&](const pending& w) { return w.id == r->id && !w.answered; });
      if (it == q.end()) return fail(c_->Invalid());
      it->answered = true;
      if (auto st = c_->StatusOf(*r); !st) refusals.emplace(it->off, std::pair(c_->LastStatus(), st.error()));
    }
    // What the server confirmed is reported in file order, until something went wrong; the
    // replies still due are read all the same.
    while (!q.empty() && q.front().answered && stop && refusals.empty()) {
      const size_t n = q.front().len;
      q.pop_front();
      if (acked) stop = acked(n);
    }
    if (!stop || !refusals.empty()) std::erase_if(q, [](const pending& w) { return w.answered; });
  }
  if (!refusals.empty()) {
    auto& [code, e] = refusals.begin()->second;
    c_->lastStatus_ = code;
    return fail(std::move(e));
  }
  if (!stop) return fail(stop.error());
  if (f_ != nullptr) f_->offset = next;
  return closed;
}

namespace {

// The replies to the read requests Pipeline writes on the channel itself, read from the channel
// rather than through libssh's SFTP calls, which copy each reply three more times in pieces of
// 4 KiB. They are read in large pieces into a buffer of their own, and each reply's data is
// handed on from there. Each read asks for all the room the buffer has, and that is what opens
// the channel's window as far as the requests in flight reach: by itself libssh holds it near
// 1.2 MB, refilled only once half of it was used, so that the server stopped about every 600 KB
// to wait for the reader, with less in flight than the requests asked for. Replies may come in
// any order; one that comes before its turn is kept until then.
class readReplies {
 public:
  struct request {
    uint32_t id;
    uint64_t off;
    uint32_t len;
  };

  // `room`: the buffer's size, at least one reply of `chunk` bytes. With `reclaim`, the bytes
  // take hands out stay as they are until reclaim was called: it is called before their room
  // is used again and when the reader ends, and returns once nobody holds them.
  readReplies(SftpClient& c, uint32_t chunk, size_t room, const std::function<void()>& reclaim)
      : c_(c), size_(std::max({room, size_t(chunk) + kReplyHead, size_t(kMaxStatusReply) + 9})), in_(std::make_unique_for_overwrite<char[]>(size_)),
        reclaim_(reclaim) {}
  ~readReplies() { release(); }
  readReplies(const readReplies&) = delete;
  readReplies& operator=(const readReplies&) = delete;

  // Whether the channel may hold a reply cut short: a failed read or a reply that made no sense.
  // No reply is read after that.
  bool broken() const { return broken_; }

  // Reads replies until that of `r` is there: its bytes (none at the end of the file), valid
  // until the next call, or the server's error. `inFlight` holds every request still unanswered.
  // Each reply must come within a call's time limit of the wait for it.
  base::Result<std::span<const char>> take(const request& r, const std::deque<request>& inFlight, int& status) {
    until_ = SftpClient::Deadline();
    if (auto it = ahead_.find(r.id); it != ahead_.end()) {
      release();  // the reply taken before may be this one's room
      taken_ = std::move(it->second);
      ahead_.erase(it);
      if (!taken_.err) return base::Fail(taken_.err.error());
      lent_ = true;
      return std::span<const char>(taken_.data);
    }
    for (;;) {
      TRY_ASSIGN(const head h, readHead());
      if (h.id == r.id) {
        auto data = readBody(h, r.len, status);
        if (data && !data->empty()) lent_ = true;
        return data;
      }
      const auto other = std::find_if(inFlight.begin(), inFlight.end(), [&](const request& q) { return q.id == h.id; });
      if (other == inFlight.end() || ahead_.contains(h.id)) return base::Fail(invalid());
      kept k;
      auto data = readBody(h, other->len, status);
      if (broken_) return base::Fail(data.error());
      if (data) {
        k.data.assign(data->begin(), data->end());
      } else {
        k.err = base::Fail(data.error());
      }
      ahead_.emplace(h.id, std::move(k));
    }
  }

  // Reads and drops the replies still due for these requests, so that nothing of them stays
  // queued on the channel; nothing once the channel is broken.
  void drain(const std::deque<request>& inFlight) {
    size_t due = 0;
    for (const request& r : inFlight) due += ahead_.contains(r.id) ? 0 : 1;
    for (; due > 0 && !broken_; due--) {
      until_ = SftpClient::Deadline();
      auto h = readHead();
      if (!h) return;
      (void)skip(h->rest);
    }
    ahead_.clear();
  }

 private:
  // The length, type and id that start a reply, and a data reply's length.
  static constexpr size_t kReplyHead = 13;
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
    return c_.Invalid();
  }

  // Tells the sink that keeps what it is handed to let go of it, when it was handed anything
  // since it last let go.
  void release() {
    if (reclaim_ && lent_) reclaim_();
    lent_ = false;
  }

  // Makes the next `n` bytes (at most the buffer's size) available from `at_`, reading what
  // the channel has; a failure leaves the channel. What is left of the bytes read is moved to
  // the front once the back half is reached, or when the rest of a reply would not fit behind
  // it, so that each read asks for about half the buffer or more. Without a sink that keeps
  // its bytes, a buffer read to its last byte starts again at the front at no cost; with one,
  // that waits until the back half is reached, so that the sink is asked to let go only once
  // per half.
  base::Status want(size_t n) {
    while (end_ - at_ < n) {
      if ((at_ == end_ && !reclaim_) || at_ >= size_ / 2 || size_ - at_ < n) {
        release();
        std::memmove(in_.get(), in_.get() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
      }
      auto got = c_.ReceiveSome(std::span<char>(in_.get() + end_, size_ - end_), until_);
      if (!got) {
        broken_ = true;
        return base::Fail(got.error());
      }
      end_ += *got;
    }
    return base::Ok();
  }
  // The next `n` bytes, taken; at most the buffer's size.
  base::Result<std::span<const char>> next(size_t n) {
    TRY(want(n));
    const std::span<const char> bytes(in_.get() + at_, n);
    at_ += n;
    return bytes;
  }

  base::Result<head> readHead() {
    TRY_ASSIGN(const auto b, next(9));
    const uint32_t len = getU32(b.data());
    if (len < 5) return base::Fail(invalid());
    return head{uint8_t(b[4]), getU32(b.data() + 5), len - 5};
  }

  base::Status skip(uint32_t n) {
    while (n > 0) {
      const size_t k = std::min<size_t>(n, size_);
      TRY(next(k));
      n -= uint32_t(k);
    }
    return base::Ok();
  }

  // The body of a reply to a read of `len` bytes: its data, or a status.
  base::Result<std::span<const char>> readBody(const head& h, uint32_t len, int& status) {
    if (h.type == SSH_FXP_DATA) {
      if (h.rest < 4) return base::Fail(invalid());
      TRY_ASSIGN(const auto b, next(4));
      const uint32_t n = getU32(b.data());
      if (n > len || n != h.rest - 4) return base::Fail(invalid());
      return next(n);
    }
    if (h.type != SSH_FXP_STATUS || h.rest < 4 || h.rest > kMaxStatusReply) return base::Fail(invalid());
    TRY_ASSIGN(const auto reply, next(h.rest));
    const uint32_t code = getU32(reply.data());
    if (code == SSH_FX_EOF) return std::span<const char>();
    status = int(code);
    std::string_view message;
    if (h.rest >= 8) {
      const uint32_t mlen = getU32(reply.data() + 4);
      if (mlen <= h.rest - 8) message = std::string_view(reply.data() + 8, mlen);
    }
    return base::Fail(StatusError(code, message));
  }

  SftpClient& c_;
  SftpClient::Clock::time_point until_;
  const size_t size_;
  std::unique_ptr<char[]> in_;
  size_t at_ = 0, end_ = 0;  // the bytes read and not yet taken
  std::map<uint32_t, kept> ahead_;
  kept taken_;  // the reply last taken from ahead_
  bool broken_ = false;
  const std::function<void()>& reclaim_;
  bool lent_ = false;  // bytes were handed out since the sink last let go
};

}  // namespace

base::Status RemoteFile::Pipeline(int64_t sizeHint, const std::function<base::Status(std::span<const char>)>& sink) {
  return Pipeline(sizeHint, sink, nullptr);
}

base::Status RemoteFile::Pipeline(int64_t sizeHint, const std::function<base::Status(std::span<const char>)>& sink,
                                  const std::function<void()>& reclaim) {
  using request = readReplies::request;
  TRY(usable());
  // A file that one unstated request covers needs no look-up of the server's limits.
  const bool small = sizeHint >= 0 && uint64_t(sizeHint) < Tuning().readChunkUnstated;
  uint32_t chunk = std::max<uint32_t>(1, std::min(Tuning().readChunk, Tuning().readChunkUnstated));
  if (!small) {
    TRY_ASSIGN(chunk, c_->ReadChunk());
  }
  const size_t depth = std::max<size_t>(1, Tuning().readDepth);
  // The buffer holds the bytes of every request in flight twice over: half of it is what each
  // read asks for at least, and so the window the server may fill ahead of the reader.
  uint64_t inFlight = uint64_t(depth) * chunk;
  if (sizeHint >= 0) inFlight = std::min<uint64_t>(inFlight, uint64_t(sizeHint) + chunk);
  readReplies replies(*c_, chunk, size_t(2 * inFlight), reclaim);
  std::deque<request> q;  // requests in flight, in file order
  const std::string handle(this->handle());
  uint64_t next = f_->offset;
  // Requests go out up to the listed size, the last one cut to end there, followed at once by
  // one request past it that finds the end in the same round trip (or, for a file that grew,
  // returns data and lifts the limit). A small file thus costs one round trip for its bytes.
  uint64_t limit = sizeHint >= 0 ? uint64_t(sizeHint) : std::numeric_limits<uint64_t>::max();
  bool probed = false;  // the request past the limit is out
  bool eof = false;

  // Writes read requests on the channel, all in one write; `front` puts them first in file order.
  const auto ask = [&](const std::vector<std::pair<uint64_t, uint32_t>>& ranges, bool front) {
    std::string packets;
    for (const auto& [off, len] : ranges) {
      const uint32_t id = c_->NextId();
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
    return c_->Send(packets, SftpClient::Deadline());
  };
  // An error once the replies still due were taken off the channel (when it is still whole).
  const auto stop = [&](base::Error e) -> base::Status {
    replies.drain(q);
    return base::Fail(std::move(e));
  };

  // Requests go out a quarter of the window at a time, in one write: each write to the
  // connection costs a system call and the server's wake-up.
  const size_t refill = std::max<size_t>(1, depth / 4);
  for (;;) {
    std::vector<std::pair<uint64_t, uint32_t>> ranges;
    const bool room = q.empty() || q.size() + refill <= depth;
    for (size_t inFlight = q.size(); room && !eof && inFlight < depth && (next < limit || !probed); inFlight++) {
      const uint32_t len = next < limit ? uint32_t(std::min<uint64_t>(chunk, limit - next)) : chunk;
      if (next >= limit) probed = true;
      ranges.emplace_back(next, len);
      next += len;
    }
    // A write cut short leaves the channel unusable: nothing is drained from it.
    if (!ranges.empty()) TRY(ask(ranges, false));
    if (q.empty()) break;
    const request r = q.front();
    int status = 0;
    base::Result<std::span<const char>> got = replies.take(r, q, status);
    if (status != 0) c_->lastStatus_ = status;
    q.pop_front();
    if (!got) return replies.broken() ? base::Fail(got.error()) : stop(got.error());
    const size_t n = got->size();
    if (n == 0) {
      eof = true;
      replies.drain(q);
      break;
    }
    if (r.off + uint64_t(n) > limit) {
      limit = std::numeric_limits<uint64_t>::max();  // the file grew: read on at full depth
      probed = false;
    }
    if (auto st = sink(*got); !st) return stop(st.error());
    if (uint32_t(n) < r.len) {
      // A short reply before the end: the rest of its range is asked for at once and comes
      // first, so the sink still sees file order.
      TRY(ask({{r.off + n, r.len - uint32_t(n)}}, true));
    }
  }
  return base::Ok();
}

}  // namespace korvel::sshsess::detail
