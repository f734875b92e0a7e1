#include "sshsess/shell.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sshsess/conn.h"
#include "sshsess/pipe.h"
#include "sshsess/session.h"

namespace korvel::sshsess {
namespace {

constexpr const char* kTermType = "xterm-256color";
constexpr int kRows = 24;
constexpr int kCols = 80;
constexpr size_t kCopyChunk = 32 * 1024;
// The most one locked step of Write queues; a few packets, so the lock is let go often.
constexpr size_t kWritePiece = 64 * 1024;

// Serialises whole writes into the pipe, so chunks of the two streams never interleave.
class lockWriter {
 public:
  explicit lockWriter(detail::SyncPipe& w) : w_(w) {}
  base::Status Write(std::string_view data) {
    std::lock_guard g(mu_);
    return w_.Write(data);
  }

 private:
  std::mutex mu_;
  detail::SyncPipe& w_;
};

}  // namespace

struct Shell::State {
  Conn conn;
  std::shared_ptr<detail::Session> session;
  ssh_channel sess = nullptr;  // guarded by the session lock; null once closed
  detail::SyncPipe pipe;       // read end: stdout; write end: closer
  lockWriter writer{pipe};
  std::mutex writeMu;          // one Write at a time, so two writers' bytes never interleave
  std::once_flag once;
  base::Status closeErr;
  std::jthread outTask, errTask, closerTask;

  ~State() { close(); }

  // Ends the shell once: the output first, so that a reader blocked in Read returns at once
  // even while a writer holds the session in a slow call; then the channel, then the
  // connection, which also wakes the copy tasks.
  void close() {
    std::call_once(once, [this] {
      pipe.CloseWrite();
      if (auto lock = session ? session->Acquire() : std::nullopt) {
        if (sess != nullptr) {
          if (ssh_channel_close(sess) == SSH_ERROR) closeErr = base::Fail(detail::LastError(lock->get()));
          ssh_channel_free(sess);
          sess = nullptr;
        }
      }
      (void)conn.Close();
      if (closerTask.joinable()) closerTask.join();
    });
  }

  // Copies one stream of the channel into the pipe until it ends or a write fails.
  //
  // Each read takes everything libssh holds for the stream. libssh opens its receive window
  // again after every read, however much it still buffers, so a reader that took less at a time
  // than the window let the server send without bound while the pipe's reader was slow (more
  // than 100 MB under a flood); the pane then kept printing long after a Ctrl-C. Emptying the
  // buffer each time keeps what libssh holds to about one window, and the pipe's reader paces
  // the server.
  void copy(int isStderr) {
    std::vector<char> buf(kCopyChunk);
    for (;;) {
      auto lock = session->Acquire();
      if (!lock || sess == nullptr) return;
      if (const int held = ssh_channel_poll(sess, isStderr); held > 0 && size_t(held) > buf.size()) {
        buf.resize(size_t(held));
      }
      int n = ssh_channel_read_nonblocking(sess, buf.data(), uint32_t(buf.size()), isStderr);
      const bool ended = n == SSH_ERROR || n == SSH_EOF || (n == 0 && ssh_channel_is_eof(sess));
      const uint64_t ticket = lock->Ticket();
      lock.reset();
      if (n > 0) {
        if (!writer.Write(std::string_view(buf.data(), size_t(n)))) return;
        continue;
      }
      if (ended) return;
      if (!session->WaitInput(ticket)) return;
    }
  }
};

base::Result<Shell> Conn::Shell() {
  if (!client_) return base::Fail(detail::ErrClosed());
  auto st = std::make_shared<Shell::State>();
  {
    auto lock = client_->Acquire();
    if (!lock) return base::Fail(detail::ErrClosed());
    ssh_session s = lock->get();
    ssh_channel ch = ssh_channel_new(s);
    if (ch == nullptr) return base::Fail(detail::LastError(s, "无法打开会话通道"));
    auto failWith = [&](std::string_view fallback) {
      base::Error e = detail::LastError(s, fallback);
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      return base::Fail(std::move(e));
    };
    if (ssh_channel_open_session(ch) != SSH_OK) {
      base::Error e = detail::LastError(s, "无法打开会话通道");
      ssh_channel_free(ch);
      return base::Fail(std::move(e));
    }
    // libssh sends the type and the size in characters; terminal modes and pixel sizes are
    // not part of its request, the server's defaults apply.
    if (ssh_channel_request_pty_size(ch, kTermType, kCols, kRows) != SSH_OK) return failWith("伪终端请求被拒绝");
    if (ssh_channel_request_shell(ch) != SSH_OK) return failWith("无法启动 shell");
    st->sess = ch;
  }
  st->conn = *this;
  st->session = client_;
  Shell::State* raw = st.get();
  raw->outTask = std::jthread([raw] { raw->copy(0); });
  raw->errTask = std::jthread([raw] { raw->copy(1); });
  raw->closerTask = std::jthread([raw] {
    raw->outTask.join();
    raw->errTask.join();
    raw->pipe.CloseWrite();
  });
  return sshsess::Shell(std::move(st));
}

base::Status Shell::Close() {
  if (!s_) return base::Ok();
  s_->close();
  return s_->closeErr;
}

base::Result<size_t> Shell::Read(std::span<char> buf) {
  if (!s_) return size_t(0);
  return s_->pipe.Read(buf);
}

base::Status Shell::Resize(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return base::Ok();
  if (!s_) return base::Fail(detail::ErrClosed());
  auto lock = s_->session->Acquire();
  if (!lock || s_->sess == nullptr) return base::Fail(detail::ErrClosed());
  if (ssh_channel_change_pty_size(s_->sess, cols, rows) != SSH_OK) return base::Fail(detail::LastError(lock->get()));
  return base::Ok();
}

// Writes every byte, a piece at a time, never holding the session while it waits for the
// server: each locked step queues what the channel's window takes (a non-blocking write, which
// also handles whatever packets have arrived, the server's window adjustments among them) and
// lets the session go again. While the window is shut the writer waits for input like the
// copy tasks do, so they keep draining this and every other channel of the connection, and the
// server, whose output gets read, goes on reading its input. What the socket did not take at
// once is flushed before the next piece, waiting outside the lock for it to become writable.
base::Result<size_t> Shell::Write(std::string_view data) {
  if (!s_) return base::Fail(detail::ErrClosed());
  std::lock_guard whole(s_->writeMu);
  size_t done = 0;
  bool flushing = false;  // bytes queued in libssh wait for the socket
  for (;;) {
    auto lock = s_->session->Acquire();
    if (!lock || s_->sess == nullptr) return base::Fail(detail::ErrClosed());
    const std::string_view piece = data.substr(done, std::min(data.size() - done, kWritePiece));
    const int n = detail::WriteStep(lock->get(), s_->sess, piece, flushing);
    if (n == SSH_ERROR) return base::Fail(detail::LastError(lock->get(), "shell 已结束"));
    done += size_t(n);
    if (n > 0) continue;
    if (!flushing && done == data.size()) return done;
    if (flushing) {
      lock.reset();
      if (!s_->session->WaitWritable()) return base::Fail(detail::ErrClosed());
      continue;
    }
    // The window is shut: wait for the server's packets, outside the lock.
    const uint64_t ticket = lock->Ticket();
    lock.reset();
    if (!s_->session->WaitInput(ticket)) return base::Fail(detail::ErrClosed());
  }
}

}  // namespace korvel::sshsess
