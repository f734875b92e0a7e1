// detail::SftpClient: one SFTP channel on a shared session, used by one task.
//
// Requests are written and their replies read on the channel here, one locked libssh call at a
// time: a task waiting for the server holds no lock, so other tasks (other SFTP clients, a
// shell) go on using the connection meanwhile. A request whose reply does not come within
// CallLimit() fails with "请求超时" and ends the whole connection: a server that stalled may
// still act on what was sent, so nothing more goes to it, and the next operation dials again
// rather than wait out another deadline on a silent network. Closing the connection under a running operation makes it fail at once.
// A sound channel is ended with its EOF and left only once the server closed it too (within a
// request's time limit), so that the connection's next channel never meets it half closed; a
// broken one is left at once and never outlives its operation.
//
//   TRY_ASSIGN(auto sftp, detail::SftpClient::Open(session));
//   TRY_ASSIGN(auto entries, sftp->ReadDir("."));
//   TRY_ASSIGN(auto f, sftp->Open("a.txt", O_RDONLY, 0));
//   TRY_ASSIGN(size_t n, f.Read(buf));
//
// Loops that keep many requests in flight write them with Send and read the replies with
// ReadReply (or Receive for raw bytes), each under a deadline from Deadline():
//   const uint32_t id = sftp->NextId();
//   TRY(sftp->Send(packets, detail::SftpClient::Deadline()));
//   TRY_ASSIGN(auto reply, sftp->ReadReply(id, detail::SftpClient::Deadline()));
//   TRY(sftp->StatusOf(reply));
#pragma once

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <libssh/sftp.h>

#include "base/error.h"
#include "sshsess/conn.h"
#include "sshsess/session.h"

namespace korvel::sshsess::detail {

class SftpClient;

// Transfer sizes, chosen by measurement on loopback (see bench/sshsess); adjustable for it.
struct TransferTuning {
  // Bytes per pipelined read request, held to the read length the server states
  // (limits@openssh.com); a server that states none is asked for at most readChunkUnstated.
  uint32_t readChunk = 255 * 1024;
  uint32_t readChunkUnstated = 64 * 1024;
  bool askReadLimit = true;         // off: every server is taken to state none
  // Read requests in flight, 4 MiB at 255 KiB each; the channel's window is opened as far
  // (Pipeline). With that window, 128 MiB downloads at load 11-13 came at about the same rate
  // from 32 KiB x 64 to 255 KiB x 32 (medians 490-550 MB/s, single runs 410-650): the server's
  // process for the connection, which encrypts every byte, is as busy as the reader then.
  size_t readDepth = 16;
  size_t writeChunk = 255 * 1024;   // bytes per write request
  // Write requests in flight at most: 4 MiB, twice the window OpenSSH's server gives a channel.
  size_t writeDepth = 16;
  // Bytes of write requests in flight on a near link (WriteDepth). On loopback, 128 MiB uploads
  // came at 1.6-2x the rate with 1 MiB in flight than with 4 MiB (255 KiB x 4, 128 KiB x 8 and
  // 64 KiB x 16 alike; 2 MiB halfway): OpenSSH's server process for the connection, the slower
  // end, took 150-270 ms of CPU per 128 MiB with 1 MiB in flight and 340-510 ms with the window
  // kept full.
  size_t writeAheadNear = 1 << 20;
};
TransferTuning& Tuning();

// The write requests Stream keeps in flight, of `chunk` bytes each: as many whole ones as fit in
// what a link of 1 GB/s holds over the channel's quickest round trip (`roundTrip`), or in
// writeAheadNear when that is more; at least one, at most writeDepth, and writeDepth when no
// round trip was measured. A far link thus gets the whole depth, a near one what keeps it busy.
size_t WriteDepth(std::optional<std::chrono::nanoseconds> roundTrip, size_t chunk);

// The permission bits sent with every creation, so that a server that takes them as they come
// (no umask of its own) never makes what this program creates writable for group and others:
// a new folder 0755; a new text file, or a file the editor makes, 0644; an uploaded file the
// local file's bits without write for group and others (NewFileModeFrom).
inline constexpr mode_t kNewFolderMode = 0755;
inline constexpr mode_t kNewFileMode = 0644;
inline constexpr mode_t NewFileModeFrom(mode_t local) { return local & 0755; }

// How long a request may wait for its reply (30 seconds); tests shorten it.
std::chrono::milliseconds& CallLimit();
// "请求超时": a request whose reply did not come within CallLimit().
base::Error ErrTimedOut();

// The error of a refusal with SFTP status `code` (SSH_FX_…): a text of our own for each code
// ("文件不存在", "没有权限", "操作失败", …), followed by ": " and the server's message where that
// says more than the code's usual words; "服务器返回错误（状态 N）" for a code no version names.
// A full disk is "服务器磁盘空间不足" alone, whether the server sent its code or the generic
// failure with words for it.
base::Error StatusError(uint32_t code, std::string_view message);

// An open remote file; closed by its destructor when Close was not called.
class RemoteFile {
 public:
  RemoteFile(RemoteFile&& o) noexcept : c_(o.c_), f_(std::exchange(o.f_, nullptr)), channel_(o.channel_) {}
  RemoteFile& operator=(RemoteFile&&) = delete;
  ~RemoteFile();

