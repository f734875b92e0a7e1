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
// How far the output handed to the shell's reader may run ahead of it. A shell's output comes a
// kilobyte or so at a time; a copy task that waited for the reader to take each piece switched
// threads with it twice per packet, and under a flood that cost more than the packets. Small
// beside libssh's window, so a reader that stops still holds the server back about as soon.
constexpr size_t kPipeLimit = 64 * 1024;

}  // namespace

struct Shell::State {
  Conn conn;
  std::shared_ptr<detail::Session> session;
  ssh_channel sess = nullptr;  // guarded by the session lock; null once closed
  detail::BoundedPipe pipe{kPipeLimit};  // read end: Read; write end: the copy task
  std::mutex writeMu;          // one Write at a time, so two writers' bytes never interleave
  std::once_flag once;
  base::Status closeErr;
  std::jthread copyTask;  // ends the pipe's output when it returns

  ~State() { close(); }

  // Ends the shell once: the output first, so that a reader blocked in Read returns at once
  // even while a writer holds the session in a slow call; then the channel, then the
  // connection, which also wakes the copy task.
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
      if (copyTask.joinable()) copyTask.join();
    });
  }

  // Copies the channel's two streams into the pipe until both have ended, the session fails
  // or a write fails.
  //
  // One task reads both streams. With a task for each, every packet that one of them took off
  // the socket woke the other, which read the socket in turn and woke the first: under a flood
  // of small packets (a shell's output comes about a kilobyte at a time) the two tasks took
  // turns several times per packet, and the flood crossed slower than with a plain client.
  //
  // Each read takes everything libssh holds for the stream. libssh opens its receive window
  // again after every read, however much it still buffers, so a reader that took less at a time
  // than the window let the server send without bound while the pipe's reader was slow (more
  // than 100 MB under a flood); the pane then kept printing long after a Ctrl-C. Emptying the
  // buffers each time keeps what libssh holds to about one window, and the pipe's reader paces
  // the server.
  void copy() {
    std::vector<char> bufs[2] = {std::vector<char>(kCopyChunk), std::vector<char>(kCopyChunk)};
    bool ended[2] = {false, false};
    for (;;) {
      int got[2] = {0, 0};
      bool failed = false;
      uint64_t ticket = 0;
      {
        auto lock = session->Acquire();
        if (!lock || sess == nullptr) return;
        for (int stream = 0; stream < 2 && !failed; ++stream) {
          if (ended[stream]) continue;
          std::vector<char>& buf = bufs[stream];
          if (const int held = ssh_channel_poll(sess, stream); held > 0 && size_t(held) > buf.size()) {
            buf.resize(size_t(held));
          }
          const int n = ssh_channel_read_nonblocking(sess, buf.data(), uint32_t(buf.size()), stream);
          failed = n == SSH_ERROR;
          ended[stream] = n == SSH_EOF || (n == 0 && ssh_channel_is_eof(sess));
          got[stream] = std::max(n, 0);
        }
        ticket = lock->Ticket();
      }
      for (int stream = 0; stream < 2; ++stream) {
        if (got[stream] > 0 && !pipe.Write(std::string_view(bufs[stream].data(), size_t(got[stream])))) return;
      }
      if (failed || (ended[0] && ended[1])) return;
      if (got[0] > 0 || got[1] > 0) continue;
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
  raw->copyTask = std::jthread([raw] {
    raw->copy();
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
// copy task does, so it and other channels' tasks keep draining the connection, and the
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
