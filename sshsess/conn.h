// The SSH layer: `Dial` opens one password-authenticated SSH connection (`Conn`); on it,
// `Shell` starts an interactive login shell and the SFTP operations move files and folders.
//
// Host keys are trusted on first use and pinned in the program's own known-hosts file,
// `$XDG_CONFIG_HOME/korvel/known_hosts` (or `~/.config/korvel/known_hosts`), mode 0600: a later
// different key for the same address fails the dial, and so does a folder or file there that
// another user owns or may write to. The user's OpenSSH configuration is never
// read. To accept a server's new key, delete its line from that file.
//
// A `Conn` is a shared handle: copies name the same connection, every method may be called
// from any task, and each SFTP operation opens and closes an SFTP channel of its own. `Close`
// (from any task) ends the connection for every copy; later operations fail with "连接已关闭".
//
// Failures read in Chinese: a refused login says why ("SSH 登录失败: 密码错误", or "SSH 登录失败:
// 服务器不接受密码登录（可用方式：publickey, keyboard-interactive）；Korvel 只支持密码登录"), a
// server without SFTP "服务器未提供 SFTP 服务: …", a server's refusal its status code's text
// (detail::StatusError: "文件不存在", "没有权限", "操作失败", …), a connection the server
// dropped "连接被服务器断开" for the operation under way and "连接已关闭" for every later one
// (`Closed` is then true: dial again), the server's SFTP process gone "服务器的 SFTP 进程已退出",
// a request unanswered within 30 seconds, from the channel's opening on, "请求超时". A channel
// the server refuses while others of the connection are open (its limit, MaxSessions) is
// waited for within that time rather than failed.
//
// What an operation creates carries explicit permission bits, so that servers without a umask
// of their own never make it writable for others: folders 0755, new text files and files the
// editor makes 0644, uploads the local file's bits less write for group and others; a file
// that replaces another keeps that one's bits.
//
//   auto conn = sshsess::Dial("10.0.0.5", 22, "deploy", password);
//   if (!conn) return conn.error();               // "连接 10.0.0.5:22 失败: …" / "SSH 登录失败: …"
//   auto entries = conn->ReadDir("/var/log");
//   auto shell = conn->Shell();                   // the shell owns the connection from here on
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sshsess/shell.h"

namespace korvel::sshsess {

class Conn;
namespace detail {
class Session;
// The connection's session, for tests that drive an SFTP channel of it directly.
std::shared_ptr<Session> SessionOf(const Conn& c);
}  // namespace detail

// One directory entry of `ReadDir`.
struct FileInfo {
  std::string Name;
  bool Dir = false;
  int64_t Size = 0;
  uint32_t Mode = 0;  // type and permission bits, as st_mode (S_IFDIR | 0755, …)
  std::chrono::system_clock::time_point ModTime;  // the epoch when the server sent none
  uint32_t Uid = 0, Gid = 0;  // the owner's numbers; 0 when the server sent none
};

// One item of an upload, prepared by the file manager.
struct UploadJob {
  std::string Local;   // local file path (not read for a folder)
  std::string Remote;  // remote target path
  bool Dir = false;    // true: create the remote folder `Remote` only
  // The most bytes a file may send, counted as they are read (a size the local file reports
  // may be wrong: /proc files report 0); more fails the job with ErrUploadTooLarge's text and
  // leaves nothing remote. Negative: no limit.
  int64_t Limit = -1;
};

// A progress report of a folder download: item index, item count, the item's path relative
// to the downloaded folder (empty for the folder itself), bytes done, byte total. Return false
// to stop.
using DownloadProgress = std::function<bool(int index, int count, const std::string& rel, int64_t done, int64_t total)>;
// A progress report of an upload: job index, bytes done, byte total. Return false to stop.
using UploadProgress = std::function<bool(int index, int64_t done, int64_t total)>;

// Recognised with Error::Is through any wrapping.
extern const base::Error ErrUploadInterrupted;    // "上传已中断"
extern const base::Error ErrDownloadInterrupted;  // "下载已中断"
// "超过 N MiB 限制": an upload job's file held more than its Limit (N is the limit in MiB).
base::Error ErrUploadTooLarge(int64_t limit);

// A rename of a list (`Conn::RenameEach`).
struct RenameItem {
  std::string From;
  std::string To;
};

// A removal of a list (`Conn::RemoveEach`): a tree (`RemoveAll`) or a single entry (`Remove`).
struct RemoveItem {
  std::string Path;
  bool Tree = false;
};

// How far a list went: the items done, in order, before the first failure `Err`.
struct EachResult {
  int Done = 0;
  base::Status Err;
};

// "连接已关闭" of an operation that found its connection gone before it sent anything of its
// own (the connection died while idle, or was closed): it may be run again on a new one.
// Recognised with Error::Is.
extern const base::Error ErrNotSent;

// The error of a create or rename whose target exists ("「name」已存在", the target's last
// element); recognised with Error::Is.
extern const base::Error ErrExists;

struct DownloadResult {
  std::vector<std::string> Names;    // display name of every planned item
  int Handled = 0;                   // items handled
  std::vector<base::Status> Errors;  // one slot per item
  base::Status Err;                  // a failure that ended the download before any item ran
};

struct UploadResult {
  int Handled = 0;
  std::vector<base::Status> Errors;  // one slot per job
};

class Conn {
 public:
  // A Conn without connection: valid, and counts as closed.
  Conn() = default;