  // Where the bytes of a streamed write come from: fills the start of the buffer with the next
  // bytes and tells how many, 0 at their end.
  using Source = std::function<base::Result<size_t>(std::span<char>)>;
  // Told of the bytes of each write the server confirmed, in file order; an error stops the
  // write and is returned.
  using Acked = std::function<base::Status(size_t)>;

  // Reads at most buf.size() bytes at the current offset; 0 at the end of the file.
  [[nodiscard]] base::Result<size_t> Read(std::span<char> buf);
  // Writes all bytes at the current offset (Stream with the bytes as its source).
  [[nodiscard]] base::Status Write(std::span<const char> data);
  // Writes what `source` gives at the current offset with write requests in flight (as many
  // as WriteDepth gives for the client's round trip), each of at most writeChunk bytes (the
  // first of at most `sizeHint` + 1 when that is not -1, so that a small source costs a small
  // buffer; a source that fills it gets full requests).
  // The requests go out with Send and their status replies are read with ReadReply, each reply
  // within CallLimit() of the wait for it, with no other request of this client outstanding.
  // It stops at the first error: the source's, `acked`'s, the wire's, or the server's refusal
  // of a write, in which case the error is that of the earliest refused offset, once every
  // reply still due was read. With `close` the file is closed too, the close sent right after
  // the last write, so that a small file's only write and its close cost one round trip; the
  // file is closed after that whatever the result, and a failed write wins over the close.
  // Not for a file to be synced before its close.
  [[nodiscard]] base::Status Stream(int64_t sizeHint, const Source& source, const Acked& acked, bool close);
  // Reads the whole rest of the file with many requests in flight, handing each chunk in file
  // order to `sink`; a sink error ends the copy and is returned. `sizeHint` is the listed size
  // (-1 when unknown): requests beyond it go out one at a time. The requests are written and
  // their replies read with Receive, with no other request of this client outstanding.
  [[nodiscard]] base::Status Pipeline(int64_t sizeHint, const std::function<base::Status(std::span<const char>)>& sink);
  // The same for a sink that keeps the chunks it is handed (to write them on another task)
  // instead of copying them: each chunk stays valid until Pipeline calls `reclaim`, which it
  // does before it reuses the chunk's room and before it returns, whatever the result;
  // `reclaim` returns once the sink holds none of them any more.
  [[nodiscard]] base::Status Pipeline(int64_t sizeHint, const std::function<base::Status(std::span<const char>)>& sink,
                                      const std::function<void()>& reclaim);
  [[nodiscard]] base::Status Close();
  // Asks the server to put the file's data on disk (fsync@openssh.com); nothing where the
  // server lacks the extension.
  [[nodiscard]] base::Status Sync();
  // The server's handle of the file, for requests this class has no call for.
  std::string_view Handle() const { return handle(); }

