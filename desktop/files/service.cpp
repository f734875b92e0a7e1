#include "desktop/files/service.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "desktop/files/transfer.h"

namespace korvel::desktop {

// --- Holds and the closer ---

struct connHold::holder {
  std::mutex mu;
  std::condition_variable cv;
  std::multiset<const sshsess::Conn*> held;
  struct retired {
    std::shared_ptr<sshsess::Conn> conn;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<retired> waiting;
  bool ended = false;

  void release(const sshsess::Conn* c) {
    {
      std::lock_guard lock(mu);
      held.erase(held.find(c));
    }
    cv.notify_all();
  }
};

connHold::connHold(connHold&& o) noexcept
    : holder_(std::move(o.holder_)), conn_(std::exchange(o.conn_, nullptr)) {}

connHold& connHold::operator=(connHold&& o) noexcept {
  if (this != &o) {
    if (holder_) holder_->release(conn_);
    holder_ = std::move(o.holder_);
    conn_ = std::exchange(o.conn_, nullptr);
  }
  return *this;
}

connHold::~connHold() {
  if (holder_) holder_->release(conn_);
}

namespace {

base::Result<sshsess::Conn> dialSSH(const std::string& ip, int port, const std::string& user,
                                    const std::string& password) {
  return sshsess::Dial(ip, port, user, password);
}

constexpr const char* kNotText = "该文件不是文本";

fileStamp stampOf(const sshsess::FileInfo& info) { return {info.Size, info.ModTime}; }

// Whether the edit widget gives these bytes back unchanged: valid UTF-8, and no NUL outside a
// log (a NUL marks a binary file; logs may hold them and are still read as text).
bool editableText(const std::string& data, const std::string& path) {
  if (!base::utf8::Valid(data)) return false;
  if (data.find('\0') == std::string::npos) return true;
  return isLogName(path.substr(path.rfind('/') + 1));
}

}  // namespace

fileSession::fileSession(fileSessionDeps deps) : deps_(std::move(deps)), holder_(std::make_shared<connHold::holder>()) {
  if (!deps_.Dial) deps_.Dial = dialSSH;
  // Each retired connection waits for its holds or its settle time, whichever comes first;
  // one that waits holds up none of the others.
  closer_ = std::thread([h = holder_] {
    std::unique_lock lock(h->mu);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::shared_ptr<sshsess::Conn>> due;
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto it = h->waiting.begin(); it != h->waiting.end();) {
        if (h->ended || !h->held.contains(it->conn.get()) || it->until <= now) {
          due.push_back(std::move(it->conn));
          it = h->waiting.erase(it);
        } else {
          next = std::min(next, it->until);
          ++it;
        }
      }
      if (!due.empty()) {
        lock.unlock();
        for (auto& c : due) (void)c->Close();
        due.clear();
        lock.lock();
        continue;
      }
      if (h->ended) return;
      if (next == std::chrono::steady_clock::time_point::max()) {
        h->cv.wait(lock);
      } else {
        h->cv.wait_until(lock, next);
      }
    }
  });
}

fileSession::~fileSession() { End(); }

void fileSession::End() {
  std::lock_guard end(endMu_);
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(holder_->mu);
    holder_->ended = true;
  }
  holder_->cv.notify_all();
  closer_.join();
}

base::Result<dialledHost> fileSession::Connect(const hostKey& key) const {
  auto login = deps_.Login(key);
  if (!login) return base::Fail(login.error());
  const int port = int(std::clamp<int64_t>(login->Port, 0, 65536));
  auto dialled = deps_.Dial(login->IP, port, login->User, login->Password);
  if (!dialled) return base::Fail(dialled.error());
  return dialledHost{std::make_shared<sshsess::Conn>(std::move(*dialled)), login->IP, login->User};
}

base::Result<std::vector<fileItem>> fileSession::List(sshsess::Conn& conn, const std::string& path) {
  auto listing = conn.ReadDir(path);
  if (!listing) return base::Fail(listing.error());
  return fileItems(std::move(*listing));
}

base::Status fileSession::OnLive(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                                 const std::function<base::Status(sshsess::Conn&)>& op) {
  auto l = live(conn);
  if (!l) return base::Fail(l.error());
  base::Status st = op(**l);
  if (st || !st.error().Is(sshsess::ErrNotSent)) return st;
  l = live(*l);
  if (!l) return base::Fail(l.error());
  return op(**l);
}

sshsess::EachResult fileSession::EachOnLive(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                                            const std::function<sshsess::EachResult(sshsess::Conn&)>& batch) {
  sshsess::EachResult r;
  const base::Status st = OnLive(live, conn, [&](sshsess::Conn& c) {
    r = batch(c);
    return r.Done == 0 ? r.Err : base::Ok();
  });
  if (!st && r.Done == 0) r.Err = st;
  return r;
}

