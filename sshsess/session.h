// detail::Session: one libssh session shared by the tasks of a connection.
//
// A libssh session may be used by one thread at a time, so every call into libssh for a
// session (its channels and SFTP clients included) runs while holding that session's `Lock`.
// Tasks that wait for the server (the shell's copy task for output, its writer for window
// space) do not block inside libssh while holding the lock: they make a non-blocking read under the lock and, when nothing was there, wait
// outside it with `WaitInput` until the socket turns readable or another task finishes a
// locked call that read from the socket (and so may have pulled their data into libssh's
// buffers). Locked calls that read nothing wake nobody, so idle waiters do not spin.
//
// `Close` may come from any thread: it wakes every waiter and shuts the TCP connection down,
// which makes any libssh call in progress fail at once. After it, `Acquire` returns nothing;
// the libssh session is disconnected and freed with this object, once no task holds it (nor a
// channel or SFTP client on it) any more, so nothing is used after it was freed.
//
//   auto lock = session->Acquire();
//   if (!lock) return closed;
//   int n = ssh_channel_read_nonblocking(ch, buf, len, 0);
//   uint64_t ticket = lock->Ticket();
//   lock.reset();
//   if (n == 0) session->WaitInput(ticket);
//
// SFTP channels are made and handed back through the session (`NewChannel`, `Retire`), which
// keeps each one until the server is done with it: nothing is ever sent for a channel the
// server did not confirm (an EOF or close naming a channel that does not exist makes OpenSSH
// drop the whole connection), a confirmed one is closed, and it counts as gone only once the
// server's close came, since until then the server counts it against its limit of channels
// (MaxSessions). A channel given back while its open is still unanswered is kept until the
// answer comes, and closed then if it was confirmed.
//
// Dropbear mixes up the channels of a connection when one is set up (its SFTP process started)
// while another is torn down: it sent one channel's output and end on another, and failed its
// own check (`!channel->sent_close`) and dropped the whole connection under a folder upload with
// listings beside it. With Dropbear, set-up and teardown therefore never overlap: a channel is
// made only once every retired one is gone (ChannelTurn), and a retired channel's close waits
// while another channel is being set up (SetUpDone ends that).
//
// A connection the server ended, or whose socket failed, counts as closed from the moment a
// call notices it (`NoteLost`), so later operations fail at once with "连接已关闭" instead of
// libssh's words for a dead socket.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <list>
#include <mutex>
#include <optional>

#include <string>
#include <string_view>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "base/error.h"

namespace korvel::sshsess::detail {

class Session {
 public:
  // Takes ownership of a connected, authenticated session and of `sock`, a duplicate of its
  // socket descriptor kept for waiting and for shutting the connection down.
  Session(ssh_session s, int sock);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  class Lock {
   public:
    Lock(Lock&& o) noexcept : s_(o.s_), lk_(std::move(o.lk_)), inBytes_(o.inBytes_) { o.s_ = nullptr; }
    Lock& operator=(Lock&&) = delete;
    ~Lock();
    ssh_session get() const { return s_->ssh_; }
    // The input generation that releasing this lock will produce; pass it to WaitInput to
    // wait for anything newer than what this locked call saw.
    uint64_t Ticket() const;
    // Whether this locked section read from the socket so far.
    bool MovedInput() const;
    // The bytes read from the socket so far in all, to tell whether one call read any.
    uint64_t InputBytes() const;

   private:
    friend class Session;
    Lock(Session* s, std::unique_lock<std::mutex> lk);
    Session* s_;
    std::unique_lock<std::mutex> lk_;
    uint64_t inBytes_ = 0;
  };

  // Locks the session for one libssh call; nothing once the session is closed.
  std::optional<Lock> Acquire();
  // Locks the session even when it is closed, to free channels, SFTP clients and files: on a
  // closed session their calls fail at once without touching the network, and the libssh
  // session itself stays allocated until the last owner lets go of this object.
  Lock AcquireForCleanup();

  // Blocks until input may have arrived after `ticket`, or the session closes. Returns false
  // when the session is closed.
  bool WaitInput(uint64_t ticket);
  // The same, returning by `until` at the latest (true then, unless the session closed).
  bool WaitInput(uint64_t ticket, std::chrono::steady_clock::time_point until);

  // Blocks until the socket can take more bytes, or the session closes (false). For a writer
  // whose bytes libssh could not hand to the socket at once.
  bool WaitWritable();

  bool Closed() const { return closed_.load(); }

  // Dials a new connection to the same server as the same user, for work that must be done
  // after this connection died (putting back a file a cut write left half written); set once
  // by Dial before the session is shared, absent for sessions made otherwise.
  std::function<base::Result<std::shared_ptr<Session>>()> Redial;

  // Ends the connection, once; later calls do nothing.
  void Close();
  // Ends the connection because a request waited past its deadline: the operations in flight
  // then fail with "请求超时" too, while those that start later say "连接已关闭".
  void CloseTimedOut();
  // What an operation in flight when the connection closed fails with: "请求超时", the reason a
  // lost connection was noticed with ("连接被服务器断开"), else "连接已关闭".
  base::Error InFlightError() const;
  // True once CloseTimedOut ended the connection.
  bool TimedOut() const { return timedOut_.load(); }

  // Closes the session when libssh says the connection is gone (the server ended it, the
  // socket failed); true then. Under `lock`.
  bool NoteLost(Lock& lock);

