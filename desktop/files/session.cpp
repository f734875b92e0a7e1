// The file page's session: one SSH connection per visit of the page, the listing of the current
// folder, and the busy guard of changing file actions.
//
// Every step that waits on the network (the login from the service, the dial, a listing) runs
// on the calling task, outside mu; the results are stored under mu only while the generation
// they captured is current. `sshsess::Conn` is a shared handle whose calls may run on any task
// and whose Close fails the calls in flight with "连接已关闭", so a task copies `fileConn` under
// mu and uses its copy outside it, and a detach may close the connection under a listing.
//
//   go([this, id] { openFiles(id); });      // the host card's "文件"
//   go([this] { reloadFiles(); });          // F5, the refresh command
//   auto a = beginFileAction();             // a changing action, on the window's task
//   if (!a.ok) return;
//   go([this, a] { finishFileAction(a.gen, a.conn->Mkdir(path), true); });
//
// A connection the server ended stays in `fileConn` (its operations fail with "连接已关闭") until
// the next listing, retry or editor save, which dial the host again once through
// liveFileConn and put the new connection in its place within the same session: the page's
// folder, the editor and its unsaved text stay as they are.
#include <algorithm>

#include "desktop/app.h"
#include "desktop/files/files.h"

namespace korvel::desktop {

namespace {

// A host's connection as the file page dials it, with the login it was made for.
struct dialledHost {
  std::shared_ptr<sshsess::Conn> conn;
  std::string ip, user;
};

// The host's login from the service, then the dial (both outside mu).
base::Result<dialledHost> dialFileHost(const App& app, const std::string& tok, uint64_t team, uint64_t host) {
  auto cred = app.client->Credential(app.deadline(kCallDeadline), tok, team, host);
  if (!cred) return base::Fail(cred.error());
  // A port beyond the range fails the dial rather than wrap around to another one.
  const int port = int(std::clamp<int64_t>(cred->Port, 0, 65536));
  auto dialled = sshsess::Dial(cred->IP, port, cred->User, cred->Password);
  if (!dialled) return base::Fail(dialled.error());
  return dialledHost{std::make_shared<sshsess::Conn>(std::move(*dialled)), cred->IP, cred->User};
}

}  // namespace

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
  if (old) go([this, old] { closeFileConn(old); });
  invalidate();

  auto dialled = dialFileHost(*this, tok, team, host);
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
  auto dialled = dialFileHost(*this, tok, team, host);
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
  if (dead) go([this, dead] { closeFileConn(dead); });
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
  if (conn) go([this, conn] { closeFileConn(conn); });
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
  auto listing = live ? (*live)->ReadDir(path) : base::Result<std::vector<sshsess::FileInfo>>(base::Fail(live.error()));
  // Sorted here, so that mu is held only to store the list.
  std::vector<fileItem> items;
  if (listing) items = fileItems(std::move(*listing));
  {
    std::lock_guard lock(mu);
    if (fileGen == gen && fileSeq == seq) {
      fileLoading = false;
      fileListPath = path;
      if (listing) {
        fileErr.clear();
        fileEntries = std::move(items);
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
