#include "termview/session.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <curl/curl.h>
#include <fmt/format.h>

#include "termview/query.h"

namespace korvel::termview::detail {

std::shared_ptr<Terminal> session::current() {
  std::lock_guard lock(mu_);
  return term_;
}

void session::clear(const std::shared_ptr<Terminal>& term) {
  std::lock_guard lock(mu_);
  if (term_ == term) term_.reset();
}

std::shared_ptr<Terminal> session::take() {
  std::lock_guard lock(mu_);
  return std::exchange(term_, nullptr);
}

session::metaInfo session::meta() {
  std::lock_guard lock(mu_);
  return {team_, host_, title_};
}

bool session::begin() {
  std::lock_guard lock(mu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void session::end() {
  std::lock_guard lock(mu_);
  busy_ = false;
}

void session::replace(std::shared_ptr<Terminal> term, std::uint64_t host, const std::string& title) {
  std::shared_ptr<Terminal> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(term_, term);
    host_ = host;
    if (!title.empty()) title_ = title;
  }
  if (old && old != term) closeTerminal(old);
}

session::streamClaim session::claimStream() {
  std::lock_guard lock(mu_);
  if (!term_) return {};
  if (streamed_.lock() == term_) return {.term = nullptr, .busy = true};
  streamed_ = term_;
  return {.term = term_};
}

void session::endStream(const std::shared_ptr<Terminal>& term) {
  std::lock_guard lock(mu_);
  if (streamed_.lock() == term) streamed_.reset();
}

void closeTerminal(const std::shared_ptr<Terminal>& term) {
  if (term) (void)term->Close();
}

base::Result<std::string> newSID() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(fmt::format("crypto/rand: {}", std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  std::string sid;
  for (unsigned char b : bytes) sid += fmt::format("{:02x}", b);
  return sid;
}

std::vector<std::string> splitSIDs(std::string_view text) {
  std::vector<std::string> sids;
  if (text.empty()) return sids;
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    while (!part.empty() && isSpace(part.front())) part.remove_prefix(1);
    while (!part.empty() && isSpace(part.back())) part.remove_suffix(1);
    if (!part.empty()) sids.emplace_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return sids;
}

std::vector<std::string> sidsFromPage(std::string_view pageURL) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return {};
  std::string text(pageURL);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* query = nullptr;
  if (curl_url_get(u.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, decltype(&curl_free)> owned(query, curl_free);
  auto sid = firstValue(parseQuery(query), "sid");
  if (!sid) return {};
  return splitSIDs(*sid);
}

hookPool::hookPool(size_t workers) {
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

hookPool::~hookPool() { stop(); }

bool hookPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void hookPool::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void hookPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job that throws ends itself, never the program or this worker.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "terminal bridge: a command hook failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "terminal bridge: a command hook failed\n");
    }
  }
}

}  // namespace korvel::termview::detail
