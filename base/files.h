// Folders and files in the user's own folders: one folder maker and one safe writer, with the
// permission rule given by the caller.
//
//   TRY(base::MakeDirs(dir, {.mode = 0700, .tightenLast = true}));     // a private state folder
//   TRY(base::ReplaceFile(dir + "/session.json", text, 0600, "无法写入会话文件"));
//
// A write never follows a link left at the final name and never shows a reader half a file:
// the bytes go to a new hidden temporary file beside it (O_CREAT|O_EXCL|O_NOFOLLOW), get the
// given mode whatever the umask, are flushed to disk and renamed over the final name; on any
// failure the temporary file is removed and the final name keeps what it held.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// How MakeDirs makes the folders of a path.
struct DirMode {
  unsigned mode = 0700;      // the mode a missing folder is created with
  bool exact = false;        // created folders get exactly `mode`, whatever the umask
  bool tightenLast = false;  // the last folder, when it exists and is the user's, gets `mode`
};

// Creates dir and its missing parents as `how` says; folders that exist keep their mode (but
// the last with tightenLast). Fails when something other than a folder stands at dir.
[[nodiscard]] Status MakeDirs(const std::string& dir, DirMode how);

// Replaces path with bytes as described above, the file getting `mode`. A failure's message is
// `failText`, ": " and the system's reason.
[[nodiscard]] Status ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode,
                                 std::string_view failText);

}  // namespace base
