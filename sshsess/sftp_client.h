// detail::SftpClient: one SFTP channel on a shared session, used by one task.
//
// Every libssh call runs under the session lock, one call at a time, so other tasks (other
// SFTP clients, a shell) interleave with it on the same connection. Closing the connection
// under a running operation makes its next call fail; the destructor frees the channel and
// any file still open without touching a closed connection's network.
//
//   TRY_ASSIGN(auto sftp, detail::SftpClient::Open(session));
//   TRY_ASSIGN(auto entries, sftp->ReadDir("."));
//   TRY_ASSIGN(auto f, sftp->Open("a.txt", O_RDONLY, 0));
//   TRY_ASSIGN(size_t n, f.Read(buf));
#pragma once

#include <fcntl.h>

#include <functional>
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
  uint32_t readChunk = 64 * 1024;   // bytes per pipelined read request
  size_t readDepth = 64;            // read requests in flight
  size_t writeChunk = 255 * 1024;   // bytes per write request
  // Write requests in flight: interleaved 100 MiB uploads on a loaded machine (load 31-33) took
  // 0.88 and 1.03 of the time at 16 than at 64, 0.99 at 32; 4 MiB in flight is twice the
  // window OpenSSH's server gives a channel.
  size_t writeDepth = 16;
};
TransferTuning& Tuning();

// An open remote file; closed by its destructor when Close was not called.
class RemoteFile {
 public:
  RemoteFile(RemoteFile&& o) noexcept : c_(o.c_), f_(std::exchange(o.f_, nullptr)) {}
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
  // Writes what `source` gives at the current offset with many write requests in flight, each
  // of at most writeChunk bytes (and of at most `sizeHint` + 1 when that is not -1, so that a
  // small source costs a small buffer). The requests are written and their status replies read
  // on the channel here, one locked step at a time, with no other request of this client
  // outstanding. It stops at the first error: the source's, `acked`'s, or the server's refusal
  // of a write, in which case the error is that of the earliest refused offset, once every
  // reply still due was read. With `close` the file is closed too, the close sent right after
  // the last write, so that a small file's only write and its close cost one round trip; the
  // file is closed after that whatever the result, and a failed write wins over the close.
  // Not for a file to be synced before its close.
  [[nodiscard]] base::Status Stream(int64_t sizeHint, const Source& source, const Acked& acked, bool close);
  // Reads the whole rest of the file with many requests in flight, handing each chunk in file
  // order to `sink`; a sink error ends the copy and is returned. `sizeHint` is the listed size
  // (-1 when unknown): requests beyond it go out one at a time. The requests are written and
  // their replies read on the channel here, as PosixRename's, with no other request of this
  // client outstanding.
  [[nodiscard]] base::Status Pipeline(int64_t sizeHint, const std::function<base::Status(std::span<const char>)>& sink);
  [[nodiscard]] base::Status Close();
  // Asks the server to put the file's data on disk (fsync@openssh.com); nothing where the
  // server lacks the extension.
  [[nodiscard]] base::Status Sync();

 private:
  friend class SftpClient;
  RemoteFile(SftpClient* c, sftp_file f) : c_(c), f_(f) {}
  // A source handing out `rest`, which it consumes.
  static Source fromMemory(std::span<const char>& rest);
  SftpClient* c_;
  sftp_file f_;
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
  // Renames over an existing target in one step (posix-rename@openssh.com). libssh 0.10 has no
  // call for it and its own rename is the plain one, which OpenSSH refuses onto an existing
  // name, so the request is written on the channel here and its status read back, under the
  // session lock and with no other request of this client outstanding.
  [[nodiscard]] base::Status PosixRename(const std::string& from, const std::string& to);
  // The absolute path with every link resolved (the target must exist).
  [[nodiscard]] base::Result<std::string> Realpath(const std::string& path);
  [[nodiscard]] base::Status Chmod(const std::string& path, mode_t mode);
  [[nodiscard]] base::Status Unlink(const std::string& path);
  [[nodiscard]] base::Status Rmdir(const std::string& path);
  [[nodiscard]] base::Result<RemoteFile> Open(const std::string& path, int flags, mode_t mode);

  // The status code of the last failed request (SSH_FX_…), valid right after a failure.
  int LastStatus() const { return lastStatus_; }

 private:
  friend class RemoteFile;
  SftpClient(std::shared_ptr<Session> s, sftp_session sftp) : s_(std::move(s)), sftp_(sftp) {}
  // The error of the call that just failed, read under the lock.
  base::Error fail(const Session::Lock& lock);
  // Reads the status reply to a request this client wrote on the channel itself.
  [[nodiscard]] base::Status readStatus(const Session::Lock& lock, uint32_t id);
  // The server's refusal of a request as an error, its code kept as LastStatus.
  base::Error refused(uint32_t code, const std::string& message);

  std::shared_ptr<Session> s_;
  sftp_session sftp_;
  int lastStatus_ = 0;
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

// Writes `path` through a hidden temporary beside it, so that it never holds a partial
// content: a link is resolved first (it stays a link, its target is replaced); the temporary
// (".<name>.<random>.tmp", made exclusively) gets the bytes from `write`, an fsync when the
// server offers one, and the old file's permission bits, then is renamed over the file with
// posix-rename@openssh.com; on a failure it is removed when the connection still allows.
// The file is written in place instead (open with truncate, as WriteFile) when the server
// lacks that rename, the file does not exist yet, the folder refuses the temporary, or the
// temporary's owner or group differs from the file's (a replacement would change them).
[[nodiscard]] base::Status ReplaceRemote(SftpClient& sftp, const std::string& path,
                                         const std::function<base::Status(RemoteFile&)>& write);

// Lexical cleaning of a "/"-separated path: repeated "/", "." and ".." resolved; "" gives ".".
std::string CleanPath(std::string_view p);
// The lexical parent of a cleaned path ("." for a bare name, "/" for a child of the root).
std::string DirOf(std::string_view p);

}  // namespace korvel::sshsess::detail
