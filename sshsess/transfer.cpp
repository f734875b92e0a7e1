// Folder download and upload: many items over one SFTP channel, with progress, an error slot
// per item, and stopping when the progress function says so.
#include "sshsess/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "sshsess/local_files.h"
#include "sshsess/replace.h"
#include "sshsess/sftp_client.h"

namespace korvel::sshsess {

const base::Error ErrUploadInterrupted = base::Error::Sentinel("上传已中断");
const base::Error ErrDownloadInterrupted = base::Error::Sentinel("下载已中断");

base::Error ErrUploadTooLarge(int64_t limit) { return base::Error(fmt::format("超过 {} MiB 限制", limit >> 20)); }

namespace detail {
namespace {

const char* const kBadPath = "路径无效";

bool badPart(std::string_view part) {
  return part.empty() || part == "." || part == ".." || part.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos;
}

// One folder of the walk: its remote path, its Rel, its sorted listing and the next entry.
struct walkLevel {
  std::string folder;
  std::string rel;
  std::vector<FileInfo> entries;
  size_t next = 0;
};

// Records a folder as visited, appends its item and lists it in name order.
base::Result<walkLevel> enter(const std::string& folder, const std::string& rel, const DirLister& list,
                              std::set<std::string>& seen, std::vector<downloadItem>& items) {
  if (!seen.insert(folder).second) return base::Fail("目录循环");
  items.push_back({folder, rel, true, 0});
  TRY_ASSIGN(auto entries, list(folder));
  std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.Name < b.Name; });
  return walkLevel{folder, rel, std::move(entries), 0};
}

// Reports each chunk; false from the report ends the copy after that chunk was handled.
struct countReader {
  std::function<bool(int64_t)> report;
  base::Status Count(size_t n) {
    if (n > 0 && report && !report(int64_t(n))) return base::Fail(ErrUploadInterrupted);
    return base::Ok();
  }
};

// Copies one remote file to `name` in the local folder `dirFd` (opened without following
// links), through a temporary file, so that an interrupted or failed copy leaves nothing.
base::Status saveRemote(SftpClient& sftp, const std::string& remote, int64_t size, int dirFd, const std::string& name,
                        const std::function<bool(int64_t)>& report) {
  TRY_ASSIGN(auto f, sftp.Open(remote, O_RDONLY, 0));
  countReader counter{report};
  base::Status st = WriteReplacing(dirFd, name, [&](int fd) {
    return PipelineInto(f, size, fd, [&](size_t n) { return counter.Count(n); });
  });
  if (!st && st.error().Is(ErrUploadInterrupted)) return base::Fail(ErrDownloadInterrupted);
  return st;
}

// A folder an upload puts this many files into or more is listed once, when first found, so
// that a file whose name is not in the listing needs no look-up of what stood there; below it
// a look-up per file is cheaper than listing a folder that may hold thousands of entries.
constexpr int kListFolderFrom = 16;

// The remote folders one upload made or found, so that each is looked up once per run, and the
// names that stood in them, so that a new file needs no look-up of its target.
class remoteFolders {
 public:
  // Counts the files each folder of the run receives, to know which are worth listing.
  explicit remoteFolders(const std::vector<UploadJob>& jobs) {
    for (const auto& j : jobs) {
      if (!j.Dir) filesIn_[DirOf(CleanPath(j.Remote))]++;
    }
  }