 private:
  friend class SftpClient;
  RemoteFile(SftpClient* c, sftp_file f, uint64_t channel) : c_(c), f_(f), channel_(channel) {}
  // A source handing out `rest`, which it consumes.
  static Source fromMemory(std::span<const char>& rest);
  // "请求超时" when the file's channel was left after a time-out, so its handle is gone.
  [[nodiscard]] base::Status usable() const;
  // The handle as the requests carry it.
  std::string_view handle() const;
  // Frees the record of the file without telling the server.
  void drop();
  SftpClient* c_;
  sftp_file f_;        // the handle and offset; allocated here, not by libssh
  uint64_t channel_;   // the client's channel it was opened on
};

class SftpClient {
 public:
  // Opens an SFTP channel on the session: "连接已关闭" on a missing or closed connection, or
  // the channel's error.
  [[nodiscard]] static base::Result<std::unique_ptr<SftpClient>> Open(const std::shared_ptr<Session>& s);
  ~SftpClient();

  [[nodiscard]] base::Result<std::vector<FileInfo>> ReadDir(const std::string& path);
  [[nodiscard]] base::Result<FileInfo> Stat(const std::string& path);   // follows links
  [[nodiscard]] base::Result<FileInfo> Lstat(const std::string& path);  // does not
  [[nodiscard]] base::Status Mkdir(const std::string& path);
  // Creates the folder and any missing parents; an existing folder is no error.
  [[nodiscard]] base::Status MkdirAll(const std::string& path);
  [[nodiscard]] base::Status Rename(const std::string& from, const std::string& to);
  // Whether the server offers posix-rename@openssh.com, which replaces an existing target.
  bool HasPosixRename();
  // The bytes a pipelined read request asks for: readChunk, held to the most the server says
  // it answers a read with (limits@openssh.com, asked once per channel), or readChunkUnstated
  // when it says nothing.
  [[nodiscard]] base::Result<uint32_t> ReadChunk();
  // Renames over an existing target in one step (posix-rename@openssh.com); the plain rename
  // is refused by OpenSSH onto an existing name.
  [[nodiscard]] base::Status PosixRename(const std::string& from, const std::string& to);
  // A link's target as it stands in the link.
  [[nodiscard]] base::Result<std::string> Readlink(const std::string& path);
  // The absolute path with every link resolved (the target must exist).
  [[nodiscard]] base::Result<std::string> Realpath(const std::string& path);
  [[nodiscard]] base::Status Chmod(const std::string& path, mode_t mode);
  [[nodiscard]] base::Status Unlink(const std::string& path);
  [[nodiscard]] base::Status Rmdir(const std::string& path);
  [[nodiscard]] base::Result<RemoteFile> Open(const std::string& path, int flags, mode_t mode);

  // Whether the channel broke (a time-out, a cut, a reply out of protocol): nothing more of
  // the operation under way is asked of it.
  bool Broken() const { return broken_; }
  const std::shared_ptr<Session>& session() const { return s_; }
  // Whether the server offers the named extension ("copy-data@openssh.com", …).
  bool Offers(const std::string& name) const { return ext_.contains(name); }

  // The status code of the last failed request (SSH_FX_…), valid right after a failure.
  int LastStatus() const { return lastStatus_; }
  // The quickest round trip of a single request on this client so far; none before the first.
  std::optional<std::chrono::nanoseconds> RoundTrip() const { return roundTrip_; }

