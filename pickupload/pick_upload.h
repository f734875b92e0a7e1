// The upload chooser: a GTK 3 window in which the user picks local files and folders to upload.
//
// It runs in a child process of the program's own executable (`korvel --pick-upload`), which
// keeps GTK and its main loop out of the desktop process. The chosen paths come back on
// standard output as one line holding a JSON array of texts; the exit status tells the rest
// (0 paths printed, 1 cancelled or closed, 2 no display).
//
//   // korvel --pick-upload
//   return korvel_pick_upload();  // the process's exit status
#pragma once

#include <string>
#include <vector>

// Shows the chooser and runs the GTK main loop once per process. Returns 0 when at least one
// local path was chosen and printed, 1 when the window was closed or cancelled without
// printing, 2 when GTK could not be initialised.
extern "C" int korvel_pick_upload(void);

// The download dialogs (pick_dialogs.cpp), with the same results: the save dialog titled "下载"
// with the default name read from standard input and a question before it replaces a file, and
// the folder dialog titled "下载到" for folders only; both open in downloadFolder(). Each prints the one chosen path as the
// chooser prints its paths.
extern "C" int korvel_pick_save(void);
extern "C" int korvel_pick_dir(void);

namespace korvel::pickupload {

namespace detail {

// The output line: "[" + the quoted paths joined by "," + "]" + "\n". Inside the quotes bytes
// 0x01-0x1F become \u00XX (lower-case hex), '"' and '\' are escaped with a backslash, and every
// other byte (0x7F and above included) is written unchanged, so a path that is not UTF-8
// passes byte for byte.
std::string encodePaths(const std::vector<std::string>& paths);

// Everything a descriptor gives until its end.
std::string readAll(int fd);

// The folder the download dialogs open in: the user's download folder (XDG_DOWNLOAD_DIR of
// user-dirs.dirs) when it exists, else the home folder; empty when neither does.
std::string downloadFolder();

}  // namespace detail
}  // namespace korvel::pickupload