  // Closes the connection with every session and SFTP channel on it. Nothing on a Conn
  // without connection.
  [[nodiscard]] base::Status Close();
  // Whether the connection is gone: none was dialled, Close was called, or an operation found
  // that the server ended it (that operation failed with the cause; every later one fails
  // with "连接已关闭" at once). A connection that is gone stays so: dial a new one.
  bool Closed() const;

  // Starts an interactive login shell with a pseudo-terminal. The shell owns this
  // connection from then on and closes it with itself.
  [[nodiscard]] base::Result<sshsess::Shell> Shell();

  // SFTP: every call runs on an SFTP channel of its own. Relative paths are relative to the
  // login directory.
  // The entries of a folder ("" is "."), for the file page: a link that leads somewhere has
  // the Dir, Size and ModTime of its target, while Mode keeps the link's own type, so that a
  // removal or a folder download still treats it as a link. The targets are asked for
  // together, within one request's time limit: a link whose target did not answer in it stays
  // a link of unknown kind, as one that leads nowhere.
  [[nodiscard]] base::Result<std::vector<FileInfo>> ReadDir(const std::string& path);
  // Reads a file for the editor: "不能编辑目录" for a folder, "文件超过 2 MiB，请下载后编辑"
  // when it holds more than `limit` bytes. `seen`, when given, gets the file's attributes as
  // the server listed them before the read (links followed), to tell later whether someone
  // changed the file since.
  [[nodiscard]] base::Result<std::string> ReadFileLimited(const std::string& path, int64_t limit,
                                                          FileInfo* seen = nullptr);
  // A path's attributes, links followed.
  [[nodiscard]] base::Result<FileInfo> Stat(const std::string& path);
  [[nodiscard]] base::Status Mkdir(const std::string& path);
  [[nodiscard]] base::Status WriteFile(const std::string& path, std::span<const char> data);
  // Creates an empty file; an existing entry of that name fails with ErrExists and is kept.
  [[nodiscard]] base::Status CreateFile(const std::string& path);
  // Replaces a file's content so that a reader, or a connection cut half-way, sees either the
  // whole old content or the whole new one (see detail::ReplaceRemote); a link stays a link
  // and its target gets the bytes. A file the server would not open for writing is refused
  // with its refusal ("没有权限"), and its owner and group are kept.
  [[nodiscard]] base::Status ReplaceFile(const std::string& path, std::span<const char> data);
  // Renames without ever replacing: an existing target fails with ErrExists.
  [[nodiscard]] base::Status Rename(const std::string& oldPath, const std::string& newPath);
  [[nodiscard]] base::Status Remove(const std::string& path);  // a file or an empty folder
  // A path and, for a folder, everything in it; links are removed, never followed.
  [[nodiscard]] base::Status RemoveAll(const std::string& path);
  // The list forms, on one SFTP channel, in order, stopping at the first failure.
  [[nodiscard]] EachResult RenameEach(std::span<const RenameItem> items);
  [[nodiscard]] EachResult RemoveEach(std::span<const RemoveItem> items);
  // Copies one remote file to a local path. The bytes go to a temporary file beside the
  // target that replaces it only when complete, so a failed download leaves no partial file.
  [[nodiscard]] base::Status Download(const std::string& remote, const std::string& local);
  // Whether Download of `remote` can start, asked before a place is chosen for it: the same
  // refusal Download would give for what stands there (a folder, a pipe, a link that leads
  // nowhere or "「name」是循环链接"), or nothing for a regular file.
  [[nodiscard]] base::Status CheckDownload(const std::string& remote);

  // Downloads a remote folder with everything in it into `local` (see transfer.cpp).
  [[nodiscard]] DownloadResult DownloadDir(const std::string& remote, const std::string& local,
                                           const DownloadProgress& progress);
  // Uploads the prepared jobs in order over one SFTP channel.
  [[nodiscard]] UploadResult UploadAll(const std::vector<UploadJob>& jobs, const UploadProgress& progress);

 private:
  friend base::Result<Conn> Dial(std::string_view host, int port, std::string_view user, std::string_view password);
  friend std::shared_ptr<detail::Session> detail::SessionOf(const Conn& c);
  Conn(std::shared_ptr<detail::Session> client, std::string owner) : client_(std::move(client)), owner_(std::move(owner)) {}

  std::shared_ptr<detail::Session> client_;
  // "user@host:port": whose temporaries a write that died with this connection leaves, for
  // the next connection of the same owner to deal with (detail::TidyLeftovers).
  std::string owner_;
};

// Dials host:port (port 0 or less means 22; an IPv6 literal is bracketed), connects within
// 10 seconds, then runs the handshake, the host-key check and one password attempt within
// a further 20 seconds.
[[nodiscard]] base::Result<Conn> Dial(std::string_view host, int port, std::string_view user, std::string_view password);

namespace detail {
// "host:port", with an IPv6 literal in brackets; a port of 0 or less is 22.
std::string JoinHostPort(std::string_view host, int port);
// The names of libssh's SSH_AUTH_METHOD_ bits, ", " between them.
std::string AuthMethodNames(int methods);
// The cause of a refused password attempt (SSH_AUTH_DENIED or SSH_AUTH_PARTIAL) given the
// methods the server lists: "密码错误" where it still takes passwords, else
// "服务器不接受密码登录（可用方式：publickey, keyboard-interactive）；Korvel 只支持密码登录".
base::Error passwordRefused(int auth, int methods);
// The cause of a failed TCP connect (an errno value) in our words: "连接被拒绝", …
base::Error ConnectError(int err);
// The limit on handshake, host-key check and password together (20 seconds); tests shorten it.
std::chrono::milliseconds& LoginLimit();
}  // namespace detail

}  // namespace korvel::sshsess
