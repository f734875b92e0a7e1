// The file page's transfers: uploads of picked local files and folders, a file download to a
// path picked in the save dialog and a folder download into a picked folder, with the transfer
// panel's record written under mu. The transfers themselves (the redial of a dead connection,
// the progress record, the redraws limited by transferThrottle, the stop) are the transfer
// service's (fileTransfers, service.h); what stays here is the choosers, the busy guard and
// what the page shows of the outcome.
//
// Each starts on a task of its own and claims the busy guard only once its chooser or dialog
// answered; a session change (leaving the page) makes the progress functions answer false, so
// the transfer stops after its current chunk and reports nothing.
#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/files/files.h"
#include "desktop/files/ops.h"
#include "desktop/files/service.h"
#include "desktop/files/transfer.h"
#include "sshsess/sftp_client.h"

namespace korvel::desktop {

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

transferSink App::fileSink(int64_t gen) {
  return {.Start =
              [this, gen](std::shared_ptr<const fileProgress> first) {
                std::lock_guard lock(mu);
                if (fileGen != gen) return false;
                fileUpload = std::move(first);
                return true;
              },
          .Step =
              [this, gen](std::shared_ptr<const fileProgress> next) {
                std::lock_guard lock(mu);
                if (fileGen != gen || !fileUpload) return false;
                fileUpload = std::move(next);
                return true;
              }};
}

void App::runUploads(std::shared_ptr<sshsess::Conn> conn, int64_t gen, std::vector<sshsess::UploadJob> jobs,
                     std::vector<std::string> lines, std::string note) {
  const transferEnd end = transfers->Upload(liveFileFn(gen), std::move(conn), jobs, lines, note, fileSink(gen));
  if (!end.ran) return;
  bool current = false;
  {
    std::lock_guard lock(mu);
    current = fileGen == gen;
    if (current) {
      fileBusy = false;
      if (fileUpload) fileUpload = end.record;
      // A panel with nothing to say goes; one that says what was left out stays.
      if (end.lines.empty() && (note.empty() || !fileUpload)) {
        fileUpload = nullptr;
      } else if (!end.lines.empty()) {
        const base::Error e = transferSummary("上传", "上传失败", end.ok, end.count, end.lines.size());
        noteBannerLocked(&e, "");
      }
    }
  }
  invalidate();
  if (current && end.ok > 0) reloadFiles();
}

void App::closeFileConn(std::shared_ptr<sshsess::Conn> conn) { files->Retire(std::move(conn)); }

void App::promptDownload(const std::string& folder, const std::string& name) {
  go([this, name, remote = joinRemote(folder, name)] {
    // What cannot be downloaded (a link loop, a pipe, a folder) is refused before the dialog
    // asks where to put it.
    std::shared_ptr<sshsess::Conn> conn;
    int64_t gen = 0;
    {
      std::lock_guard lock(mu);
      if (fileOn) conn = fileConn;
      gen = fileGen;
    }
    if (!conn) return;
    if (base::Status can = transfers->Check(liveFileFn(gen), conn, remote); !can) return bannerMsg(can.error(), "");
    auto local = pickSavePath(life(), name);
    if (!local) {
      if (!pickCanceled(local.error()) && !life().Done()) bannerMsg(local.error(), "");
      return;
    }
    fileAction a = beginFileAction();
    if (!a.ok) return;
    const base::Status got = transfers->Download(liveFileFn(a.gen), a.conn, remote, *local);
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
    const transferEnd end = transfers->DownloadDir(liveFileFn(a.gen), a.conn, remote, local, name, fileSink(a.gen));
    if (!end.ran) return;
    {
      std::lock_guard lock(mu);
      if (fileGen == a.gen) {
        fileBusy = false;
        if (!end.err) {
          fileUpload = nullptr;
          noteBannerLocked(&end.err.error(), "");
        } else {
          if (fileUpload) fileUpload = end.record;
          if (end.lines.empty()) {
            fileUpload = nullptr;
            // Everything planned arrived; one stopped by the session's change reports nothing.
            if (end.ok == end.count) noteToastLocked(fmt::format("已下载「{}」", name));
          } else {
            const base::Error e = transferSummary("下载", "下载失败", end.ok, end.count, end.lines.size());
            noteBannerLocked(&e, "");
          }
        }
      }
    }
    invalidate();
  });
}

}  // namespace korvel::desktop
