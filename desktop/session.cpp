#include "desktop/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "desktop/app.h"
#include "service/client/client.h"

namespace korvel::desktop {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string sysError(const std::string& what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

base::Result<std::string> sessionPath() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    base = std::string(h) + "/.config";
  } else {
    return base::Fail("没有配置文件夹");
  }
  return base + "/korvel/session.json";
}

std::string encodeSession(const diskSession& s) {
  nlohmann::ordered_json j;
  j["token"] = s.Token;
  j["email"] = s.Email;
  if (!s.Name.empty()) j["name"] = s.Name;
  j["team_id"] = s.TeamID;
  j["url"] = s.URL;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<diskSession> decodeSession(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail("会话文件无法解析");
  diskSession s;
  for (const auto& [key, v] : j.items()) {
    const std::string k = lower(key);
    std::string* field = k == "token" ? &s.Token : k == "email" ? &s.Email : k == "name" ? &s.Name
                                                 : k == "url"   ? &s.URL
                                                                : nullptr;
    if (field != nullptr) {
      if (v.is_null()) continue;
      if (!v.is_string()) return base::Fail("会话文件无法解析");
      *field = v.get<std::string>();
    } else if (k == "team_id") {
      if (v.is_null()) continue;
      if (!v.is_number_unsigned()) return base::Fail("会话文件无法解析");
      s.TeamID = v.get<uint64_t>();
    }
  }
  return s;
}

namespace {

// A file descriptor that closes itself.
struct ownedFd {
  int fd = -1;
  explicit ownedFd(int f = -1) : fd(f) {}
  ownedFd(ownedFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ownedFd& operator=(ownedFd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~ownedFd() {
    if (fd >= 0) close(fd);
  }
};

// The file at `path` opened for reading (its size in `size`), only when nobody else could have
// put it there: the folder and the file are this user's and writable by nobody else, and it is
// at most `max` bytes (checked before a byte is read). A file readable by others is made 0600
// first. `noun` names the file in the errors.
base::Result<ownedFd> openOwnFile(const std::string& path, size_t max, const std::string& noun, size_t& size) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const uid_t me = geteuid();
  struct stat ds {};
  if (lstat(dir.c_str(), &ds) != 0) return base::Fail(sysError("无法打开" + noun));
  if (!S_ISDIR(ds.st_mode) || ds.st_uid != me || (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail("会话文件夹不归当前用户独有");
  }
  // Non-blocking, so a FIFO or a device at the name is refused instead of waited on.
  ownedFd f(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return base::Fail(sysError("无法打开" + noun));
  struct stat fs {};
  if (fstat(f.fd, &fs) != 0) return base::Fail(sysError("无法读取" + noun));
  if (!S_ISREG(fs.st_mode) || fs.st_uid != me || (fs.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail(noun + "不归当前用户独有");
  }
  if (fs.st_size > off_t(max)) return base::Fail(noun + "过大");
  // Readable by others (an older file, a copy): still usable, but no longer for them.
  if ((fs.st_mode & 077) != 0 && fchmod(f.fd, 0600) != 0) return base::Fail(sysError("无法设置" + noun));
  size = size_t(fs.st_size);
  return f;
}

// The whole file at `path` (at most `max` bytes), under openOwnFile's checks.
base::Result<std::string> readOwnFile(const std::string& path, size_t max, const std::string& noun) {
  size_t size = 0;
  TRY_ASSIGN(ownedFd f, openOwnFile(path, max, noun, size));
  // One pass into one buffer, bounded even if the file grows while it is read.
  std::string text(size + 1, '\0');
  size_t got = 0;
  while (got <= max) {
    if (got == text.size()) text.resize(std::min(max + 1, text.size() * 2));
    ssize_t n = read(f.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(sysError("无法读取" + noun));
    if (n == 0) break;
    got += size_t(n);
  }
  if (got > max) return base::Fail(noun + "过大");
  text.resize(got);
  return text;
}

// The user's state folder and every missing folder above it are made 0700, and the folder, when
// it is the user's, set to 0700.
constexpr base::DirMode kStateDirs{.mode = 0700, .tightenLast = true};

// Writes `data` to `path` through a fresh temporary file in the same folder (made first),
// renamed over it once synced.
base::Status writeOwnFile(const std::string& path, const std::string& data, const std::string& noun) {
  TRY(base::MakeDirs(path.substr(0, path.rfind('/')), kStateDirs));
  return base::ReplaceFile(path, data, 0600, "无法写入" + noun);
}

}  // namespace

base::Result<diskSession> loadSession() {
  TRY_ASSIGN(std::string path, sessionPath());
  // The token in the file signs every request, so the file counts only when it is the user's own.
  TRY_ASSIGN(std::string text, readOwnFile(path, kMaxSessionFile, "会话文件"));
  return decodeSession(text);
}

bool sessionValidFor(const diskSession& s, const std::string& serviceURL) {
  return client::ValidToken(s.Token) && s.URL == serviceURL;
}

base::Status writeSessionFile(const diskSession& s) {
  TRY_ASSIGN(std::string path, sessionPath());
  return writeOwnFile(path, encodeSession(s), "会话文件");
}

base::Status removeSessionFile() {
  TRY_ASSIGN(std::string path, sessionPath());
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(sysError("无法删除会话文件"));
  return base::Ok();
}

// --- Command records kept for the next sign-in ---

namespace {

// FNV-1a, 64 bits: a file name that stays the same from build to build.
uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

base::Result<std::string> configFolder() {
  TRY_ASSIGN(std::string path, sessionPath());
  return path.substr(0, path.rfind('/'));
}

std::string recordsPathIn(const std::string& folder, const std::string& serviceURL, const std::string& email,
                          int side) {
  // The address and the e-mail joined by a byte that neither holds.
  std::string key = serviceURL;
  key += '\0';
  key += email;
  if (side > 0) return fmt::format("{}/commands-{:016x}-{}.json", folder, fnv1a(key), side);
  return fmt::format("{}/commands-{:016x}.json", folder, fnv1a(key));
}

base::Result<std::string> recordsPath(const std::string& serviceURL, const std::string& email) {
  TRY_ASSIGN(std::string folder, configFolder());
  return recordsPathIn(folder, serviceURL, email);
}

namespace {

// One entry of the file: a record to make, or the late output of record "id".
nlohmann::ordered_json encodeEntry(const keptRecord& r) {
  nlohmann::ordered_json e;
  e["team"] = r.Team;
  e["host"] = r.Host;
  if (r.ID != 0) {
    e["id"] = r.ID;
  } else {
    const nlohmann::ordered_json in = service::Encode(r.In);
    for (const auto& [key, v] : in.items()) e[key] = v;
  }
  if (r.Late) e["late_output"] = *r.Late;
  if (r.Unanswered != 0) e["unanswered"] = r.Unanswered;
  return e;
}

// An unsigned number of the JSON, by its kind first: a negative or fractional number, or one
// out of range, is no number here.
bool unsignedOf(const nlohmann::json& v, uint64_t& out) {
  if (!v.is_number_unsigned()) return false;
  out = v.get<uint64_t>();
  return true;
}

bool decodeEntry(const nlohmann::json& e, keptRecord& r) {
  if (!e.is_object()) return false;
  auto team = e.find("team"), host = e.find("host");
  if (team == e.end() || host == e.end() || !unsignedOf(*team, r.Team) || !unsignedOf(*host, r.Host) ||
      r.Team == 0 || r.Host == 0) {
    return false;
  }
  auto late = e.find("late_output");
  if (late != e.end()) {
    if (!late->is_string()) return false;
    r.Late = late->get<std::string>();
  }
  if (auto it = e.find("id"); it != e.end()) {
    if (!unsignedOf(*it, r.ID) || r.ID == 0 || !r.Late) return false;
  } else if (!service::Decode(e, r.In) || r.In.Command.empty() || r.In.StartedAt.IsZero()) {
    return false;
  }
  if (auto it = e.find("unanswered"); it != e.end()) {
    uint64_t n = 0;
    if (!unsignedOf(*it, n) || n > 1000) return false;
    r.Unanswered = int(n);
  }
  return true;
}

bool decodeClaimed(const nlohmann::json& claimed, std::vector<uint64_t>& out) {
  if (!claimed.is_array() || claimed.size() > 4 * kMaxWaitingRecords) return false;
  for (const nlohmann::json& id : claimed) {
    uint64_t v = 0;
    if (!unsignedOf(id, v)) return false;
    out.push_back(v);
  }
  return true;
}

std::string dumpLine(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string encodeRecords(const keptRecords& k) {
  nlohmann::ordered_json j;
  j["url"] = k.URL;
  j["email"] = k.Email;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const keptRecord& r : k.Records) list.push_back(encodeEntry(r));
  j["records"] = std::move(list);
  j["claimed"] = k.Claimed;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<keptRecords> decodeRecords(const std::string& text) {
  const auto broken = [] { return base::Fail("命令记录文件无法解析"); };
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return broken();
  keptRecords k;
  auto url = j.find("url"), email = j.find("email"), list = j.find("records"), claimed = j.find("claimed");
  if (url == j.end() || email == j.end() || list == j.end() || claimed == j.end() || !url->is_string() ||
      !email->is_string() || !list->is_array() || list->size() > kMaxWaitingRecords) {
    return broken();
  }
  k.URL = url->get<std::string>();
  k.Email = email->get<std::string>();
  for (const nlohmann::json& e : *list) {
    keptRecord r;
    if (!decodeEntry(e, r)) return broken();
    k.Records.push_back(std::move(r));
  }
  if (!decodeClaimed(*claimed, k.Claimed)) return broken();
  return k;
}

base::Result<keptRecords> loadRecords(const std::string& serviceURL, const std::string& email) {
  TRY_ASSIGN(std::string path, recordsPath(serviceURL, email));
  TRY_ASSIGN(std::string text, readOwnFile(path, kMaxRecordsFile, "命令记录文件"));
  TRY_ASSIGN(keptRecords k, decodeRecords(text));
  // A name that two accounts share by chance still holds only its own account's records.
  if (k.URL != serviceURL || k.Email != email) return base::Fail("命令记录文件属于另一账号");
  return k;
}

base::Status writeRecordsFile(const keptRecords& k) {
  TRY_ASSIGN(std::string path, recordsPath(k.URL, k.Email));
  if (k.Records.empty()) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(sysError("无法删除命令记录文件"));
    return base::Ok();
  }
  return writeOwnFile(path, encodeRecords(k), "命令记录文件");
}

// --- The journal of waiting records ---

namespace {

constexpr const char* kJournalNoun = "命令记录文件";

nlohmann::ordered_json journalHeader(const std::string& url, const std::string& email,
                                     const std::vector<uint64_t>& claimed) {
  nlohmann::ordered_json h;
  h["url"] = url;
  h["email"] = email;
  h["claimed"] = claimed;
  return h;
}

// The entries of one journal file as its steps leave them, in the queue's order.
struct journalState {
  std::list<journalEntry> entries;
  std::map<uint64_t, std::list<journalEntry>::iterator> byKey;
  std::vector<uint64_t> claimed;

  bool add(journalEntry e, uint64_t before) {
    if (e.Key == 0 || byKey.contains(e.Key)) return false;
    auto at = entries.end();
    // An entry put before one that has left since goes last.
    if (auto b = byKey.find(before); before != 0 && b != byKey.end()) at = b->second;
    const uint64_t key = e.Key;
    byKey[key] = entries.insert(at, std::move(e));
    return true;
  }
  // The entry a step names: false when the key is no key; a null entry when it names one that
  // is not there (a step of an entry that left already is no fault of the file).
  bool find(const nlohmann::json& key, journalEntry*& e) {
    uint64_t k = 0;
    if (!unsignedOf(key, k)) return false;
    auto it = byKey.find(k);
    e = it == byKey.end() ? nullptr : &*it->second;
    return true;
  }
  // One step line; false when it does not decode.
  bool apply(const nlohmann::json& j) {
    if (!j.is_object()) return false;
    if (auto k = j.find("key"); k != j.end()) {
      journalEntry e;
      uint64_t before = 0;
      if (!unsignedOf(*k, e.Key)) return false;
      if (auto b = j.find("before"); b != j.end() && !unsignedOf(*b, before)) return false;
      nlohmann::json rest = j;
      rest.erase("key");
      rest.erase("before");
      if (!decodeEntry(rest, e.R)) return false;
      if (entries.size() >= kMaxWaitingRecords) return false;
      return add(std::move(e), before);
    }
    uint64_t id = 0;
    journalEntry* e = nullptr;
    if (auto k = j.find("late"); k != j.end()) {
      auto out = j.find("output");
      if (!find(*k, e) || out == j.end() || !out->is_string()) return false;
      if (e) e->R.Late = out->get<std::string>();
      return true;
    }
    if (auto k = j.find("sent"); k != j.end()) {
      if (!find(*k, e)) return false;
      if (e && e->R.Unanswered < 1000) e->R.Unanswered++;
      return true;
    }
    if (auto k = j.find("made"); k != j.end()) {
      auto i = j.find("id");
      if (!find(*k, e) || i == j.end() || !unsignedOf(*i, id) || id == 0) return false;
      if (!e) return true;
      e->R.ID = id;
      e->R.Unanswered = 0;
      if (!e->R.Late) e->R.Late = "";
      claimed.push_back(id);
      return true;
    }
    if (auto k = j.find("done"); k != j.end()) {
      uint64_t key = 0;
      if (!unsignedOf(*k, key)) return false;
      if (auto i = j.find("id"); i != j.end()) {
        if (!unsignedOf(*i, id)) return false;
        if (id != 0) claimed.push_back(id);
      }
      if (auto it = byKey.find(key); it != byKey.end()) {
        entries.erase(it->second);
        byKey.erase(it);
      }
      return true;
    }
    return false;
  }
};

// A journal file read line by line, in memory bounded by its good entries and one line: the
// account's entries, or why the file is refused.
base::Result<journalState> readJournal(const std::string& path, const std::string& url, const std::string& email) {
  size_t size = 0;
  TRY_ASSIGN(ownedFd f, openOwnFile(path, kMaxRecordsFile, kJournalNoun, size));
  const auto broken = [] { return base::Fail("命令记录文件无法解析"); };
  journalState st;
  bool header = false;
  std::string line;
  std::vector<char> buf(64 << 10);
  size_t total = 0;
  auto take = [&]() -> base::Status {
    if (!header) {
      header = true;
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) return broken();
      if (j.contains("records")) {
        // A whole file of an earlier version: its entries under keys of their own.
        TRY_ASSIGN(keptRecords k, decodeRecords(line));
        if (k.URL != url || k.Email != email) return base::Fail("命令记录文件属于另一账号");
        uint64_t key = 0;
        for (keptRecord& r : k.Records) st.add({.Key = ++key, .R = std::move(r)}, 0);
        st.claimed = std::move(k.Claimed);
        return base::Ok();
      }
      auto u = j.find("url"), e = j.find("email"), c = j.find("claimed");
      if (u == j.end() || e == j.end() || c == j.end() || !u->is_string() || !e->is_string() ||
          !decodeClaimed(*c, st.claimed)) {
        return broken();
      }
      if (u->get<std::string>() != url || e->get<std::string>() != email) {
        return base::Fail("命令记录文件属于另一账号");
      }
      return base::Ok();
    }
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !st.apply(j)) return broken();
    return base::Ok();
  };
  for (;;) {
    ssize_t n = read(f.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(sysError("无法读取命令记录文件"));
    if (n == 0) break;
    total += size_t(n);
    if (total > kMaxRecordsFile) return base::Fail("命令记录文件过大");
    for (ssize_t i = 0; i < n;) {
      const char* from = buf.data() + i;
      const char* nl = static_cast<const char*>(memchr(from, '\n', size_t(n - i)));
      const size_t len = nl ? size_t(nl - from) : size_t(n - i);
      if (line.size() + len > kMaxJournalLine) return base::Fail("命令记录文件过大");
      line.append(from, len);
      i += ssize_t(len) + (nl ? 1 : 0);
      if (!nl) break;
      TRY(take());
      line.clear();
    }
  }
  // What follows the last line feed is a step cut off by the program's end, never acted on;
  // a file of an earlier version has no line feed at all.
  if (!header && !line.empty()) TRY(take());
  return st;
}

}  // namespace

base::Result<std::vector<keptRecord>> readRecordJournal(const std::string& path, const std::string& serviceURL,
                                                        const std::string& email) {
  TRY_ASSIGN(journalState st, readJournal(path, serviceURL, email));
  std::vector<keptRecord> out;
  for (journalEntry& e : st.entries) out.push_back(std::move(e.R));
  return out;
}

recordJournal::recordJournal(std::string folder, std::string serviceURL, std::string email)
    : folder_(std::move(folder)), url_(std::move(serviceURL)), email_(std::move(email)) {}

recordJournal::~recordJournal() {
  if (fd_ >= 0) close(fd_);
}

recordJournal::opened recordJournal::Open(const std::function<uint64_t()>& rekey) {
  opened out;
  std::vector<std::string> read;
  std::string target;
  for (int side = 0; side <= kMaxRecordSides; ++side) {
    const std::string p = recordsPathIn(folder_, url_, email_, side);
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 && errno == ENOENT) {
      if (target.empty()) target = p;
      continue;
    }
    auto got = readJournal(p, url_, email_);
    if (!got) {
      out.Refused.push_back(got.error().Message());
      continue;
    }
    read.push_back(p);
    for (journalEntry& e : got->entries) {
      if (out.Entries.size() >= kMaxWaitingRecords) break;
      e.Key = rekey();
      out.Entries.push_back(std::move(e));
    }
    out.Claimed.insert(out.Claimed.end(), got->claimed.begin(), got->claimed.end());
  }
  // The first name read, else the first free one.
  if (!read.empty()) target = read.front();
  if (target.empty()) {
    out.Unwritten = base::Error("命令记录文件都无法使用");
    broken_ = true;
    return out;
  }
  path_ = target;
  if (auto st = Rewrite(out.Entries, out.Claimed); !st) {
    out.Unwritten = st.error();
    return out;
  }
  for (const std::string& p : read) {
    if (p != path_) unlink(p.c_str());
  }
  return out;
}

base::Status recordJournal::reopen() {
  if (fd_ >= 0) close(fd_);
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return base::Fail(sysError("无法写入命令记录文件"));
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd_);
    fd_ = -1;
    return base::Fail("命令记录文件不归当前用户独有");
  }
  size_ = size_t(st.st_size);
  return base::Ok();
}

base::Status recordJournal::append(const std::string& line) {
  if (broken_ || fd_ < 0) return base::Fail("命令记录文件需要重写");
  if (writeAll(fd_, line)) {
    size_ += line.size();
    return base::Ok();
  }
  auto err = base::Fail(sysError("无法写入命令记录文件"));
  // A step written in part is cut off again, so the file ends with whole steps.
  (void)ftruncate(fd_, off_t(size_));
  broken_ = true;
  return err;
}

base::Status recordJournal::Add(uint64_t key, uint64_t before, const keptRecord& r) {
  nlohmann::ordered_json j;
  j["key"] = key;
  if (before != 0) j["before"] = before;
  const nlohmann::ordered_json entry = encodeEntry(r);
  for (const auto& [k, v] : entry.items()) j[k] = v;
  TRY(append(dumpLine(j)));
  live_++;
  return base::Ok();
}

base::Status recordJournal::Late(uint64_t key, const std::string& output) {
  nlohmann::ordered_json j;
  j["late"] = key;
  j["output"] = output;
  return append(dumpLine(j));
}

base::Status recordJournal::Sent(uint64_t key) { return append(fmt::format("{{\"sent\":{}}}\n", key)); }

base::Status recordJournal::Made(uint64_t key, uint64_t id) {
  return append(fmt::format("{{\"made\":{},\"id\":{}}}\n", key, id));
}

base::Status recordJournal::Done(uint64_t key, uint64_t id) {
  TRY(append(id != 0 ? fmt::format("{{\"done\":{},\"id\":{}}}\n", key, id) : fmt::format("{{\"done\":{}}}\n", key)));
  if (live_ > 0) live_--;
  dead_++;
  return base::Ok();
}

bool recordJournal::WantsRewrite() const { return broken_ || (dead_ >= 4096 && dead_ > 2 * live_); }

base::Status recordJournal::Rewrite(const std::vector<journalEntry>& live, const std::vector<uint64_t>& claimed) {
  if (path_.empty()) return base::Fail("命令记录文件都无法使用");
  std::string header = dumpLine(journalHeader(url_, email_, claimed));
  if (live.empty() && !broken_ && fd_ >= 0 && header_ == header) {
    // Nothing waits: the steps go, the header stays.
    if (ftruncate(fd_, off_t(header_.size())) == 0) {
      size_ = header_.size();
      live_ = dead_ = 0;
      return base::Ok();
    }
  }
  std::string text = header;
  for (const journalEntry& e : live) {
    nlohmann::ordered_json j;
    j["key"] = e.Key;
    const nlohmann::ordered_json entry = encodeEntry(e.R);
    for (const auto& [k, v] : entry.items()) j[k] = v;
    text += dumpLine(j);
  }
  TRY(writeOwnFile(path_, text, kJournalNoun));
  broken_ = false;
  TRY(reopen());
  header_ = std::move(header);
  live_ = live.size();
  dead_ = 0;
  return base::Ok();
}

void recordJournal::Close(bool empty) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (empty && !path_.empty()) unlink(path_.c_str());
}

// --- The App's sign-in, restore and logout ---

base::Status App::saveSession() {
  std::lock_guard file(sessionMu_);
  diskSession s;
  {
    std::lock_guard lock(mu);
    s = {token, email, name, teamID, serviceURL};
  }
  // A save that lost the race with a logout must not bring the ended session back.
  if (s.Token.empty()) return base::Ok();
  return writeSessionFile(s);
}

void App::clearSession() {
  std::lock_guard file(sessionMu_);
  (void)removeSessionFile();
}

bool App::submitAuth(bool register_) {
  std::string e = emailEd.Text(), p = passEd.Text(), n = nameEd.Text();
  auto claim = claimBusy([&] {
    authNote.clear();
    authInfo.clear();
  });
  if (!claim) return false;
  invalidate();
  go([this, register_, e = std::move(e), p = std::move(p), n = std::move(n), claim = std::move(*claim)]() mutable {
    base::Context ctx = deadline(kCallDeadline);
    std::optional<base::Error> failed;
    if (register_) {
      if (auto r = client->Register(ctx, e, n, p); !r) {
        failed = r.error();
      } else {
        std::lock_guard lock(mu);
        authInfo = "验证邮件已发送，请打开邮件中的链接后再登录。";
        authNote.clear();
        pendingLogin = true;
      }
    } else if (auto r = client->Login(ctx, e, p); !r) {
      failed = r.error();
    } else {
      enter(*r);
    }
    claim.release([&] {
      if (failed) {
        authNote = shownText(failed->Message());
        authInfo.clear();
      }
    });
  });
  return true;
}

void App::enter(const service::Session& s) { enterHome(s.Token, s.User.Email, s.User.Name, s.Teams, s.User.ID); }

void App::enterHome(std::string token_, std::string email_, std::string name_, std::vector<service::Team> teams_,
                    uint64_t userID_) {
  const uint64_t picked = pickTeam(teams_, 0);
  {
    std::lock_guard lock(mu);
    token = std::move(token_);
    email = std::move(email_);
    name = std::move(name_);
    userID = userID_;
    if (!name.empty()) fillProfile = name;
    teams = std::move(teams_);
    teamID = picked;
    page = picked == 0 ? pageTeams : pageHosts;
    screen = screenHome;
    banner.clear();
    bannerBad = false;
    authNote.clear();
    accountGen++;
  }
  (void)saveSession();
  resumeRecords();
  reloadTerms();
}

void App::reportOpen() {
  std::string stored;
  if (auto s = loadSession(); s && sessionValidFor(*s, serviceURL)) stored = s->Token;
  (void)client->Visit(deadline(kStartupDeadline), stored);
}

void App::restore() {
  auto s = loadSession();
  if (!s || !sessionValidFor(*s, serviceURL)) {
    invalidate();
    return;
  }
  uint64_t gen;
  {
    std::lock_guard lock(mu);
    gen = accountGen;
  }
  base::Context ctx = deadline(kStartupDeadline);
  auto listed = client->Teams(ctx, s->Token);
  if (!listed) {
    invalidate();
    return;
  }
  std::string e = s->Email, n = s->Name;
  uint64_t id = 0;
  if (auto me = client->Profile(ctx, s->Token)) {
    n = me->Name;
    if (!me->Email.empty()) e = me->Email;
    id = me->ID;
  }
  {
    std::lock_guard lock(mu);
    // A sign-in or logout while the requests ran wins over the stored account.
    if (accountGen != gen) return;
    token = s->Token;
    email = e;
    name = n;
    userID = id;
    if (!n.empty()) fillProfile = n;
    teamID = pickTeam(*listed, s->TeamID);
    teams = std::move(*listed);
    screen = screenHome;
    if (teamID == 0) page = pageTeams;
  }
  if (e != s->Email || n != s->Name) (void)saveSession();
  resumeRecords();
  reloadTerms();
}

void App::logout() {
  if (askBeforeLeavingEditor([this] { logout(); })) return;
  closeFiles();
  std::string held;
  std::vector<std::string> pages;
  {
    std::lock_guard lock(mu);
    held = std::exchange(token, {});
    pages.swap(termPages);
    email.clear();
    name.clear();
    userID = 0;
    fillProfile.clear();
    clearProfilePass = false;
    profileNameOK = profilePassOK = {};
    teams = {};
    teamID = 0;
    terms = {};
    termsTeam = termsFailed = 0;
    termsErr.clear();
    members = {};
    permSections = {};
    permMembers = {};
    hostTerms = {};
    auditRows = {};
    permLoading = hostLoading = auditLoading = false;
    hostTeamID = auditTeamID = 0;
    permTeamID = permTermID = 0;
    page = pageHosts;
    screen = screenLogin;
    banner.clear();
    bannerBad = false;
    authNote.clear();
    accountGen++;
  }
  profileTab = 0;
  teamActionID = 0;
  auditDetailOn = false;
  teamRenameOn = teamConfirmOn = teamCreateOn = false;
  permTitle.clear();
  permOpen = -1;
  hostConfirmOn = false;
  // The invitation and the member editor with its question close with the account, as on a page
  // switch: left open, a confirm after the next sign-in would act on that account's team.
  inviteOn = false;
  closeMemberEdit();
  clearSession();
  // The account's records still waiting for the service go to its file, for its next sign-in.
  keepRecords(false);
  for (widget::Editor* e : {&profileNameEd, &profileOldEd, &profileNewEd, &profileAgainEd}) e->SetText("");
  profileOldVisible = profileNewVisible = profileAgainVisible = false;
  // The e-mail stays for the next sign-in; the password does not stay on the screen.
  passEd.SetText("");
  loginPassVisible = false;
  invalidate();
  // The account's terminal windows close with it: their shells run on its host logins.
  if (!pages.empty()) {
    go([this, pages = std::move(pages)] {
      for (const std::string& url : pages) bridge->DropPage(url);
    });
  }
  if (!held.empty()) {
    go([this, held = std::move(held)] { (void)client->Logout(deadline(kQuickDeadline), held); });
  }
}

}  // namespace korvel::desktop