editorRead fileSession::ReadText(sshsess::Conn& conn, const std::string& path) {
  sshsess::FileInfo seen;
  auto data = conn.ReadFileLimited(path, kEditLimit, &seen);
  if (!data) return {.body = base::Fail(data.error()), .stamp = std::nullopt};
  editorRead r{.body = std::string(), .stamp = stampOf(seen)};
  if (!editableText(*data, path)) {
    r.body = base::Fail(kNotText);
  } else {
    r.body = std::move(*data);
  }
  return r;
}

editorWrite fileSession::WriteText(const liveFn& live, const std::shared_ptr<sshsess::Conn>& first,
                                   const std::string& path, const std::string& text,
                                   const std::optional<fileStamp>& known) {
  // A connection the server ended is replaced first: the unsaved text goes through the new one.
  auto conn = live(first);
  editorWrite w;
  const auto attempt = [&]() -> base::Status {
    if (!conn) return base::Fail(conn.error());
    if (known) {
      // A file gone or no longer readable changed as much as one rewritten: the user decides.
      // A connection that failed meanwhile is the save's failure.
      auto now = (*conn)->Stat(path);
      if (now) {
        w.changed = stampOf(*now) != *known;
      } else if (now.error().Is(sshsess::ErrNotSent) || (*conn)->Closed()) {
        return base::Fail(now.error());
      } else {
        w.changed = true;
      }
      if (w.changed) return base::Ok();
    }
    TRY((*conn)->ReplaceFile(path, text));
    // What the next save compares with; unknown when the look-up fails, and that save writes.
    if (auto info = (*conn)->Stat(path)) w.written = stampOf(*info);
    return base::Ok();
  };
  w.st = attempt();
  // One that died while idle is found dead only now, before anything was sent: the save dials
  // again itself instead of asking for a second press. A session the user left refuses the
  // new dial, and keeps "连接已关闭".
  if (!w.st && conn && w.st.error().Is(sshsess::ErrNotSent)) {
    conn = live(*conn);
    w.st = attempt();
  }
  return w;
}

connHold fileSession::Hold(const std::shared_ptr<sshsess::Conn>& conn) {
  std::lock_guard lock(holder_->mu);
  holder_->held.insert(conn.get());
  return connHold(holder_, conn.get());
}

void fileSession::Retire(std::shared_ptr<sshsess::Conn> conn) {
  if (!conn) return;
  bool queued = false;
  {
    std::lock_guard lock(holder_->mu);
    queued = !holder_->ended;
    if (queued) holder_->waiting.push_back({conn, std::chrono::steady_clock::now() + deps_.Settle});
  }
  holder_->cv.notify_all();
  // After End no thread closes: the caller's task does.
  if (!queued) (void)conn->Close();
}

size_t fileSession::Held() {
  std::lock_guard lock(holder_->mu);
  return holder_->held.size();
}

size_t fileSession::Retiring() {
  std::lock_guard lock(holder_->mu);
  return holder_->waiting.size();
}

// --- Transfers ---

