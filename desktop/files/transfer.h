// File transfers of the file page: the chooser and the two download dialogs (children of the
// program's own executable, so GTK stays out of the desktop process), the planning of an
// upload from the picked local paths, and the redraw throttle of the transfer panel. The App's
// own steps (promptUpload, runUploads, promptDownload, promptDownloadDir, the panel) are
// members of App (files/transfer.cpp, files/progress.cpp).
//
//   auto picked = pickUpload(ctx);                      // ["/home/me/site", "/home/me/a.txt"]
//   if (!picked) return pickCanceled(picked.error()) ? quiet : banner;
//   auto plan = planUploadSelections(*picked, "/srv");  // jobs, refused-pick lines, walk error
//
// Every child is started with exactly one argument ("--pick-upload", "--pick-save" or
// "--pick-dir") by posix_spawn, no shell, standard input /dev/null (or the save dialog's default
// name, which never goes into the arguments: a remote file named "--pick-upload" would choose
// the child's role), descriptors above 2 closed; it answers with one line holding a JSON array
// of paths and exit status 0, status 1 for a cancel, 2 after "无法打开选择窗口" on standard
// error. An ended context (the App quitting) ends the child.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sshsess/conn.h"

namespace korvel::desktop {

// "canceled": a chooser or dialog in which the user picked nothing.
extern const base::Error errPickCanceled;
// Whether the error is, or wraps, errPickCanceled.
bool pickCanceled(const base::Error& err);

// The upload chooser's picked paths, in its order.
[[nodiscard]] base::Result<std::vector<std::string>> pickUpload(const base::Context& ctx);
// The save dialog ("下载", the default name filled in, asking before it replaces a file). The
// dialog takes only UTF-8 names, so a default name that is not UTF-8 (a remote name is any
// bytes) is proposed with each invalid byte replaced by U+FFFD, the replacement character; the
// download itself still asks the server for the remote name's own bytes. A name longer than a
// file name may be (255 bytes) is proposed cut to that (detail::saveNameProposal).
[[nodiscard]] base::Result<std::string> pickSavePath(const base::Context& ctx, const std::string& defaultName);
// The folder dialog ("下载到", folders only).
[[nodiscard]] base::Result<std::string> pickDownloadDir(const base::Context& ctx);

// The largest file an upload takes: 100 MiB.
inline constexpr int64_t kUploadLimit = 104857600;

// One picked local path after checking: the cleaned path, for a folder its cleaned real path
// (else the path), whether it is a folder, and its information with links followed.
struct uploadPick {
  std::string path;
  std::string walk;
  bool dir = false;
  struct stat info {};
};

// What planning gives: the jobs, a line per refused pick or file, and a walk error that ends
// the plan (jobs and lines then hold what came before it).
struct uploadPlan {
  std::vector<sshsess::UploadJob> jobs;
  std::vector<std::string> lines;
  base::Status err;
  // The display names of what a folder's walk left out: links, pipes, devices, sockets.
  std::vector<std::string> skipped;
};

// The transfer panel's line for the items an upload left out: "已跳过 N 项：a、b…" with the
// first names; empty for none.
std::string uploadSkipNote(const std::vector<std::string>& skipped);

// The picked paths as jobs into the remote folder: duplicates and picks inside other picks
// dropped, folders walked, special files skipped, files above the limit refused with a line.
uploadPlan planUploadSelections(const std::vector<std::string>& picked, const std::string& remote);
// Whether another pick already includes this one (the first of two picks of one real folder
// wins).
bool selectionCovered(const uploadPick& pick, const std::vector<uploadPick>& all);
// Whether `path` lies strictly below `base`, lexically.
bool pathInside(std::string_view path, std::string_view base);
// A local folder walked depth first (links not followed, names in byte order) as jobs below
// remote/name, with one folder job per deepest empty folder.
uploadPlan collectUploadRoot(const std::string& local, const std::string& remote, const std::string& name);
// Of the folders (walk order), the deepest ones no file job goes into.
std::vector<std::string> leafEmptyDirs(const std::vector<std::string>& dirs, const std::vector<sshsess::UploadJob>& jobs);
bool remoteHasFile(std::string_view dir, const std::vector<sshsess::UploadJob>& jobs);
bool remoteHasDescendant(std::string_view dir, const std::vector<std::string>& dirs);

// When a transfer's progress asks for a redraw: a new item, the end (done = total), 256 KiB
// more since the last redraw, or 100 ms since it.
class transferThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  bool Due(int index, int64_t done, int64_t total, Clock::time_point now);

 private:
  int lastIndex_ = -1;
  int64_t lastBytes_ = 0;
  Clock::time_point lastAt_{};
};

namespace detail {

// The executable the pick children run: /proc/self/exe; tests put a stub here.
std::string& pickProgram();

// A child's end: its exit status (or the signal that ended it), standard output and error.
struct childEnd {
  int status = 0;
  int signal = 0;
  std::string out;
  std::string err;
};
// Runs `program` with the one argument, `input` on its standard input (/dev/null when empty),
// and collects both outputs; an ended context kills and reaps it, returning the context's error.
[[nodiscard]] base::Result<childEnd> runPickChild(const base::Context& ctx, const std::string& program,
                                                  const std::string& arg, const std::string& input);
// The paths of a chooser's answer, or errPickCanceled / the child's error text.
[[nodiscard]] base::Result<std::vector<std::string>> pickAnswer(const childEnd& end);
// A JSON array of strings decoded with the bytes of its strings kept (a path that is not UTF-8
// stays itself); nothing when it is not one.
std::optional<std::vector<std::string>> decodePathArray(std::string_view text);

// The save dialog's proposal for a remote name: UTF-8 (each invalid byte as U+FFFD) and at
// most 255 bytes, cut at a character boundary before the extension, which stays unless it is
// too long to leave a character in front of it.
std::string saveNameProposal(std::string_view name);

}  // namespace detail
}  // namespace korvel::desktop