  // Makes sure the folder exists (with its parents).
  base::Status ensure(SftpClient& sftp, const std::string& path) {
    if (known_.contains(path)) return base::Ok();
    if (auto info = sftp.Stat(path)) {
      if (!info->Dir) return base::Fail(path + ": 不是目录");
      folder found;
      if (auto it = filesIn_.find(path); it != filesIn_.end() && it->second >= kListFolderFrom) {
        // A failed listing only costs the look-ups it would have saved.
        if (auto entries = sftp.ReadDir(path)) {
          found.listed = true;
          for (auto& e : *entries) found.names.emplace(e.Name, std::move(e));
        }
      }
      known_[path] = std::move(found);
      return base::Ok();
    }
    if (const std::string parent = DirOf(path); parent != path && parent != "." && parent != "/") {
      TRY(ensure(sftp, parent));
    }
    folder made;
    made.listed = true;
    if (auto st = sftp.Mkdir(path); !st) {
      // Someone else may have made it meanwhile; a folder there is what was asked for, but what
      // stands in it is unknown.
      auto info = sftp.Lstat(path);
      if (!info || !info->Dir) return base::Fail(st.error());
      made.listed = false;
    }
    known_[path] = std::move(made);
    return base::Ok();
  }

  // Whether ensure has been through the folder, so that it sends no request for it.
  bool known(const std::string& path) const { return known_.contains(path); }

  // Whether nothing stood at `name` in the folder when the run made or listed it (after ensure).
  bool fresh(const std::string& path, const std::string& name) const {
    auto it = known_.find(path);
    return it != known_.end() && it->second.listed && !it->second.names.contains(name);
  }

  // The regular file the folder's listing showed at `name`, if any.
  const FileInfo* listedFile(const std::string& path, const std::string& name) const {
    auto it = known_.find(path);
    if (it == known_.end()) return nullptr;
    auto e = it->second.names.find(name);
    return e != it->second.names.end() && S_ISREG(e->second.Mode) ? &e->second : nullptr;
  }

 private:
  struct folder {
    bool listed = false;                      // made by this run, or listed when found
    std::map<std::string, FileInfo> names;    // what the listing held
  };
  std::map<std::string, folder> known_;
  std::map<std::string, int> filesIn_;
};

// Uploads one job. A file goes through ReplaceRemote, so a stopped or failed copy leaves the
// file that stood there as it was and no partial file.
base::Status putFile(SftpClient& sftp, remoteFolders& folders, const UploadJob& job, const std::string& owner,
                     const std::function<bool(int64_t)>& report) {
  const auto nothing = [](const std::string& p) { return p.empty() || p == "/" || p == "."; };
  if (job.Dir) {
    if (nothing(job.Remote)) return base::Ok();
    return folders.ensure(sftp, CleanPath(job.Remote));
  }
  UniqueFd local(open(job.Local.c_str(), O_RDONLY | O_CLOEXEC));
  if (local.get() < 0) return base::Fail(fmt::format("open {}: {}", job.Local, std::strerror(errno)));
  replaceHow how;
  how.owner = owner;
  // What it replaces keeps its owner and group (in place where a replacement would change them).
  how.keepFile = true;
  const std::string target = CleanPath(job.Remote);
  if (const std::string parent = DirOf(target); !nothing(parent)) {
    TRY(folders.ensure(sftp, parent));
    const std::string name = target.substr(target.rfind('/') + 1);
    how.fresh = folders.fresh(parent, name);
    how.listed = folders.listedFile(parent, name);
  }
  // Full chunks whatever size the file reports: a /proc file reports 0 and holds megabytes, a
  // pipe hands out what it holds at a time. The bytes read are counted against the limit, so a
  // file that yields more than it reported is stopped there too. The reported size only sizes
  // the first buffer.
  struct stat st {};
  const bool known = fstat(local.get(), &st) == 0;
  const int64_t size = known && st.st_size >= 0 ? int64_t(st.st_size) : -1;
  how.create = known ? NewFileModeFrom(st.st_mode) : kNewFileMode;
  how.size = size;
  countReader counter{report};
  int64_t sent = 0;
  const auto readChunk = [&](std::span<char> buf) -> base::Result<size_t> {
    size_t got = 0;
    while (got < buf.size()) {
      const ssize_t n = read(local.get(), buf.data() + got, buf.size() - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(fmt::format("read {}: {}", job.Local, std::strerror(errno)));
      }
      got += size_t(n);
    }
    sent = SaturatingAdd(sent, int64_t(got));
    if (job.Limit >= 0 && sent > job.Limit) return base::Fail(ErrUploadTooLarge(job.Limit));
    return got;
  };
  // Progress counts the bytes the server confirmed; the last write goes out with the close.
  return ReplaceRemote(
      sftp, job.Remote,
      [&](RemoteFile& f) -> base::Result<uint64_t> {
        TRY(f.Stream(size, readChunk, [&](size_t n) { return counter.Count(n); }, true));
        return uint64_t(sent);
      },
      how);
}

// The small files of an upload, several at a time: each is one open of its temporary, one
// write sent with its close, and one rename to the target, so that one file at a time costs
// three round trips where a window of them costs about three in all. A file goes in only where
// nothing has to be looked up first (its folder is known, and the listing shows the old file or
// that nothing stood there) and its bytes fit one write. The rules are those of ReplaceRemote:
// a file that stands there is first opened for writing without truncation in the same write
// as the temporary's open, so the server's refusal ends the job before anything changes, and
// is replaced with posix-rename once the new bytes are confirmed; a new file takes its name
// with posix-rename too, or with the plain rename on a server without it. What the window
// cannot do goes the one-at-a-time way (ReplaceRemote) afterwards: a folder that refuses the
// temporary of a file standing there, or a server that offers posix-rename yet refuses it
// (from then on no replacement joins the window). A failed or stopped file leaves no
// temporary: it is removed, over a new channel where the window's broke, and recorded for the
// next connection where even that fails.
class smallUploads {
 public:
  smallUploads(SftpClient& sftp, const std::string& owner, UploadResult& r, int64_t& done, int64_t total,
               const UploadProgress& progress)
      : sftp_(sftp), owner_(owner), r_(r), done_(done), total_(total), progress_(progress) {}

