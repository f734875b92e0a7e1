#include "termview/window/window.h"

#include <curl/curl.h>

#include <charconv>
#include <iostream>
#include <memory>

#include "termview/window/hold.h"
#include "termview/query.h"
#include "termview/window/term_window.h"

namespace korvel::termview {

namespace {

constexpr std::string_view kOpenFailed = "无法打开终端窗口";
constexpr std::string_view kDefaultTitle = "Korvel";

using urlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

urlHandle parseURL(std::string_view text) {
  urlHandle u(curl_url(), curl_url_cleanup);
  if (!u) return u;
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) u.reset();
  return u;
}

std::optional<std::string> urlPart(CURLU* u, CURLUPart which) {
  char* v = nullptr;
  if (curl_url_get(u, which, &v, 0) != CURLUE_OK) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

}  // namespace

detail::windowSpec detail::windowSpecFromURL(std::string_view pageURL) {
  windowSpec spec{std::string(kDefaultTitle), 1100, 700};
  auto u = parseURL(pageURL);
  if (!u) return spec;
  auto query = urlPart(u.get(), CURLUPART_QUERY);
  if (!query) return spec;
  auto pairs = parseQuery(*query);
  if (auto label = firstValue(pairs, "label"); label && !label->empty()) {
    spec.title = *label;
  } else if (auto title = firstValue(pairs, "title"); title && !title->empty()) {
    std::string first = title->substr(0, title->find('\n'));
    if (!first.empty()) spec.title = first;
  }
  if (auto sid = firstValue(pairs, "sid"); sid && sid->find(',') != std::string::npos) {
    spec.width = 1440;
    spec.height = 860;
  }
  return spec;
}

std::optional<std::string> detail::bridgeOrigin(std::string_view pageURL) {
  auto u = parseURL(pageURL);
  if (!u) return std::nullopt;
  auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
  auto host = urlPart(u.get(), CURLUPART_HOST);
  auto port = urlPart(u.get(), CURLUPART_PORT);  // only an explicit port
  if (!scheme || *scheme != "http" || !host || *host != "127.0.0.1" || !port) return std::nullopt;
  if (urlPart(u.get(), CURLUPART_USER) || urlPart(u.get(), CURLUPART_PASSWORD)) return std::nullopt;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), n);
  if (ec != std::errc() || end != port->data() + port->size() || n == 0 || n > 65535) return std::nullopt;
  // The text itself must start with the origin, so that what the view loads is what was checked.
  std::string origin = "http://127.0.0.1:" + std::to_string(n);
  if (!pageURL.starts_with(origin + "/")) return std::nullopt;
  return origin;
}

std::string detail::readPageURL(std::istream& in) {
  constexpr size_t kMax = 64 * 1024;
  std::string line;
  char c;
  while (line.size() < kMax && in.get(c) && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string_view detail::endedText(int ended) {
  switch (ended) {
    case KORVEL_TERM_ENDED_CRASHED: return "终端页面的进程结束，重新加载时又一次结束";
    case KORVEL_TERM_ENDED_MEMORY: return "终端页面超出内存限制，重新加载时又一次结束";
    default: return {};
  }
}

namespace {

// The window's run after the page URL is known; its failure is why the window did not open or
// closed on its own.
base::Status runWindow(const std::string& url) {
  auto origin = detail::bridgeOrigin(url);
  if (!origin) return base::Fail(std::string(kOpenFailed));

  TRY_ASSIGN(heldPage held, holdPage(url));

  // GTK and WebKit run on this thread, the caller's, until the window has closed.
  detail::windowSpec spec = detail::windowSpecFromURL(url);
  korvel_term_window w{
      .title = spec.title.c_str(),
      .url = url.c_str(),
      .origin = origin->c_str(),
      .width = spec.width,
      .height = spec.height,
      .hold_fd = held.fd,
      .result = 1,
      .ended = KORVEL_TERM_ENDED_CLOSED,
  };
  korvel_run_term_window(&w);

  // Closing the hold lets the bridge drop the page's sessions; only after the main loop ended.
  held.release();
  if (w.result != 0) return base::Fail(std::string(kOpenFailed));
  if (std::string_view why = detail::endedText(w.ended); !why.empty()) return base::Fail(std::string(why));
  return base::Ok();
}

}  // namespace

base::Status RunWindow(const std::string& pageURL) {
  const bool fromDesktop = pageURL == "-";
  base::Status st = runWindow(fromDesktop ? detail::readPageURL(std::cin) : pageURL);
  // Started by the desktop (the URL on standard input), the window tells it why it failed or
  // closed on its own, as one line on standard output, which the desktop reads (launchTerm).
  if (!st && fromDesktop) std::cout << st.error().Message() << std::endl;
  return st;
}

}  // namespace korvel::termview