  // The wire. A reply's deadline: now and CallLimit().
  using Clock = std::chrono::steady_clock;
  static Clock::time_point Deadline();
  // The id of the next request; requests made with it go out with Send.
  uint32_t NextId();
  // Writes whole request packets (length first), opening a new channel first when the last
  // one was left. Waits for the channel's window and the socket outside the session lock.
  [[nodiscard]] base::Status Send(std::string_view packets, Clock::time_point until);
  // Reads exactly buf.size() bytes of replies, waiting outside the session lock; nothing by
  // `until` fails with ErrTimedOut. Any failure leaves the channel: it may hold part of a reply.
  [[nodiscard]] base::Status Receive(std::span<char> buf, Clock::time_point until);
  // Reads what the channel has of replies, at least one byte and at most buf.size(), with the
  // same waits and failures as Receive. Asking for more than the channel's window lets the
  // server send that much ahead (libssh raises the window to the size asked for).
  [[nodiscard]] base::Result<size_t> ReceiveSome(std::span<char> buf, Clock::time_point until);
  struct Reply {
    uint8_t type = 0;
    uint32_t id = 0;   // of the request it answers
    std::string body;  // after the id
  };
  // Reads the next reply, whichever request it answers (a server may answer out of order).
  [[nodiscard]] base::Result<Reply> ReadReply(Clock::time_point until);
  // Reads the next reply, which must answer request `id`.
  [[nodiscard]] base::Result<Reply> ReadReply(uint32_t id, Clock::time_point until);
  // A status reply as a result: nothing for SSH_FX_OK (and SSH_FX_EOF with `eofOk`), else the
  // server's error (StatusError), its code kept for LastStatus(); Invalid() for a reply
  // that is no status.
  base::Status StatusOf(const Reply& r, bool eofOk = false);
  // The error of a reply that breaks the protocol; the channel is left.
  base::Error Invalid();
  // The handle an open's reply carries; for any other reply the server's refusal, or Invalid().
  [[nodiscard]] base::Result<std::string> HandleOf(const Reply& r);
  // Request packets for loops that keep several requests in flight.
  static std::string OpenRequest(uint32_t id, const std::string& path, int flags, mode_t mode);
  static std::string WriteRequest(uint32_t id, std::string_view handle, uint64_t offset, std::string_view data);
  static std::string CloseRequest(uint32_t id, std::string_view handle);
  static std::string RemoveRequest(uint32_t id, const std::string& path);
  static std::string FstatRequest(uint32_t id, std::string_view handle);
  // Sets an open file's permission bits, whatever the server's umask made of them at its open.
  static std::string FchmodRequest(uint32_t id, std::string_view handle, mode_t mode);
  static std::string PosixRenameRequest(uint32_t id, const std::string& from, const std::string& to);
  static std::string StatRequest(uint32_t id, const std::string& path);  // links followed
  // The attributes an ATTRS reply carries; for any other reply the server's refusal, or Invalid().
  [[nodiscard]] base::Result<FileInfo> AttrsOf(const Reply& r);