  // A small job's bytes (at most one write) and the mode a new remote file of it gets.
  struct smallFile {
    std::string data;
    mode_t create;
  };

  // Reads a small job; nothing for a file too large or unreadable here, which the
  // one-at-a-time way then handles, with its own errors.
  static std::optional<smallFile> read(const UploadJob& job) {
    UniqueFd local(open(job.Local.c_str(), O_RDONLY | O_CLOEXEC));
    if (local.get() < 0) return std::nullopt;
    struct stat st {};
    if (fstat(local.get(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > Tuning().writeChunk) return std::nullopt;
    // Sized by what the file reports, and one byte to see its end; a file that holds more gets
    // room up to one byte past a write.
    std::string data(size_t(st.st_size) + 1, '\0');
    size_t got = 0;
    for (;;) {
      if (got == data.size()) {
        if (data.size() > Tuning().writeChunk) break;
        data.resize(Tuning().writeChunk + 1);
      }
      const ssize_t n = ::read(local.get(), data.data() + got, data.size() - got);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      got += size_t(n);
    }
    if (got > Tuning().writeChunk || (job.Limit >= 0 && int64_t(got) > job.Limit)) return std::nullopt;
    data.resize(got);
    return smallFile{std::move(data), NewFileModeFrom(st.st_mode)};
  }

  bool full() const { return files_.size() >= std::max<size_t>(1, Tuning().writeDepth); }
  bool stopped() const { return stopped_; }
  // The highest job index started, -1 before the first.
  int last() const { return last_; }

  // Starts job `i`: its temporary is opened beside `target` with `mode`. Where a file stands at
  // the target (`replacing`), the server is asked in the same write whether the user may write
  // it: an open for writing without truncation, closed again.
  void start(int i, const std::string& target, mode_t mode, std::string data, const FileInfo* replacing) {
    last_ = i;
    file f;
    f.job = i;
    f.target = target;
    f.temp = ReplaceTempFor(target);
    f.data = std::move(data);
    f.replacing = replacing != nullptr;
    f.mode = mode;
    if (replacing != nullptr) f.owner = {replacing->Uid, replacing->Gid};
    std::string packets;
    if (replacing) {
      f.probeId = sftp_.NextId();
      f.due.push_back(f.probeId);
      packets = SftpClient::OpenRequest(f.probeId, target, O_WRONLY, 0);
    }
    f.openId = sftp_.NextId();
    f.due.push_back(f.openId);
    packets += SftpClient::OpenRequest(f.openId, f.temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    files_.push_back(std::move(f));
    if (auto st = sftp_.Send(packets, SftpClient::Deadline()); !st) wireFailed(st.error());
  }

  // Reads replies until fewer than a window of files is in flight (`all`: until none is).
  void drain(bool all) {
    while (!files_.empty() && (all || full())) step();
  }

  // Stops: no file is replaced from now on; what is in flight is ended and its temporary
  // removed.
  void stop() {
    stopped_ = true;
    drain(true);
  }

  // Whether files that replace another may still join: the server offers posix-rename and has
  // not refused it.
  bool replaces() const { return posixRename_; }
  // The jobs that go the one-at-a-time way after all, which handles what the window does not:
  // the folder refused the temporary, or the server refused posix-rename. Taken once.
  std::vector<int> takeRedo() { return std::exchange(redo_, {}); }

 private:
  enum stage { opening, writing, renaming, removing };
  struct file {
    int job = 0;
    std::string target, temp, data, handle;
    stage at = opening;
    bool replacing = false;
    bool posix = false;  // its rename is posix-rename
    uint32_t probeId = 0, openId = 0, writeId = 0, closeId = 0, renameId = 0, removeId = 0;
    std::vector<uint32_t> due;  // the requests whose replies are still to come
    bool redo = false;          // to go the one-at-a-time way
    bool counted = false;       // its bytes were counted as done
    mode_t mode = 0;            // the permission bits it is to have
    std::pair<uint32_t, uint32_t> owner;  // owner and group of the file it replaces
    uint32_t fstatId = 0;
    base::Status st = base::Ok();  // the file's first failure
  };

  // One reply, and what follows from it for its file.
  void step() {
    auto reply = sftp_.ReadReply(SftpClient::Deadline());
    if (!reply) return wireFailed(reply.error());
    const uint32_t id = reply->id;
    auto it = std::find_if(files_.begin(), files_.end(), [&](const file& f) { return std::ranges::find(f.due, id) != f.due.end(); });
    if (it == files_.end()) return wireFailed(sftp_.Invalid());
    file& f = *it;
    std::erase(f.due, id);
    const auto send = [&](const std::string& packets) {
      if (auto st = sftp_.Send(packets, SftpClient::Deadline()); !st) wireFailed(st.error());
    };
    switch (f.at) {
      case opening: {
        if (id == f.probeId || id == f.openId) {
          auto h = sftp_.HandleOf(*reply);
          if (h && id == f.probeId) {
            // The server would let the user write it; the handle is given back at once.
            const uint32_t closeId = sftp_.NextId();
            f.due.push_back(closeId);
            return send(SftpClient::CloseRequest(closeId, *h));
          }
          if (h) {
            f.handle = std::move(*h);
          } else if (id == f.openId && f.replacing && sftp_.LastStatus() == SSH_FX_PERMISSION_DENIED) {
            f.redo = true;  // a folder closed to the user: in place, with what that takes
          } else if (f.st) {
            f.st = base::Fail(h.error());
          }
        }
        if (!f.due.empty()) return;
        if (!f.st || f.redo) {
          if (!f.st) f.redo = false;  // a refused probe is the answer
          if (f.handle.empty()) return finish(it);
          // The temporary was made: it goes again.
          f.closeId = sftp_.NextId();
          f.removeId = sftp_.NextId();
          f.due = {f.closeId, f.removeId};
          f.at = removing;
          return send(SftpClient::CloseRequest(f.closeId, f.handle) + SftpClient::RemoveRequest(f.removeId, f.temp));
        }
        std::string packets;
        if (f.replacing) {
          // The bits set again past the server's umask, and the temporary's owner asked for: one
          // that differs from the replaced file's sends this file the one-at-a-time way, which
          // writes it in place so that it stays theirs.
          f.fstatId = sftp_.NextId();
          const uint32_t chmodId = sftp_.NextId();
          f.due.push_back(f.fstatId);
          f.due.push_back(chmodId);
          packets = SftpClient::FstatRequest(f.fstatId, f.handle) + SftpClient::FchmodRequest(chmodId, f.handle, f.mode);
        }
        if (!f.data.empty() && !stopped_) {
          f.writeId = sftp_.NextId();
          f.due.push_back(f.writeId);
          packets += SftpClient::WriteRequest(f.writeId, f.handle, 0, f.data);
        }
        f.closeId = sftp_.NextId();
        f.due.push_back(f.closeId);
        packets += SftpClient::CloseRequest(f.closeId, f.handle);
        f.at = writing;
        return send(packets);
      }
      case writing: {
        if (id == f.fstatId) {
          auto made = sftp_.AttrsOf(*reply);
          if (!made && f.st) f.st = base::Fail(made.error());
          if (made && (made->Uid != f.owner.first || made->Gid != f.owner.second)) f.redo = true;
        } else if (base::Status st = sftp_.StatusOf(*reply); !st && f.st) {
          f.st = st;
        }
        if (!f.due.empty()) return;
        if (f.redo && f.st) return remove(f);
        if (f.st && !stopped_) {
          // Confirmed: counted as done, and then the caller may still stop it.
          done_ = SaturatingAdd(done_, int64_t(f.data.size()));
          f.counted = true;
          if (!f.data.empty() && progress_ && !progress_(last_, done_, total_)) stopped_ = true;
        }
        if (stopped_ && f.st) f.st = base::Fail(ErrUploadInterrupted);
        if (!f.st) return remove(f);
        f.renameId = sftp_.NextId();
        f.due = {f.renameId};
        f.at = renaming;
        f.posix = posixRename_;
        return send(f.posix ? SftpClient::PosixRenameRequest(f.renameId, f.temp, f.target)
                            : RenameRequest(f.renameId, f.temp, f.target));
      }
      case renaming:
        if (auto st = sftp_.StatusOf(*reply); !st) {
          const int code = sftp_.LastStatus();
          if (f.posix && (code == SSH_FX_PERMISSION_DENIED || code == SSH_FX_OP_UNSUPPORTED)) {
            // Offered yet refused as a request: this file and those after it go the other way.
            posixRename_ = false;
            f.redo = true;
            if (f.counted) done_ -= int64_t(f.data.size());
          } else {
            f.st = st;
          }
          return remove(f);
        }
        return finish(it);
      case removing:
        if (!f.due.empty()) return;
        return finish(it);
    }
  }

  void remove(file& f) {
    f.removeId = sftp_.NextId();
    f.due = {f.removeId};
    f.at = removing;
    if (auto st = sftp_.Send(SftpClient::RemoveRequest(f.removeId, f.temp), SftpClient::Deadline()); !st) wireFailed(st.error());
  }

  void finish(std::deque<file>::iterator it) {
    if (it->redo && !stopped_) {
      redo_.push_back(it->job);
    } else {
      r_.Errors[size_t(it->job)] = it->redo ? base::Status(base::Fail(ErrUploadInterrupted)) : std::move(it->st);
    }
    files_.erase(it);
  }

  // The channel was left: every file in flight fails with its error, and the temporaries that
  // may stand are removed over a new channel, or recorded for the next connection.
  void wireFailed(const base::Error& e) {
    std::deque<file> gone = std::exchange(files_, {});
    for (file& f : gone) {
      RemoveTemp(sftp_, owner_, f.temp);
      r_.Errors[size_t(f.job)] = f.st ? base::Fail(e) : std::move(f.st);
    }
  }

  SftpClient& sftp_;
  const std::string& owner_;
  UploadResult& r_;
  int64_t& done_;
  const int64_t total_;
  const UploadProgress& progress_;
  std::deque<file> files_;
  std::vector<int> redo_;
  int last_ = -1;
  bool stopped_ = false;
  bool posixRename_ = sftp_.HasPosixRename();
};

// The local half of a download: a task of its own writes the received chunks to the file, so
// that the receiving task goes on taking replies off the channel (and decrypting them) while the
// page cache takes the bytes. The chunks are written from where the reader received them, not
// copied: the reader asks for them back (reclaim) before it reuses their room, and waits until
// they are written then, so memory stays bounded by the reader's buffer however slow the disk.
// The task starts with the second chunk: a file of one chunk is written on the receiving task,
// as a thread would cost more than it saves.
class fileWriter {
 public:
  explicit fileWriter(int fd) : fd_(fd) {}
  ~fileWriter() { cancel(); }
  fileWriter(const fileWriter&) = delete;
  fileWriter& operator=(const fileWriter&) = delete;

  // Writes the chunk, or queues it to be written as it stands until reclaim; the write error
  // once a write failed.
  base::Status put(std::span<const char> chunk) {
    if (chunk.empty()) return base::Ok();
    if (first_) {
      first_ = false;
      return WriteAll(fd_, chunk);
    }
    std::lock_guard lk(mu_);
    if (!task_.joinable()) task_ = std::jthread([this] { run(); });
    if (!st_) return st_;
    queue_.push_back(chunk);
    work_.notify_one();
    return base::Ok();
  }

  // Returns once no queued chunk is held: each was written, or dropped after a failed write.
  void reclaim() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return queue_.empty() && !writing_; });
  }

