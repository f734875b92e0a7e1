// The file page's services: the session with a host (`fileSession`: its dial, the listings,
// the editor's reads and writes, the closing of connections it lets go) and the transfers
// (`fileTransfers`: uploads and downloads with their progress record, stopped by the caller's
// answer or the life context). Neither knows the App: the service's login, the dial, the clock,
// the redraw and the publication of a record are passed in, so tests drive them against a real
// server with nothing else around. The App keeps the page's state and the generation rule
// (files/state.h): which connection is the session's, and whether a result still applies.
//
// `sshsess::Conn` is a shared handle whose calls may run on any task; a connection the server
// ended fails its calls (`Closed` is then true) and one that died while idle is found dead
// only at the next call, which fails with `ErrNotSent` before sending anything. The steps here
// that run an operation take a `liveFn`: the caller's way of getting a live connection in place
// of a dead one (the App dials once per session and shares the new one); where the first try
// found the connection dead before sending, they ask it once more and run again.
//
//   fileSession files({.Login = [&](const hostKey& k) { return credentialOf(k); }});
//   auto d = files.Connect({.token = tok, .team = 7, .host = 3});   // login, then the dial
//   auto entries = files.List(*d->conn, "/srv");                     // sorted, folders first
//   fileTransfers transfers({.Hold = [&](auto& c) { return files.Hold(c); }, .Wake = redraw});
//   auto end = transfers.Upload(live, d->conn, jobs, {}, "", sink);  // on the caller's task
//   files.Retire(d->conn);             // closed on the session's thread once no upload runs on it
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/files/files.h"
#include "sshsess/conn.h"

namespace korvel::desktop {

// The progress of the current or last transfer; held by `fileUpload` (absent: no panel).
struct fileProgress {
  bool Download = false;
  int Done = 0;
  int Total = 0;  // 0 while the transfer is being planned
  int64_t Bytes = 0;
  int64_t ByteTotal = 0;  // 0 when unknown
  std::string Current{};
  std::vector<std::string> Errors{};
  // What an upload left out on purpose, as one line ("已跳过 2 项：fifo、link"); empty: nothing.
  std::string Note{};
  friend bool operator==(const fileProgress&, const fileProgress&) = default;
};

// What tells one state of a remote file from another: its size and modification time.
struct fileStamp {
  int64_t size = 0;
  std::chrono::system_clock::time_point mtime{};
  bool operator==(const fileStamp&) const = default;
};

// The largest file the editor opens: 2 MiB.
inline constexpr int64_t kEditLimit = 2097152;

// A host of a team, with the account that asks for its login.
struct hostKey {
  std::string token;
  uint64_t team = 0;
  uint64_t host = 0;
};

// A host's login as the service gives it.
struct hostLogin {
  std::string IP;
  int64_t Port = 0;
  std::string User;
  std::string Password;
};

// A connection as the session dialled it, with the login it was made for.
struct dialledHost {
  std::shared_ptr<sshsess::Conn> conn;
  std::string ip, user;
};

// A live connection in place of the one given (the same while it is up), or why there is none.
using liveFn = std::function<base::Result<std::shared_ptr<sshsess::Conn>>(const std::shared_ptr<sshsess::Conn>&)>;

// A connection's hold while a transfer runs on it: a connection the session let go is closed
// only once no hold remains (fileSession::Retire). Movable; released on destruction.
class connHold {
 public:
  connHold() = default;
  connHold(connHold&& o) noexcept;
  connHold& operator=(connHold&& o) noexcept;
  ~connHold();
  connHold(const connHold&) = delete;
  connHold& operator=(const connHold&) = delete;

 private:
  friend class fileSession;
  struct holder;
  connHold(std::shared_ptr<holder> h, const sshsess::Conn* c) : holder_(std::move(h)), conn_(c) {}
  std::shared_ptr<holder> holder_;
  const sshsess::Conn* conn_ = nullptr;
};

// What the editor read: the text, or why it cannot be edited ("该文件不是文本", the read's own
// error); the file's stamp whenever the read worked, text or not.
struct editorRead {
  base::Result<std::string> body = std::string();
  std::optional<fileStamp> stamp;
};

// What a save did: its outcome; whether it found the file changed on the server and wrote
// nothing; the stamp of what it wrote (absent when the look-up after the write failed).
struct editorWrite {
  base::Status st = base::Ok();
  bool changed = false;
  std::optional<fileStamp> written;
};

struct fileSessionDeps {
  // The host's login, asked of the service for the account and team of the key.
  std::function<base::Result<hostLogin>(const hostKey&)> Login{};
  // One SSH connection (sshsess::Dial unless a test puts another here).
  std::function<base::Result<sshsess::Conn>(const std::string& ip, int port, const std::string& user,
                                            const std::string& password)>
      Dial{};
  // How long a retired connection waits for the transfers still running on it.
  std::chrono::steady_clock::duration Settle = std::chrono::seconds(15);
};

class fileSession {
 public:
  explicit fileSession(fileSessionDeps deps);
  // End.
  ~fileSession();
  fileSession(const fileSession&) = delete;
  fileSession& operator=(const fileSession&) = delete;

