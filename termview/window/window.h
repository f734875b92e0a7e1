// The terminal window process: `RunWindow` holds the page's sessions in the desktop's bridge,
// then shows one GTK window with one web view on the terminal page and returns when the window
// closes (the user closed it, or the page asked to after its last pane closed).
//
//   // korvel --term 'http://127.0.0.1:41237/?host=5&sid=…&title=web-1'
//   if (auto st = termview::RunWindow(pageURL); !st) die(st.error());
//   // korvel --term -   (the page URL on standard input, unseen by other local users)
//   if (auto st = termview::RunWindow("-"); !st) die(st.error());
//
// Only a page of the bridge is shown: the URL must be "http://127.0.0.1:<port>/…"; anything else
// is refused before any connection is made, and the view refuses to navigate away from that
// origin. The native window part is term_window.c.
//
// This directory is part of package termview (namespace korvel::termview); it is a library of its
// own (korvel_termview_window) only so that the bridge and its tests do not link GTK and WebKit.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::termview {

// Holds the page, shows its window and returns when the window has closed. pageURL "-" reads the
// URL from standard input (one line). Errors: "无法打开终端窗口" for a URL that is not a local
// bridge page or a window that could not start; the hold's errors; the text of detail::endedText
// for a window that closed because its page's web process ended twice. With "-" (the desktop
// started it) an error is also written as one line on standard output, where the desktop reads
// it. A window whose desktop ended (the hold connection ended) closes and returns no error.
[[nodiscard]] base::Status RunWindow(const std::string& pageURL);

namespace detail {

struct windowSpec {
  std::string title;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const windowSpec&) const = default;
};

// Title and default size of the window for a page URL: the "label", else the first line of
// "title", else "Korvel"; 1440 × 860 when "sid" names two or more panes, else 1100 × 700.
windowSpec windowSpecFromURL(std::string_view pageURL);

// "http://127.0.0.1:<port>" when pageURL is a page of a local bridge (scheme http, host exactly
// 127.0.0.1, an explicit port, no user part), else nullopt.
std::optional<std::string> bridgeOrigin(std::string_view pageURL);

// One line of in (without its line ending), at most 64 KiB; the empty text at the end of input.
std::string readPageURL(std::istream& in);

// Why a window that ran closed on its own, for a korvel_term_ended value: empty for a close by
// the user, the page or the desktop's end.
std::string_view endedText(int ended);

}  // namespace detail

}  // namespace korvel::termview