  // Waits until every queued chunk is written; the first write error.
  base::Status finish() {
    stop(false);
    return st_;
  }

  // Ends the writer without writing what still waits (the file is to be dropped).
  void cancel() { stop(true); }

 private:
  void stop(bool drop) {
    {
      std::lock_guard lk(mu_);
      if (drop) queue_.clear();
      ending_ = true;
      work_.notify_one();
    }
    if (task_.joinable()) task_.join();
  }

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      work_.wait(lk, [&] { return !queue_.empty() || ending_; });
      if (queue_.empty()) return;
      const std::span<const char> chunk = queue_.front();
      queue_.pop_front();
      writing_ = true;
      lk.unlock();
      base::Status st = WriteAll(fd_, chunk);
      lk.lock();
      writing_ = false;
      if (!st) {
        st_ = st;
        queue_.clear();
      }
      if (queue_.empty()) idle_.notify_all();
      if (!st_) return;
    }
  }

  const int fd_;
  bool first_ = true;                         // the next chunk is the file's first
  std::mutex mu_;
  std::condition_variable work_, idle_;
  std::deque<std::span<const char>> queue_;   // chunks waiting to be written, in file order
  // A chunk taken off the queue is being written.
  bool writing_ = false;
  bool ending_ = false;
  base::Status st_ = base::Ok();              // the first write error
  std::jthread task_;                         // started with the second chunk
};

}  // namespace

