// The file page's session as the App keeps it: one SSH connection per visit of the page, the
// listing of the current folder, and the busy guard of changing file actions. The work on the
// network (the login from the service and the dial, a listing, closing a connection let go) is
// the file session service's (fileSession, service.h); what stays here is the page's state and
// which results still apply.
//
// Every step that waits on the network runs on the calling task, outside mu; the results are
// stored under mu only while the generation they captured is current. `sshsess::Conn` is a
// shared handle whose calls may run on any task and whose Close fails the calls in flight with
// "连接已关闭", so a task copies `fileConn` under mu and uses its copy outside it, and a detach
// may close the connection under a listing.
//
//   go([this, id] { openFiles(id); });      // the host card's "文件"
//   go([this] { reloadFiles(); });          // F5, the refresh command
//   auto a = beginFileAction();             // a changing action, on the window's task
//   if (!a.ok) return;
//   go([this, a] { finishFileAction(a.gen, a.conn->Mkdir(path), true); });
//
// A connection the server ended stays in `fileConn` (its operations fail with "连接已关闭") until
// the next listing, retry, editor save, transfer or change, which dial the host again once
// through liveFileConn and put the new connection in its place within the same session: the
// page's folder, the editor and its unsaved text stay as they are.
#include <algorithm>

#include "desktop/app.h"
#include "desktop/files/files.h"
#include "desktop/files/service.h"