  // A channel of the session and what is known of it.
  struct Channel {
    enum State { Unsent, Opening, Open, Refused };
    ssh_channel ch = nullptr;
    State state = Unsent;
    bool remoteClosed = false;  // the server's close came
    bool closeSent = false;
    bool retired = false;
    bool settingUp = true;  // made and not yet told SetUpDone
    uint64_t serial = 0;  // names the record after it is gone (its address may be reused)
    ssh_channel_callbacks_struct cb{};
  };
  // A new channel, not opened yet (its owner opens it and keeps `state` up to date); nullptr
  // when libssh makes none. Under `lock`.
  Channel* NewChannel(Lock& lock);
  // Hands a channel back for good: it is closed once confirmed and freed once the server
  // closed it or refused it. Under `lock`; `c` is not to be used after.
  void Retire(Lock& lock, Channel* c);
  // Whether a new channel may be made now: always, but with Dropbear only once no retired
  // channel is left. Under `lock`.
  bool ChannelTurn(Lock& lock) const;
  // The channel's set-up (its open and the start of SFTP on it) ended, well or not. Under `lock`.
  void SetUpDone(Lock& lock, Channel* c);
  // Frees the retired channels the server is done with, after a call that may have taken
  // their closes (Acquire does so too). Under `lock`.
  void Reap(Lock&) { reap(); }
  // Whether a retired channel still waits for the server. Under `lock`.
  bool Retiring(Lock& lock, uint64_t serial);
  // Channels made and not yet freed, retired ones included. Under `lock`.
  size_t Channels(Lock& lock) const;
  // How many channels the server had confirmed were freed so far, and when the last one was
  // (the server may still be tearing its end down then). Under `lock`.
  uint64_t Freed(Lock& lock) const;
  std::chrono::steady_clock::time_point LastFreed(Lock& lock) const;

 private:
  void bump();  // input may have moved: wake the waiters
  // Frees the retired channels the server is done with, and closes those it confirmed since.
  // Under mu_.
  void reap();

  std::mutex mu_;          // the libssh session's owner lock
  ssh_session ssh_ = nullptr;    // guarded by mu_
  ssh_counter_struct counter_{}; // socket byte counts, kept by libssh under mu_
  int sock_ = -1;                // our duplicate of the socket
  int wake_ = -1;                // eventfd that interrupts the waiter's poll
  std::atomic<bool> closed_{false};
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> lost_{false};  // closed by NoteLost, for the reason in lostWhy_
  mutable std::mutex lostMu_;
  std::string lostWhy_;  // guarded by lostMu_
  std::list<Channel> channels_;  // guarded by mu_; the callbacks point into the records
  size_t retired_ = 0;           // records with `retired` set
  size_t settingUp_ = 0;         // records with `settingUp` set
  bool serialChannels_ = false;  // the server is Dropbear: set-up and teardown take turns
  uint64_t serials_ = 0;
  uint64_t freed_ = 0;
  std::chrono::steady_clock::time_point lastFreed_{};

  std::mutex wmu_;               // guards the fields below
  std::condition_variable wcv_;
  uint64_t gen_ = 0;
  bool polling_ = false;         // one waiter polls the socket, the others wait on wcv_
};

}  // namespace korvel::sshsess::detail

namespace korvel::sshsess::detail {

// Disconnects and frees a session, and closes the descriptor it was given with
// SSH_OPTIONS_FD: libssh leaves such a descriptor open when it disconnects, yet closes it itself
// on some failures, so the one it still holds at the end is closed here, once.
void FreeSession(ssh_session s);

// The session's last error as an Error, in our words (ExplainSshError); `fallback` when libssh
// has no text.
base::Error LastError(ssh_session s, std::string_view fallback = "SSH 错误");
// A libssh error text in our words: "连接被服务器断开" (with the server's reason where it gave
// one) for a connection the server reset or ended, or whose socket failed;
// "<fallback>: 服务器拒绝打开通道（reason）" for a refused channel, its reason code in Chinese;
// "与服务器没有共同支持的加密算法" when the handshake found no algorithm both sides take;
// "服务器拒绝分配终端" for a refused pseudo-terminal; "<fallback>: <libssh's text>" for anything
// else.
std::string ExplainSshError(std::string_view text, std::string_view fallback);
// "连接被服务器断开": the server reset or ended the connection.
inline constexpr const char* kServerDropped = "连接被服务器断开";

// Handles, without waiting, the packets that came for the session, whatever channel they are
// for: libssh's channel reads stop taking packets off the socket once their channel's end came,
// so a task that waits for a channel's close pumps them with this. Call under the lock.
void Pump(ssh_session s);

// Calls libssh without letting it wait for the socket: a flush that cannot go on at once is
// left to a later call, so that no task holds the session lock while the server stalls.
template <typename F>
auto Nonblocking(ssh_session s, F&& f) {
  ssh_set_blocking(s, 0);
  auto r = f();
  ssh_set_blocking(s, 1);
  return r;
}

// "连接已关闭": the connection is missing or was closed.
base::Error ErrClosed();

// One locked step of a channel write that never blocks, for a writer that waits outside the
// lock between steps. With `flushing` set it first hands what libssh holds to the socket, and
// leaves `flushing` set while the socket takes no more; then it queues what the channel's window
// takes of `data` (a call that also handles the packets that came, the server's window
// adjustments among them), setting `flushing` when it queued something. Returns the bytes
// queued, or SSH_ERROR. When it returns 0: done if `flushing` is clear and nothing is left,
// else wait with WaitWritable while `flushing`, or with WaitInput for the window.
int WriteStep(ssh_session s, ssh_channel ch, std::string_view data, bool& flushing);

}  // namespace korvel::sshsess::detail