base::Status PipelineInto(RemoteFile& f, int64_t sizeHint, int fd, const std::function<base::Status(size_t)>& received) {
  fileWriter writer(fd);
  base::Status st = f.Pipeline(
      sizeHint,
      [&](std::span<const char> chunk) -> base::Status {
        TRY(writer.put(chunk));
        return received ? received(chunk.size()) : base::Ok();
      },
      [&] { writer.reclaim(); });
  if (!st) {
    writer.cancel();
    return st;
  }
  return writer.finish();
}

std::pair<std::string, bool> safeRemoteChild(const std::string& folder, const std::string& name) {
  if (badPart(name)) return {"", false};
  return {folder == "/" ? "/" + name : folder + "/" + name, true};
}

// Depth first without recursion: a stack of the folders being listed, so that a server
// answering with folder after folder can neither exhaust the stack nor, past the bound, memory.
base::Result<std::vector<downloadItem>> planDownload(const std::string& remote, const DirLister& list) {
  std::string root = CleanPath(remote);
  if (root == ".") root = "/";
  std::vector<downloadItem> items;
  std::set<std::string> seen;
  std::vector<walkLevel> stack;
  TRY_ASSIGN(auto top, enter(root, "", list, seen, items));
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    walkLevel& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const FileInfo& e = level.entries[level.next++];
    auto [child, ok] = safeRemoteChild(level.folder, e.Name);
    if (!ok || S_ISLNK(e.Mode)) continue;
    const std::string childRel = level.rel.empty() ? e.Name : level.rel + "/" + e.Name;
    if (e.Dir) {
      if (stack.size() > kMaxTreeDepth) return base::Fail(ErrTreeTooDeep());
      TRY_ASSIGN(auto sub, enter(child, childRel, list, seen, items));
      stack.push_back(std::move(sub));  // `level` is not used after this
    } else if (S_ISREG(e.Mode)) {
      items.push_back({child, childRel, false, e.Size});
    }
  }
  return items;
}