namespace korvel::desktop {

void App::makeFileServices() {
  files = std::make_unique<fileSession>(fileSessionDeps{
      .Login = [this](const hostKey& k) -> base::Result<hostLogin> {
        auto cred = client->Credential(deadline(kCallDeadline), k.token, k.team, k.host);
        if (!cred) return base::Fail(cred.error());
        return hostLogin{.IP = cred->IP, .Port = cred->Port, .User = cred->User, .Password = cred->Password};
      }});
  transfers = std::make_unique<fileTransfers>(fileTransferDeps{
      .Hold = [this](const std::shared_ptr<sshsess::Conn>& c) { return files->Hold(c); },
      .Wake = [this] { invalidate(); },
      .Now = [] { return std::chrono::steady_clock::now(); },
      .Life = root_});
}

liveFn App::liveFileFn(int64_t gen) {
  return [this, gen](const std::shared_ptr<sshsess::Conn>& conn) { return liveFileConn(conn, gen); };
}

void App::openFiles(uint64_t host) {
  std::shared_ptr<sshsess::Conn> old;
  int64_t gen = 0;
  std::string tok;
  uint64_t team = 0;
  {
    std::lock_guard lock(mu);
    old = detachFilesLocked();
    gen = fileGen;
    fileOn = fileLoading = true;
    fileErr.clear();
    fileEntries = {};
    filePath = "/";
    fileHost = host;
    page = pageFiles;
    auto it = std::ranges::find(*terms, host, &service::Term::ID);
    fileTitle = it == terms->end() ? "" : it->Mark;
    // The last session's login would otherwise show beside this host's title until the dial.
    fileDetail.clear();
    tok = token;
    team = teamID;
  }
  if (old) closeFileConn(std::move(old));
  invalidate();

  auto dialled = files->Connect({.token = tok, .team = team, .host = host});
  if (!dialled) return failFiles(gen, dialled.error());
  const std::shared_ptr<sshsess::Conn>& conn = dialled->conn;

  int64_t seq = 0;
  {
    std::lock_guard lock(mu);
    if (fileGen == gen) {
      if (fileTitle.empty()) fileTitle = dialled->ip;
      fileDetail = dialled->user + "@" + dialled->ip;
      fileConn = conn;
      seq = ++fileSeq;
    }
  }
  if (seq == 0) {
    // The session moved on while this one dialled.
    (void)conn->Close();
    return;
  }
  refreshFiles(seq);
}

base::Result<std::shared_ptr<sshsess::Conn>> App::liveFileConn(const std::shared_ptr<sshsess::Conn>& conn, int64_t gen) {
  if (conn && !conn->Closed()) return conn;
  std::string tok;
  uint64_t team = 0, host = 0;
  {
    std::lock_guard lock(mu);
    if (fileGen != gen || !fileOn) return base::Fail("连接已关闭");
    // Another task may have replaced it already.
    if (fileConn && fileConn != conn && !fileConn->Closed()) return fileConn;
    tok = token;
    team = teamID;
    host = fileHost;
  }
  auto dialled = files->Connect({.token = tok, .team = team, .host = host});
  if (!dialled) return base::Fail(dialled.error());
  std::shared_ptr<sshsess::Conn> fresh = dialled->conn, dead, kept;
  {
    std::lock_guard lock(mu);
    if (fileGen == gen && fileOn) {
      if (fileConn && fileConn != conn && !fileConn->Closed()) {
        kept = fileConn;  // a task beside this one was first
      } else {
        dead = std::exchange(fileConn, fresh);
        kept = fresh;
        fileDetail = dialled->user + "@" + dialled->ip;
      }
    }
  }
  if (dead) closeFileConn(std::move(dead));
  if (kept != fresh) (void)fresh->Close();
  if (!kept) return base::Fail("连接已关闭");
  return kept;
}

void App::failFiles(int64_t gen, const base::Error& err) {
  {
    std::lock_guard lock(mu);
    if (fileGen != gen) return;
    fileLoading = false;
    fileErr = err.Message();
  }
  invalidate();
}

std::shared_ptr<sshsess::Conn> App::detachFilesLocked() {
  fileGen++;
  fileSeq++;
  fileMoveEpoch++;
  std::shared_ptr<sshsess::Conn> conn = std::exchange(fileConn, nullptr);
  fileOn = false;
  fileEntries = {};
  fileListPath.clear();
  fileErr.clear();
  fileLoading = fileBusy = false;
  fileUpload = nullptr;
  fileMovePath.clear();
  fileMoveDirs = {};
  fileMoveErr.clear();
  fileMoveLoading = false;
  fileEditOn = fileEditLoading = fileEditSaving = fileEditConflict = false;
  fileEditName.clear();
  fileEditPath.clear();
  fileEditBody = {};
  fileEditErr.clear();
  fileEditStamp.reset();
  // The page's next frame then empties the editor widget of the closed session's text.
  fileEditSeq++;
  return conn;
}

void App::closeFiles() {
  std::shared_ptr<sshsess::Conn> conn;
  {
    std::lock_guard lock(mu);
    conn = detachFilesLocked();
  }
  leaveDetachedFiles(std::move(conn));
  invalidate();
}

void App::leaveDetachedFiles(std::shared_ptr<sshsess::Conn> conn) {
  if (conn) closeFileConn(std::move(conn));
  resetFileUI();
}

void App::resetFileUI() {
  fileMenuOn = false;
  fileNewTxtOn = fileMkdirOn = fileRenameOn = fileDeleteOn = filePropOn = fileMoveOn = fileEditAsk = false;
  clearFileSel();
  fileAnchor.clear();
  fileClickName.clear();
  fileClickAt = {};
  clearFileDrag();
  fileBoxOn = fileBoxHot = fileBoxAdd = false;
  fileBoxBase.clear();
}

void App::openFilePath(const std::string& path) {
  int64_t seq = 0;
  {
    std::lock_guard lock(mu);
    if (!fileOn || !fileConn) return;
    filePath = cleanRemote(path);
    fileLoading = true;
    fileErr.clear();
    // Hidden only: the editor's text stays until it is next opened or closed.
    fileEditOn = false;
    seq = ++fileSeq;
  }
  invalidate();
  refreshFiles(seq);
}

void App::reloadFiles() {
  int64_t seq = 0;
  {
    std::lock_guard lock(mu);
    if (!fileOn || !fileConn) return;
    fileLoading = true;
    fileErr.clear();
    seq = ++fileSeq;
  }
  invalidate();
  refreshFiles(seq);
}

void App::retryFiles() {
  bool on = false, connected = false;
  uint64_t host = 0;
  {
    std::lock_guard lock(mu);
    on = fileOn;
    connected = fileConn != nullptr;
    host = fileHost;
  }
  if (!on) return;
  if (connected) {
    go([this] { reloadFiles(); });
  } else if (host != 0) {
    go([this, host] { openFiles(host); });
  }
}

void App::refreshFiles(int64_t seq) {
  std::shared_ptr<sshsess::Conn> conn;
  std::string path;
  int64_t gen = 0;
  {
    std::lock_guard lock(mu);
    conn = fileConn;
    path = filePath;
    gen = fileGen;
  }
  if (!conn) return;
  // A connection the server ended is replaced before the listing (its dial's error otherwise
  // stands as the listing's); the one that found it gone said "连接已关闭" or why.
  auto live = liveFileConn(conn, gen);
  // Sorted there, so that mu is held only to store the list.
  auto listing = live ? fileSession::List(**live, path) : base::Result<std::vector<fileItem>>(base::Fail(live.error()));
  {
    std::lock_guard lock(mu);
    if (fileGen == gen && fileSeq == seq) {
      fileLoading = false;
      fileListPath = path;
      if (listing) {
        fileErr.clear();
        fileEntries = std::move(*listing);
      } else {
        fileErr = listing.error().Message();
        fileEntries = {};
      }
    }
  }
  invalidate();
}

App::fileAction App::beginFileAction() {
  std::lock_guard lock(mu);
  if (fileBusy || !fileOn || !fileConn) return {};
  fileBusy = true;
  return {.conn = fileConn, .gen = fileGen, .ok = true};
}

void App::finishFileAction(int64_t gen, const base::Status& result, bool reload) {
  bool current = false;
  {
    std::lock_guard lock(mu);
    current = gen == fileGen;
    if (current) {
      fileBusy = false;
      // A success leaves a standing banner as it is.
      if (!result) noteBannerLocked(&result.error(), "");
    }
  }
  invalidate();
  if (current && result && reload) reloadFiles();
}

}  // namespace korvel::desktop