 private:
  friend class RemoteFile;
  explicit SftpClient(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  // Opens the channel, starts SFTP on it and reads the server's extensions, within one
  // request's deadline. A channel the server refused while others of this connection were
  // open, or just closed, is asked for again when one is gone (the server's limit of
  // channels); one on which SFTP did not start is tried once more.
  [[nodiscard]] base::Status start();
  [[nodiscard]] base::Status startOnce(Clock::time_point until);
  // After a refused open: waits until a channel of the connection was freed, or `pause`
  // passed; false when waiting cannot help (no channel of ours in the way, or the deadline).
  bool waitChannelTurn(Clock::time_point until, Clock::duration pause);
  // The error of a start that finds the connection closed after it began.
  base::Error closedMidway() const;
  // Makes a non-blocking libssh call on `ch` until it no longer says SSH_AGAIN, waiting for
  // input between tries; `rc` its last answer. "请求超时" by `until`, "连接已关闭" after Close.
  [[nodiscard]] base::Status awaitCall(ssh_channel ch, int (*call)(ssh_channel), Clock::time_point until, int& rc);
  // What a channel sends on a stream (0 output, 1 errors), read until its end or `until`.
  std::string channelText(const Session::Channel& c, int stream, Clock::time_point until);
  // Whether the server ended SFTP's channel because the account's password has expired.
  bool passwordExpired(Clock::time_point until);
  // Leaves the channel and opens a new one.
  [[nodiscard]] base::Status renew();
  // Gives the channel back to the session without waiting for the server.
  void leave();
  // Gives a sound channel back and waits, within a request's time limit, until the server
  // closed it too. A channel left before the server's close came makes some servers
  // (Dropbear) fail the next channels opened on the connection: they close them unasked
  // right after confirming them; and it still counts against the server's limit of channels.
  void awaitClose();
  // The error of a failed libssh call on the channel: "连接已关闭" after Close, "服务器的 SFTP
  // 进程已退出" for a channel the server ended.
  base::Error wireError(Session::Lock& lock);
  // "请求超时", with the connection closed.
  base::Error timedOut();
  // Marks the channel as one to leave before the next request; returns the error.
  base::Error broken(base::Error e);
  // One request with `args` after its id, and its reply.
  [[nodiscard]] base::Result<Reply> call(uint8_t type, std::string_view args);
  // A request answered by a status.
  [[nodiscard]] base::Status callStatus(uint8_t type, std::string_view args);
  // The error of a reply that is not the one asked for: the server's refusal, or Invalid().
  base::Error failureOf(const Reply& r);
  // Closes a handle of this channel.
  [[nodiscard]] base::Status closeHandle(std::string_view handle);
  [[nodiscard]] base::Result<FileInfo> attrsCall(uint8_t type, const std::string& path);
  [[nodiscard]] base::Result<std::string> handleCall(uint8_t type, std::string_view args);
  // A request answered with one name (a link's target, a resolved path).
  [[nodiscard]] base::Result<std::string> nameCall(uint8_t type, const std::string& path);

  std::shared_ptr<Session> s_;
  sftp_session sftp_ = nullptr;   // the channel and the request ids; only libssh's record of them
  Session::Channel* chan_ = nullptr;  // the session's record of the channel
  bool refused_ = false;          // the last start's channel open was refused
  bool started_ = false;          // SFTP answered on the channel
  uint64_t channel_ = 0;          // raised with each channel opened
  bool broken_ = false;           // the channel is to be left before the next request
  bool retryStart_ = false;       // the last start failed in a way worth one more try
  base::Error brokenErr_ = ErrTimedOut();  // what broke the last channel left
  std::map<std::string, std::string> ext_;  // the server's extensions and their data
  std::optional<uint64_t> readLimit_;       // the server's stated read length, 0 for none
  int lastStatus_ = 0;
  std::optional<std::chrono::nanoseconds> roundTrip_;
};

// The remote entry's information from SFTP attributes.
FileInfo InfoFrom(sftp_attributes a);

}  // namespace korvel::sshsess::detail

namespace korvel::sshsess::detail {

// Runs `f` with an SFTP client of its own on the session and closes the client on every way
// out: "连接已关闭" without a connection, the channel's error when it cannot be opened.
template <typename F>
auto WithSFTP(const std::shared_ptr<Session>& s, F&& f) -> decltype(f(std::declval<SftpClient&>())) {
  auto c = SftpClient::Open(s);
  if (!c) return base::Fail(c.error());
  return f(**c);
}

// Lexical cleaning of a "/"-separated path: repeated "/", "." and ".." resolved; "" gives ".".
std::string CleanPath(std::string_view p);
// The lexical parent of a cleaned path ("." for a bare name, "/" for a child of the root).
std::string DirOf(std::string_view p);

}  // namespace korvel::sshsess::detail