  // The host's login, then the dial; on the calling task. A port beyond the range fails the
  // dial rather than wrap around to another one.
  [[nodiscard]] base::Result<dialledHost> Connect(const hostKey& key) const;
  // The folder's entries, sorted (fileItems); on the calling task.
  [[nodiscard]] static base::Result<std::vector<fileItem>> List(sshsess::Conn& conn, const std::string& path);

  // `op` on the live connection; again once on a new one where the first found it dead before
  // sending anything. The live function's error where none can be had.
  static base::Status OnLive(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                             const std::function<base::Status(sshsess::Conn&)>& op);
  // A batch the same way: run again over a new connection where it found the old one dead
  // before its first step.
  static sshsess::EachResult EachOnLive(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                                        const std::function<sshsess::EachResult(sshsess::Conn&)>& batch);

  // The editor's read of a file of at most kEditLimit bytes: only text the edit widget gives
  // back byte for byte (valid UTF-8, no NUL outside a log).
  static editorRead ReadText(sshsess::Conn& conn, const std::string& path);
  // The editor's save: with a stamp known, the server's file is compared with it first and
  // nothing is written when it changed (or is gone); then the file is replaced whole. A live
  // connection first; one found dead only now, before anything was sent, is replaced once and
  // the save runs again.
  static editorWrite WriteText(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn, const std::string& path,
                               const std::string& text, const std::optional<fileStamp>& known);

  // A hold on the connection for a transfer running on it.
  connHold Hold(const std::shared_ptr<sshsess::Conn>& conn);
  // The connection let go: closed on the session's own thread once no hold remains on it, or
  // after the settle time. Returns at once.
  void Retire(std::shared_ptr<sshsess::Conn> conn);
  // Holds in place, and connections waiting to be closed (tests).
  size_t Held();
  size_t Retiring();
  // Closes every retired connection now and stops the thread; later retires close at once.
  void End();

 private:
  fileSessionDeps deps_;
  // The holds and the retired connections, under the holder's own lock; shared with the holds,
  // which may outlive the session.
  std::shared_ptr<connHold::holder> holder_;
  std::mutex endMu_;
  bool ended_ = false;
  std::thread closer_;
};

// The error banner's text of a transfer where some items failed: "已<verb> ok/count，n 个失败",
// or `allFailed` when none arrived.
base::Error transferSummary(const char* verb, const char* allFailed, int ok, int count, size_t failed);

// Where a transfer's record goes (the App: its panel, while the session the transfer began in
// is current). Both are called on the transfer's task.
struct transferSink {
  // The record as the transfer begins; false: nothing runs.
  std::function<bool(std::shared_ptr<const fileProgress>)> Start;
  // Each step's record; false stops the transfer after its current chunk.
  std::function<bool(std::shared_ptr<const fileProgress>)> Step;
};

// A transfer's end.
struct transferEnd {
  bool ran = false;  // false: Start refused, nothing was sent
  int ok = 0;        // items that arrived
  int count = 0;     // items planned
  // The failed items' lines ("name: cause"; stopped ones say nothing), then the lines given.
  std::vector<std::string> lines{};
  // The whole transfer failed before its items (a folder download that could not start).
  base::Status err = base::Ok();
  // The last record with the arrived count, no current item and the lines (fileProgress).
  std::shared_ptr<const fileProgress> record{};
};

struct fileTransferDeps {
  // A connection's hold while an upload runs on it (fileSession::Hold).
  std::function<connHold(const std::shared_ptr<sshsess::Conn>&)> Hold = [](const auto&) { return connHold(); };
  // Asks for a redraw: at a transfer's start, and as transferThrottle allows at its steps.
  std::function<void()> Wake = [] {};
  std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };
  // Every transfer stops after its current chunk once this ends (the App quitting).
  base::Context Life = base::Context::Background();
};

class fileTransfers {
 public:
  explicit fileTransfers(fileTransferDeps deps);
  fileTransfers(const fileTransfers&) = delete;
  fileTransfers& operator=(const fileTransfers&) = delete;

  // Uploads the jobs over a live connection (one found dead at the channel's opening is
  // replaced once and the whole upload goes again); `lines` (refused picks) and `note` (what
  // was left out) go into the record. On the calling task.
  transferEnd Upload(const liveFn& live, std::shared_ptr<sshsess::Conn> conn, const std::vector<sshsess::UploadJob>& jobs,
                     const std::vector<std::string>& lines, const std::string& note, const transferSink& sink);
  // Downloads the remote folder into `local` (which is `name` in the folder picked); items
  // with no path of their own are called `name`. Like Upload.
  transferEnd DownloadDir(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn, const std::string& remote,
                          const std::string& local, const std::string& name, const transferSink& sink);
  // Whether the remote file can be downloaded (a folder, a pipe or a link loop cannot), on a
  // live connection, again once when it was found dead; and the download of one file on a
  // live connection.
  base::Status Check(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn, const std::string& remote);
  base::Status Download(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn, const std::string& remote,
                        const std::string& local);
  // Transfers under way (tests).
  int Running();

 private:
  fileTransferDeps deps_;
  std::mutex mu_;
  int running_ = 0;
};

}  // namespace korvel::desktop