namespace {

// The last element of a remote path: "/" for slashes only, "." for an empty path.
std::string remoteName(const std::string& path) {
  if (path.empty()) return ".";
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The record with one progress report in it.
std::shared_ptr<const fileProgress> advanced(const fileProgress& p, int total, int done, std::string current,
                                             int64_t bytes, int64_t byteTotal) {
  auto next = std::make_shared<fileProgress>(p);
  next->Total = total;
  next->Done = done;
  next->Current = std::move(current);
  next->Bytes = bytes;
  next->ByteTotal = byteTotal;
  return next;
}

// The record at a transfer's end: the items that arrived, no current item, the error lines.
// Its bytes stay those the last progress report counted, the bytes actually moved, so a record
// whose items did not all arrive never reads as complete.
std::shared_ptr<const fileProgress> finished(const fileProgress& p, int arrived, std::vector<std::string> lines) {
  auto last = std::make_shared<fileProgress>(p);
  last->Done = arrived;
  last->Current.clear();
  last->Errors = std::move(lines);
  return last;
}

}  // namespace

base::Error transferSummary(const char* verb, const char* allFailed, int ok, int count, size_t failed) {
  if (ok == 0) return base::Error(allFailed);
  return base::Error(fmt::format("已{} {}/{}，{} 个失败", verb, ok, count, failed));
}

fileTransfers::fileTransfers(fileTransferDeps deps) : deps_(std::move(deps)) {}

int fileTransfers::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

transferEnd fileTransfers::Upload(const liveFn& live, std::shared_ptr<sshsess::Conn> conn,
                                  const std::vector<sshsess::UploadJob>& jobs, const std::vector<std::string>& lines,
                                  const std::string& note, const transferSink& sink) {
  std::vector<std::string> names;
  names.reserve(jobs.size());
  for (const auto& j : jobs) names.push_back(remoteName(j.Remote));
  const int count = int(jobs.size());
  // A connection found dead since (a request past its deadline ended it, the server dropped
  // it) is replaced first; a dial that fails is every job's failure, told in its own words.
  auto l = live(conn);
  if (l) conn = *l;
  // Held before the record goes up: a session left meanwhile closes it only after this ends.
  connHold hold = deps_.Hold(conn);
  std::shared_ptr<const fileProgress> record =
      std::make_shared<const fileProgress>(fileProgress{.Total = count, .Note = note});
  if (!sink.Start(record)) return {};
  {
    std::lock_guard lock(mu_);
    running_++;
  }
  deps_.Wake();

  transferThrottle throttle;
  const auto progress = [&](int i, int64_t done, int64_t total) {
    bool go = !deps_.Life.Done();
    if (go) {
      auto next = advanced(*record, count, i, names[size_t(i)], done, total);
      go = sink.Step(next);
      if (go) record = std::move(next);
    }
    if (throttle.Due(i, done, total, deps_.Now())) deps_.Wake();
    return go;
  };
  sshsess::UploadResult r;
  if (l) {
    r = conn->UploadAll(jobs, progress);
    // One that died while idle is found dead only at the channel's opening, before anything
    // was sent: dialled again once, and the whole upload goes through the new one.
    if (!r.Errors.empty() && !r.Errors[0] && r.Errors[0].error().Is(sshsess::ErrNotSent)) {
      l = live(conn);
      if (l) {
        hold = deps_.Hold(*l);
        conn = *l;
        r = conn->UploadAll(jobs, progress);
      }
    }
  }
  if (!l) {
    r = {.Handled = count, .Errors = std::vector<base::Status>(size_t(count), base::Status(base::Fail(l.error())))};
  }

  transferEnd end{.ran = true, .count = count};
  for (int i = 0; i < r.Handled; i++) {
    const base::Status& st = r.Errors[size_t(i)];
    if (st) {
      end.ok++;
    } else if (!st.error().Is(sshsess::ErrUploadInterrupted)) {
      end.lines.push_back(names[size_t(i)] + ": " + st.error().Message());
    }
  }
  end.lines.insert(end.lines.end(), lines.begin(), lines.end());
  end.record = finished(*record, end.ok, end.lines);
  {
    std::lock_guard lock(mu_);
    running_--;
  }
  return end;
}

transferEnd fileTransfers::DownloadDir(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                                       const std::string& remote, const std::string& local, const std::string& name,
                                       const transferSink& sink) {
  std::shared_ptr<const fileProgress> record = std::make_shared<const fileProgress>(fileProgress{.Download = true});
  if (!sink.Start(record)) return {};
  {
    std::lock_guard lock(mu_);
    running_++;
  }
  deps_.Wake();

  transferThrottle throttle;
  const auto progress = [&](int i, int n, const std::string& rel, int64_t done, int64_t total) {
    bool go = !deps_.Life.Done();
    if (go) {
      auto next = advanced(*record, n, i, rel.empty() ? name : rel, done, total);
      go = sink.Step(next);
      if (go) record = std::move(next);
    }
    if (throttle.Due(i, done, total, deps_.Now())) deps_.Wake();
    return go;
  };
  auto l = live(conn);
  sshsess::DownloadResult r;
  if (l) r = (*l)->DownloadDir(remote, local, progress);
  // Found dead only at the channel's opening (it died while idle): dialled again once.
  if (l && !r.Err && r.Err.error().Is(sshsess::ErrNotSent)) {
    l = live(*l);
    if (l) r = (*l)->DownloadDir(remote, local, progress);
  }
  if (!l) r.Err = base::Fail(l.error());

  transferEnd end{.ran = true, .count = int(r.Names.size()), .err = r.Err};
  if (r.Err) {
    for (int i = 0; i < r.Handled; i++) {
      const base::Status& st = r.Errors[size_t(i)];
      if (st) {
        end.ok++;
      } else if (!st.error().Is(sshsess::ErrDownloadInterrupted)) {
        const std::string& item = r.Names[size_t(i)].empty() ? name : r.Names[size_t(i)];
        end.lines.push_back(item + ": " + st.error().Message());
      }
    }
    end.record = finished(*record, end.ok, end.lines);
  }
  {
    std::lock_guard lock(mu_);
    running_--;
  }
  return end;
}

base::Status fileTransfers::Check(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                                  const std::string& remote) {
  // A connection found dead since is replaced before anything is asked of it.
  auto l = live(conn);
  if (!l) return base::Fail(l.error());
  base::Status can = (*l)->CheckDownload(remote);
  // Found dead only now, before anything was sent (it died while idle): dialled again once.
  if (!can && can.error().Is(sshsess::ErrNotSent)) {
    l = live(*l);
    if (!l) return base::Fail(l.error());
    can = (*l)->CheckDownload(remote);
  }
  return can;
}

base::Status fileTransfers::Download(const liveFn& live, const std::shared_ptr<sshsess::Conn>& conn,
                                     const std::string& remote, const std::string& local) {
  auto l = live(conn);
  if (!l) return base::Fail(l.error());
  return (*l)->Download(remote, local);
}

}  // namespace korvel::desktop
