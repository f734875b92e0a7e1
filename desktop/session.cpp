#include "desktop/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// Every missing folder of the path made 0700; the last one, when it already exists and is the
// user's, set to 0700.
base::Status makeDirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return base::Fail(sysError("无法创建 " + part));
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return base::Fail(sysError("无法读取 " + dir));
  if (!S_ISDIR(st.st_mode)) return base::Fail(dir + " 不是文件夹");
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    return base::Fail(sysError("无法设置 " + dir));
  }
  return base::Ok();
}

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

// The whole file at `path` (at most `max` bytes), read only when nobody else could have put it
// there: the folder and the file are this user's and writable by nobody else. A file readable
// by others is made 0600 first. `noun` names the file in the errors.
base::Result<std::string> readOwnFile(const std::string& path, size_t max, const std::string& noun) {
  const std::string dir = path.substr(0, path.rfind('/'));
  const uid_t me = geteuid();
  struct stat ds {};
  if (lstat(dir.c_str(), &ds) != 0) return base::Fail(sysError("无法打开" + noun));
  if (!S_ISDIR(ds.st_mode) || ds.st_uid != me || (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail("会话文件夹不归当前用户独有");
  }
  // Non-blocking, so a FIFO or a device at the name is refused instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(sysError("无法打开" + noun));
  struct closer {
    int fd;
    ~closer() { close(fd); }
  } closeFd{fd};
  struct stat fs {};
  if (fstat(fd, &fs) != 0) return base::Fail(sysError("无法读取" + noun));
  if (!S_ISREG(fs.st_mode) || fs.st_uid != me || (fs.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail(noun + "不归当前用户独有");
  }
  if (fs.st_size > off_t(max)) return base::Fail(noun + "过大");
  // Readable by others (an older file, a copy): still usable, but no longer for them.
  if ((fs.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) return base::Fail(sysError("无法设置" + noun));
  // One pass into one buffer, bounded even if the file grows while it is read.
  std::string text(size_t(fs.st_size) + 1, '\0');
  size_t got = 0;
  while (got <= max) {
    if (got == text.size()) text.resize(std::min(max + 1, text.size() * 2));
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(sysError("无法读取" + noun));
    if (n == 0) break;
    got += size_t(n);
  }
  if (got > max) return base::Fail(noun + "过大");
  text.resize(got);
  return text;
}

// Writes `data` to `path` through a fresh temporary file in the same folder (made first, 0700),
// renamed over it once synced.
base::Status writeOwnFile(const std::string& path, const std::string& data, const std::string& noun) {
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash);
  TRY(makeDirs(dir));
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = fmt::format("{}/.{}.{:08x}", dir, path.substr(slash + 1), rd());
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return base::Fail(sysError("无法写入" + noun));
  bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return base::Ok();
  auto err = base::Fail(sysError("无法写入" + noun));
  unlink(tmp.c_str());
  return err;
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

base::Result<std::string> recordsPath(const std::string& serviceURL, const std::string& email) {
  TRY_ASSIGN(std::string path, sessionPath());
  // The address and the e-mail joined by a byte that neither holds.
  std::string key = serviceURL;
  key += '\0';
  key += email;
  return fmt::format("{}/commands-{:016x}.json", path.substr(0, path.rfind('/')), fnv1a(key));
}

std::string encodeRecords(const keptRecords& k) {
  nlohmann::ordered_json j;
  j["url"] = k.URL;
  j["email"] = k.Email;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const keptRecord& r : k.Records) {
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
    list.push_back(std::move(e));
  }
  j["records"] = std::move(list);
  j["claimed"] = k.Claimed;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<keptRecords> decodeRecords(const std::string& text) {
  const auto broken = [] { return base::Fail("命令记录文件无法解析"); };
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return broken();
  keptRecords k;
  try {
    k.URL = j.at("url").get<std::string>();
    k.Email = j.at("email").get<std::string>();
    const nlohmann::json& list = j.at("records");
    if (!list.is_array() || list.size() > kMaxWaitingRecords) return broken();
    for (const nlohmann::json& e : list) {
      if (!e.is_object()) return broken();
      keptRecord r;
      r.Team = e.at("team").get<uint64_t>();
      r.Host = e.at("host").get<uint64_t>();
      if (!e.at("team").is_number_unsigned() || !e.at("host").is_number_unsigned() || r.Team == 0 || r.Host == 0) {
        return broken();
      }
      if (auto it = e.find("id"); it != e.end()) {
        if (!it->is_number_unsigned() || (r.ID = it->get<uint64_t>()) == 0 || !e.contains("late_output")) {
          return broken();
        }
      } else if (!service::Decode(e, r.In) || r.In.Command.empty() || r.In.StartedAt.IsZero()) {
        return broken();
      }
      if (auto it = e.find("late_output"); it != e.end()) r.Late = it->get<std::string>();
      if (auto it = e.find("unanswered"); it != e.end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() > 1000) return broken();
        r.Unanswered = int(it->get<uint64_t>());
      }
      k.Records.push_back(std::move(r));
    }
    const nlohmann::json& claimed = j.at("claimed");
    if (!claimed.is_array() || claimed.size() > 4 * kMaxWaitingRecords) return broken();
    for (const nlohmann::json& id : claimed) {
      if (!id.is_number_unsigned()) return broken();
      k.Claimed.push_back(id.get<uint64_t>());
    }
  } catch (const nlohmann::json::exception&) {
    return broken();
  }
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
    page = picked == 0 ? 2 : 0;
    screen = 1;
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
    screen = 1;
    if (teamID == 0) page = 2;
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
    page = 0;
    screen = 0;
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
