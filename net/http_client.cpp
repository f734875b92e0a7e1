#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"

namespace korvel::net {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

constexpr size_t kMaxIdle = 8;

struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one transfer collects; curl's callbacks write into it.
struct Transfer {
  const base::Context* ctx = nullptr;
  size_t maxBody = 0;
  Response resp;
  bool headComplete = false;  // the head of the latest reply ended (blank line seen)
  bool truncated = false;     // the body reached maxBody and reading stopped there
  bool replyBegun = false;    // a line of a reply's head arrived
};

// Room for the body the head announces (at most what is read of it), so that a large reply is
// received into one buffer rather than copied from one grown buffer to the next.
void reserveBody(Transfer& t) {
  for (const Field& f : t.resp.headers) {
    if (!base::EqualFold(f.name, "Content-Length")) continue;
    size_t len = 0;
    const auto [end, ec] = std::from_chars(f.value.data(), f.value.data() + f.value.size(), len);
    if (ec == std::errc() && end == f.value.data() + f.value.size()) t.resp.body.reserve(std::min(len, t.maxBody));
    return;
  }
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  t->replyBegun = true;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply (100 Continue) or the next one after a redirect.
    t->resp.headers.clear();
    t->headComplete = false;
    t->resp.status = 0;
    t->resp.reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      // A status code is three digits; curl refuses a longer one, and nothing longer is read.
      auto code = rest.substr(0, std::min<size_t>(sp2, 3));
      int c = 0;
      for (char ch : code) {
        if (ch < '0' || ch > '9') break;
        c = c * 10 + (ch - '0');
      }
      t->resp.status = c;
      if (sp2 != std::string_view::npos) t->resp.reason = std::string(trimBlanks(rest.substr(sp2 + 1)));
    }
  } else if (trimBlanks(line).empty()) {
    t->headComplete = t->resp.status >= 200;
    if (t->headComplete) reserveBody(*t);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->resp.headers.push_back(
        {std::string(trimBlanks(line.substr(0, colon))), std::string(trimBlanks(line.substr(colon + 1)))});
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->maxBody - t->resp.body.size();
  if (len > room) {
    // Keep what fits and stop the transfer: the rest of the body is not read.
    t->resp.body.append(data, room);
    t->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->resp.body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

constexpr int kMaxRedirects = 10;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme, host and port of a URL (the port filled in from the scheme), lower case; empty when it
// does not parse.
std::string originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (auto [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, {CURLUPART_HOST, 0u}, {CURLUPART_PORT, unsigned(CURLU_DEFAULT_PORT)}}) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, flags) != CURLUE_OK || !v) return {};
    origin += v;
    origin += '|';
    curl_free(v);
  }
  std::ranges::transform(origin, origin.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return origin;
}

bool sameOrigin(const std::string& a, const std::string& b) {
  std::string oa = originOf(a);
  return !oa.empty() && oa == originOf(b);
}

}  // namespace

// What every transfer of one client shares: the DNS cache and the TLS sessions, so a new
// connection to a known server resumes its session.
struct HttpClient::Pool {
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[data].unlock();
  }

  Pool() : share(curl_share_init()) {
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // Connections live in multi handles, one transfer at a time each; every transfer gets a fresh
  // easy handle. (An easy handle that has run a transfer keeps state of it that the next one may
  // read after it was freed: curl 7.88 reads the previous reply's freed header when a malformed
  // reply begins with a folded header line. A fresh easy handle has no such state, and its
  // multi handle still offers the kept connection.) A multi handle whose transfer failed is
  // cleaned up with its connections, never offered again.
  std::mutex mu;
  std::vector<Multi> idle;

  ~Pool() { idle.clear(); }  // the connections go before the share

  Multi take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Multi m = std::move(idle.back());
        idle.pop_back();
        return m;
      }
    }
    return Multi(curl_multi_init());
  }

  void give(Multi m) {
    std::lock_guard lock(mu);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(m));
  }
};

