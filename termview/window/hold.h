// The window side of the page hold: a terminal window process holds its page by keeping a
// connection to the bridge's /hold route open for as long as it lives; when the connection
// ends (the window closed, or the process died) the bridge drops the page's sessions.
//
//   auto release = termview::holdWindow(pageURL);   // before showing any window
//   if (!release) return fail(release.error());
//   ... run the window ...
//   (*release)();                                    // closes the hold connection
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::termview {

namespace detail {

// Reads a descriptor through a buffer of 4096 bytes, a line at a time.
class bufferedReader {
 public:
  explicit bufferedReader(int fd) : fd_(fd) {}
  // A reply head's line is never longer than this.
  static constexpr size_t kMaxLine = 4096;

  // One line including its line feed; an error at the end of the stream, on a failure, when a
  // read deadline of the descriptor passes, or ("无法保持终端窗口") when kMaxLine bytes pass
  // without a line feed.
  [[nodiscard]] base::Result<std::string> ReadLine();

 private:
  int fd_;
  char buf_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace detail

// Opens the hold connection for a page URL; the returned function closes it.
[[nodiscard]] base::Result<std::function<void()>> holdWindow(std::string_view pageURL);

// The hold with its connection's descriptor, open until `release`: the bridge sends nothing on
// it after the reply's head, so it turns readable only at its end (the bridge closed it, or the
// desktop's process ended), which a window watches for.
struct heldPage {
  int fd = -1;
  std::function<void()> release;
};
[[nodiscard]] base::Result<heldPage> holdPage(std::string_view pageURL);

// Reads the bridge's reply head: a status line with " 200 " and at most 32 more lines up to an
// empty one; otherwise "无法保持终端窗口" or the read's error.
[[nodiscard]] base::Status readHoldStatus(detail::bufferedReader& r);

}  // namespace korvel::termview
