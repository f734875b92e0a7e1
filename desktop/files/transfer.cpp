// The file page's transfers: uploads of picked local files and folders, a file download to a
// path picked in the save dialog and a folder download into a picked folder, with the transfer
// panel's record written under mu and redraws limited by transferThrottle.
//
// Each starts on a task of its own and claims the busy guard only once its chooser or dialog
// answered; a session change (leaving the page) makes the progress functions answer false, so
// the transfer stops after its current chunk and reports nothing.
#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/files/files.h"
#include "desktop/files/ops.h"
#include "desktop/files/transfer.h"
#include "sshsess/sftp_client.h"

namespace korvel::desktop {
namespace {

using Clock = std::chrono::steady_clock;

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

// "verb %d/%d，%d 个失败" or the all-failed text, as the error banner's text.
base::Error summary(const char* verb, const char* allFailed, int ok, int count, size_t failed) {
  if (ok == 0) return base::Error(allFailed);
  return base::Error(fmt::format("已{} {}/{}，{} 个失败", verb, ok, count, failed));
}

}  // namespace

void App::promptUpload(const std::string& folder) {
  go([this, target = cleanRemote(folder)] {
    auto picked = pickUpload(life());
    if (!picked) {
      if (!pickCanceled(picked.error()) && !life().Done()) bannerMsg(picked.error(), "");
      return;
    }
    fileAction a = beginFileAction();
    if (!a.ok) return;
    uploadPlan plan = planUploadSelections(*picked, target);
    if (!plan.err) return finishFileAction(a.gen, plan.err, false);
    if (!plan.jobs.empty()) {
      return runUploads(a.conn, a.gen, std::move(plan.jobs), std::move(plan.lines), uploadSkipNote(plan.skipped));
    }
    {
      std::lock_guard lock(mu);
      if (fileGen == a.gen) {
        fileBusy = false;
        if (plan.lines.empty()) {
          const base::Error nothing("没有可上传的文件");
          noteBannerLocked(&nothing, "");
        } else {
          // Every pick was refused: none of them arrived.
          const int n = int(plan.lines.size());
          fileUpload = std::make_shared<const fileProgress>(fileProgress{.Done = 0, .Total = n, .Errors = plan.lines});
          const base::Error failed("上传失败");
          noteBannerLocked(&failed, "");
        }
      }
    }
    invalidate();
  });
}

void App::runUploads(std::shared_ptr<sshsess::Conn> conn, int64_t gen, std::vector<sshsess::UploadJob> jobs,
                     std::vector<std::string> lines, std::string note) {
  std::vector<std::string> names;
  names.reserve(jobs.size());
  for (const auto& j : jobs) names.push_back(remoteName(j.Remote));
  const int count = int(jobs.size());
  {
    std::lock_guard lock(mu);
    if (fileGen != gen) return;
    fileUpload = std::make_shared<const fileProgress>(fileProgress{.Total = count, .Note = note});
    fileUploading.insert(conn.get());
  }
  invalidate();

  transferThrottle throttle;
  sshsess::UploadResult r = conn->UploadAll(jobs, [&](int i, int64_t done, int64_t total) {
    bool go = !life().Done();
    {
      std::lock_guard lock(mu);
      go = go && fileGen == gen && fileUpload;
      if (go) fileUpload = advanced(*fileUpload, count, i, names[size_t(i)], done, total);
    }
    if (throttle.Due(i, done, total, Clock::now())) invalidate();
    return go;
  });

  int ok = 0;
  std::vector<std::string> out;
  for (int i = 0; i < r.Handled; i++) {
    const base::Status& st = r.Errors[size_t(i)];
    if (st) {
      ok++;
    } else if (!st.error().Is(sshsess::ErrUploadInterrupted)) {
      out.push_back(names[size_t(i)] + ": " + st.error().Message());
    }
  }
  out.insert(out.end(), lines.begin(), lines.end());
  bool current = false;
  {
    std::lock_guard lock(mu);
    fileUploading.erase(fileUploading.find(conn.get()));
    current = fileGen == gen;
    if (current) {
      fileBusy = false;
      if (fileUpload) fileUpload = finished(*fileUpload, ok, out);
      // A panel with nothing to say goes; one that says what was left out stays.
      if (out.empty() && (note.empty() || !fileUpload)) {
        fileUpload = nullptr;
      } else if (!out.empty()) {
        const base::Error e = summary("上传", "上传失败", ok, count, out.size());
        noteBannerLocked(&e, "");
      }
    }
  }
  fileUploadEnded.notify_all();
  invalidate();
  if (current && ok > 0) reloadFiles();
}

void App::closeFileConn(const std::shared_ptr<sshsess::Conn>& conn) {
  {
    std::unique_lock lock(mu);
    fileUploadEnded.wait_for(lock, std::chrono::seconds(15), [&] { return !fileUploading.contains(conn.get()); });
  }
  (void)conn->Close();
}

void App::promptDownload(const std::string& folder, const std::string& name) {
  go([this, name, remote = joinRemote(folder, name)] {
    // What cannot be downloaded (a link loop, a pipe, a folder) is refused before the dialog
    // asks where to put it.
    std::shared_ptr<sshsess::Conn> conn;
    {
      std::lock_guard lock(mu);
      if (fileOn) conn = fileConn;
    }
    if (!conn) return;
    if (auto st = conn->CheckDownload(remote); !st) return bannerMsg(st.error(), "");
    auto local = pickSavePath(life(), name);
    if (!local) {
      if (!pickCanceled(local.error()) && !life().Done()) bannerMsg(local.error(), "");
      return;
    }
    fileAction a = beginFileAction();
    if (!a.ok) return;
    const base::Status got = a.conn->Download(remote, *local);
    if (!got) return finishFileAction(a.gen, got, false);
    finishDownload(a.gen, name);
  });
}

void App::finishDownload(int64_t gen, const std::string& name) {
  {
    std::lock_guard lock(mu);
    if (fileGen != gen) return;
    // One step, so that whoever sees the guard free sees the toast too.
    fileBusy = false;
    noteToastLocked(fmt::format("已下载「{}」", name));
  }
  invalidate();
}

void App::promptDownloadDir(const std::string& folder, const std::string& name) {
  go([this, name, remote = joinRemote(folder, name)] {
    auto chosen = pickDownloadDir(life());
    if (!chosen) {
      if (!pickCanceled(chosen.error()) && !life().Done()) bannerMsg(chosen.error(), "");
      return;
    }
    if (auto st = validEntryName(name); !st) return bannerMsg(st.error(), "");
    const std::string local = sshsess::detail::CleanPath(*chosen + "/" + name);
    fileAction a = beginFileAction();
    if (!a.ok) return;
    {
      std::lock_guard lock(mu);
      if (fileGen != a.gen) return;
      fileUpload = std::make_shared<const fileProgress>(fileProgress{.Download = true});
    }
    invalidate();

    transferThrottle throttle;
    sshsess::DownloadResult r =
        a.conn->DownloadDir(remote, local, [&](int i, int n, const std::string& rel, int64_t done, int64_t total) {
          bool go = !life().Done();
          {
            std::lock_guard lock(mu);
            go = go && fileGen == a.gen && fileUpload;
            if (go) fileUpload = advanced(*fileUpload, n, i, rel.empty() ? name : rel, done, total);
          }
          if (throttle.Due(i, done, total, Clock::now())) invalidate();
          return go;
        });

    if (!r.Err) {
      {
        std::lock_guard lock(mu);
        if (fileGen == a.gen) {
          fileBusy = false;
          fileUpload = nullptr;
          noteBannerLocked(&r.Err.error(), "");
        }
      }
      invalidate();
      return;
    }
    int ok = 0;
    std::vector<std::string> lines;
    for (int i = 0; i < r.Handled; i++) {
      const base::Status& st = r.Errors[size_t(i)];
      if (st) {
        ok++;
      } else if (!st.error().Is(sshsess::ErrDownloadInterrupted)) {
        const std::string& item = r.Names[size_t(i)].empty() ? name : r.Names[size_t(i)];
        lines.push_back(item + ": " + st.error().Message());
      }
    }
    {
      std::lock_guard lock(mu);
      if (fileGen == a.gen) {
        fileBusy = false;
        if (fileUpload) fileUpload = finished(*fileUpload, ok, lines);
        if (lines.empty()) {
          fileUpload = nullptr;
          // Everything planned arrived; one stopped by the session's change reports nothing.
          if (ok == int(r.Names.size())) noteToastLocked(fmt::format("已下载「{}」", name));
        } else {
          const base::Error e = summary("下载", "下载失败", ok, int(r.Names.size()), lines.size());
          noteBannerLocked(&e, "");
        }
      }
    }
    invalidate();
  });
}

}  // namespace korvel::desktop