base::Error ErrTreeTooDeep() { return base::Error(fmt::format("目录层级超过 {} 层", kMaxTreeDepth)); }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

base::Result<std::string> localUnder(const std::string& root, const std::string& rel) {
  const std::string base = CleanPath(root);
  if (rel.empty()) return base;
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('/', start);
    if (badPart(std::string_view(rel).substr(start, end == std::string::npos ? std::string::npos : end - start))) {
      return base::Fail(kBadPath);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string joined = CleanPath(base + "/" + rel);
  // The parts were checked above; this guards the join itself.
  const std::string prefix = base == "/" ? "/" : base + "/";
  if (!joined.starts_with(prefix) || joined.size() == prefix.size()) return base::Fail(kBadPath);
  return joined;
}

int64_t uploadByteTotal(const std::vector<UploadJob>& jobs) {
  int64_t total = 0;
  for (const auto& j : jobs) {
    if (j.Dir || j.Local.empty()) continue;
    struct stat st {};
    if (stat(j.Local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total = SaturatingAdd(total, st.st_size);
  }
  return total;
}

}  // namespace detail

DownloadResult Conn::DownloadDir(const std::string& remote, const std::string& local, const DownloadProgress& progress) {
  DownloadResult r;
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  if (std::find_if(local.begin(), local.end(), notSpace) == local.end()) {
    r.Err = base::Fail("路径无效");
    return r;
  }
  if (!client_) {
    r.Err = base::Fail(detail::ErrClosed());
    return r;
  }
  auto opened = detail::SftpClient::Open(client_);
  if (!opened) {
    r.Err = base::Fail(opened.error());
    return r;
  }
  detail::SftpClient& sftp = **opened;
  auto plan = detail::planDownload(remote, [&](const std::string& p) { return sftp.ReadDir(p); });
  if (!plan) {
    r.Err = base::Fail(plan.error());
    return r;
  }
  const auto& items = *plan;
  const int count = int(items.size());
  const std::string root = detail::CleanPath(local);
  std::string baseName = root.substr(root.rfind('/') + 1);
  if (baseName.empty()) baseName = root;
  // The chosen folder is the user's and may be a link; the target folder in it, named after the
  // remote one, is opened without following a link like every level below it.
  const auto [above, targetName] = detail::SplitTarget(root);
  int64_t total = 0;
  for (const auto& it : items) {
    if (!it.Dir && it.Size > 0) total = detail::SaturatingAdd(total, it.Size);
    r.Names.push_back(it.Rel.empty() ? baseName : it.Rel);
  }
  r.Errors.resize(items.size());
  int64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const auto& it = items[size_t(i)];
    if (progress && !progress(i, count, it.Rel, done, total)) {
      r.Handled = i;
      return r;
    }
    base::Status st = [&]() -> base::Status {
      TRY(detail::localUnder(local, it.Rel));
      auto parts = detail::SplitPath(it.Rel);
      if (!targetName.empty()) parts.insert(parts.begin(), targetName);
      if (it.Dir) {
        TRY(detail::OpenDirBelow(above, parts));
        return base::Ok();
      }
      const std::string name = parts.back();
      parts.pop_back();
      TRY_ASSIGN(auto dir, detail::OpenDirBelow(above, parts));
      return detail::saveRemote(sftp, it.Remote, it.Size, dir.get(), name, [&](int64_t n) {
        done = detail::SaturatingAdd(done, n);
        return !progress || progress(i, count, it.Rel, done, total);
      });
    }();
    r.Errors[size_t(i)] = st;
    if (!st && st.error().Is(ErrDownloadInterrupted)) {
      r.Handled = i + 1;
      return r;
    }
  }
  r.Handled = count;
  return r;
}

UploadResult Conn::UploadAll(const std::vector<UploadJob>& jobs, const UploadProgress& progress) {
  UploadResult r;
  r.Errors.resize(jobs.size());
  if (jobs.empty()) return r;
  const int count = int(jobs.size());
  auto opened = client_ ? detail::SftpClient::Open(client_) : base::Result<std::unique_ptr<detail::SftpClient>>(base::Fail(detail::ErrClosed()));
  if (!opened) {
    for (auto& e : r.Errors) e = base::Fail(opened.error());
    r.Handled = count;
    return r;
  }
  detail::SftpClient& sftp = **opened;
  detail::remoteFolders folders(jobs);
  const int64_t total = detail::uploadByteTotal(jobs);
  int64_t done = 0;
  detail::smallUploads small(sftp, owner_, r, done, total, progress);
  // Runs jobs the one-at-a-time way; false once one was stopped.
  const auto alone = [&](const std::vector<int>& which) {
    for (int i : which) {
      base::Status st = detail::putFile(sftp, folders, jobs[size_t(i)], owner_, [&](int64_t n) {
        done = detail::SaturatingAdd(done, n);
        return !progress || progress(i, done, total);
      });
      r.Errors[size_t(i)] = st;
      if (!st && st.error().Is(ErrUploadInterrupted)) return false;
    }
    return true;
  };
  for (int i = 0; i < count; ++i) {
    if (small.stopped() || (progress && !progress(i, done, total))) {
      small.stop();
      r.Handled = std::max(i, small.last() + 1);
      return r;
    }
    const UploadJob& job = jobs[size_t(i)];
    if (!job.Dir) {
      // A small file whose folder is known and whose old mode needs no look-up joins the window.
      const std::string target = detail::CleanPath(job.Remote);
      const std::string parent = detail::DirOf(target), name = target.substr(target.rfind('/') + 1);
      if (parent != "." && parent != "/" && folders.known(parent)) {
        const FileInfo* listed = folders.listedFile(parent, name);
        if ((listed != nullptr && small.replaces()) || folders.fresh(parent, name)) {
          if (auto file = detail::smallUploads::read(job)) {
            // A replaced file keeps its mode; a new one takes the local file's.
            small.start(i, job.Remote, listed != nullptr ? mode_t(listed->Mode & 07777) : file->create,
                        std::move(file->data), listed);
            small.drain(false);
            continue;
          }
        }
      }
    }
    // Anything else goes alone, once the window is empty.
    small.drain(true);
    if (small.stopped() || !alone(small.takeRedo())) {
      r.Handled = small.last() + 1;
      return r;
    }
    if (!alone({i})) {
      r.Handled = i + 1;
      return r;
    }
  }
  small.drain(true);
  if (small.stopped() || !alone(small.takeRedo())) {
    r.Handled = small.last() + 1;
    return r;
  }
  r.Handled = count;
  return r;
}

}  // namespace korvel::sshsess