namespace {

// Runs one easy handle's transfer on a multi handle; curl's result for it.
CURLcode perform(CURLM* m, CURL* c) {
  if (curl_multi_add_handle(m, c) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    // Short waits, so the progress callback sees a cancel soon.
    if (running > 0 && curl_multi_poll(m, nullptr, 0, 100, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
  }
  curl_multi_remove_handle(m, c);
  return rc;
}

}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {
  initCurlOnce();
  pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

// One transfer, no redirect followed; `redirect` receives where a 3xx reply points, if anywhere.
base::Result<Response> HttpClient::transfer(const base::Context& ctx, const Request& req,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::string& redirect) const {
  auto fail = [&](std::string_view cause) {
    return base::Fail(fmt::format("{} {}: {}", req.method, base::Quote(req.url), cause));
  };
  auto failUnsent = [&](std::string_view cause) {
    return base::Fail(WithIdentity(base::Error(fmt::format("{} {}: {}", req.method, base::Quote(req.url), cause)),
                                   ErrNotSent));
  };
  if (auto err = ctx.Err()) return failUnsent(err->Message());

  // A line break or NUL in a header would end it early: whatever follows would reach the server
  // as headers, or as a request, of its own.
  for (const auto& hd : req.headers) {
    if ((hd.name + hd.value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return failUnsent(fmt::format("header {} holds a line break or NUL", base::Quote(hd.name)));
    }
  }

  Multi m = pool_->take();
  Easy h(curl_easy_init());
  if (!m || !h) return failUnsent("cannot start a transfer");
  CURL* c = h.get();

  Transfer t;
  t.ctx = &ctx;
  t.maxBody = req.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {};

  Slist headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& hd : req.headers) addHeader(hd.name + ": " + hd.value);
  // curl's defaults that a request states only when it means them.
  if (std::ranges::none_of(req.headers, [](const Field& hd) { return base::EqualFold(hd.name, "Accept"); })) {
    addHeader("Accept:");
  }
  addHeader("Expect:");

  auto limit = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  bool ctxBinds = false;
  if (auto left = ctx.Remaining()) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left);
    if (ms < limit) {
      limit = ms;
      ctxBinds = true;
    }
  }
  limit = std::max(limit, std::chrono::milliseconds(1));  // 0 would mean "no limit" to curl

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SHARE, pool_->share.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const bool sendsBody = req.body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    const std::string& body = req.body ? *req.body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // curl would otherwise label every body as a form.
    if (std::ranges::none_of(req.headers, [](const Field& hd) { return base::EqualFold(hd.name, "Content-Type"); })) {
      addHeader("Content-Type:");
    }
  }
  if (req.method != "GET" && req.method != "HEAD" && !(req.method == "POST" && sendsBody)) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = perform(m.get(), c);
  // Whether the request may have reached the server: it did not when no connection was made,
  // or when not a byte of it was written.
  long requestBytes = 0;
  (void)curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &requestBytes);
  const bool unsent = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                      rc == CURLE_COULDNT_CONNECT || rc == CURLE_SSL_CONNECT_ERROR || requestBytes == 0;
  if (char* to = nullptr; curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &to) == CURLE_OK && to) redirect = to;
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_SHARE, nullptr);

  std::string cause;
  bool outOfTime = false;  // the client's limit or the caller's deadline ended the call
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
    if (auto err = ctx.Err(); err && (rc == CURLE_ABORTED_BY_CALLBACK || (ctxBinds && rc == CURLE_OPERATION_TIMEDOUT))) {
      cause = err->Message();
      outOfTime = err->Is(base::Context::DeadlineExceeded());
    } else {
      cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      outOfTime = rc == CURLE_OPERATION_TIMEDOUT;
    }
  }
  h.reset();
  if (rc == CURLE_OK) pool_->give(std::move(m));
  t.resp.truncated = t.truncated;

  if (!cause.empty()) {
    // A reply whose head arrived is a reply whose body broke off; anything else is no reply.
    // A head that was still coming in when the time ran out (a peer sending it a byte at a
    // time) is a time-out, as a body that did is: the peer answered, too slowly.
    if (!t.headComplete && outOfTime && t.replyBegun && !unsent) {
      return base::Fail(WithIdentity(base::Error(fmt::format("{} {}: {}", req.method, base::Quote(req.url), cause)),
                                     base::Context::DeadlineExceeded()));
    }
    if (!t.headComplete) return unsent ? failUnsent(cause) : fail(cause);
    t.resp.readError = base::Error(fmt::format("read {}: {}", base::Quote(req.url), cause));
    if (outOfTime) t.resp.readError = WithIdentity(std::move(*t.resp.readError), base::Context::DeadlineExceeded());
  }
  return std::move(t.resp);
}

base::Result<Response> HttpClient::Do(const base::Context& ctx, const Request& req) const {
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  Request hop = req;
  for (int followed = 0;; ++followed) {
    std::string to;
    auto got = transfer(ctx, hop, deadline, to);
    // After a redirect the server has had the request, whatever became of the next hop.
    if (!got) return base::Fail(followed > 0 ? base::Error(got.error().Message()) : std::move(got).error());
    Response resp = std::move(*got);
    bool redirect = resp.status == 301 || resp.status == 302 || resp.status == 303 || resp.status == 307 ||
                    resp.status == 308;
    // A redirect to another origin would carry the request (a password in a login body, the
    // token in its header) to a server the caller never named: it is the caller's reply.
    if (!redirect || to.empty() || followed == kMaxRedirects || resp.readError || !sameOrigin(req.url, to)) return resp;
    hop.url = std::move(to);
    // As browsers do: 303 asks for a GET, and so do 301 and 302 after a POST; 307 and 308 repeat
    // the request as it was.
    if ((resp.status == 303 && hop.method != "HEAD") || ((resp.status == 301 || resp.status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.reset();
      std::erase_if(hop.headers, [](const Field& f) { return base::EqualFold(f.name, "Content-Type"); });
    }
  }
}

const base::Error ErrNotSent = base::Error::Sentinel("请求未发出");

std::string Response::StatusText() const { return net::StatusText(status, reason); }

std::optional<std::string> Response::HeaderValue(std::string_view name) const {
  for (const auto& h : headers) {
    if (base::EqualFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string StatusText(int code, std::string_view phrase) {
  if (phrase.empty()) phrase = ReasonPhrase(code);
  if (phrase.empty()) return fmt::format("{}", code);
  return fmt::format("{} {}", code, phrase);
}

}  // namespace korvel::net
