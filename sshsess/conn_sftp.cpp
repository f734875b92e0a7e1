// The single-item SFTP operations of Conn; each runs on an SFTP channel of its own.
#include "sshsess/conn.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "sshsess/local_files.h"
#include "sshsess/replace.h"
#include "sshsess/sftp_client.h"
#include "sshsess/transfer.h"

namespace korvel::sshsess {
namespace {

using detail::SftpClient;
using detail::WithSFTP;

const char* const kTooLarge = "文件超过 2 MiB，请下载后编辑";

// The body of WriteFile: open write-only with create and truncate, write everything, close.
// A write failure wins over a close failure.
base::Status writeRemote(SftpClient& sftp, const std::string& path, std::span<const char> data) {
  TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY | O_CREAT | O_TRUNC, detail::kNewFileMode));
  base::Status w = f.Write(data);
  base::Status c = f.Close();
  if (!w) return w;
  return c;
}

// Removes a tree, taking each child's kind from the listing itself: a link is removed as a
// link and never descended into. Children go before their folder, walked with a stack of the
// folders being emptied rather than by recursion, to the same depth bound as a download.
base::Status removeTree(SftpClient& sftp, const std::string& path, const FileInfo& info) {
  if (!info.Dir || S_ISLNK(info.Mode)) return sftp.Unlink(path);
  struct level {
    std::string path;
    std::vector<FileInfo> entries;
    size_t next = 0;
  };
  std::vector<level> stack;
  TRY_ASSIGN(auto top, sftp.ReadDir(path));
  stack.push_back({path, std::move(top), 0});
  while (!stack.empty()) {
    level& l = stack.back();
    if (l.next == l.entries.size()) {
      TRY(sftp.Rmdir(l.path));
      stack.pop_back();
      continue;
    }
    const FileInfo& e = l.entries[l.next++];
    if (e.Name.empty() || e.Name.find('/') != std::string::npos) continue;
    std::string child = l.path == "/" ? "/" + e.Name : l.path + "/" + e.Name;
    if (!e.Dir || S_ISLNK(e.Mode)) {
      TRY(sftp.Unlink(child));
      continue;
    }
    if (stack.size() > detail::kMaxTreeDepth) return base::Fail(detail::ErrTreeTooDeep());
    TRY_ASSIGN(auto entries, sftp.ReadDir(child));
    stack.push_back({std::move(child), std::move(entries), 0});  // `l` is not used after this
  }
  return base::Ok();
}

// Removes one file, or an empty folder: unlink first, then rmdir, since servers refuse to unlink
// a folder with various codes.
base::Status removeOne(SftpClient& sftp, const std::string& path) {
  base::Status st = sftp.Unlink(path);
  if (st || sftp.LastStatus() == SSH_FX_NO_SUCH_FILE) return st;
  return sftp.Rmdir(path);
}

// Removes a path and, when it is a real folder, everything below it.
base::Status removeAll(SftpClient& sftp, const std::string& path) {
  TRY_ASSIGN(FileInfo info, sftp.Lstat(path));
  return removeTree(sftp, path, info);
}

// The last element of a path, for messages.
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Only a regular file is read: "「name」不是普通文件" for anything else the server names (a
// folder is the caller's own case). A server that sends no type is taken at its word.
base::Status regularOnly(const std::string& path, const FileInfo& info) {
  if ((info.Mode & S_IFMT) == 0 || S_ISREG(info.Mode)) return base::Ok();
  return base::Fail(fmt::format("「{}」不是普通文件", baseName(path)));
}

// Where a chain of links ends, followed link by link with readlink as the kernel follows them
// (at most 40 links): the first path that is no link (`End`), or that the server says is not
// there (`Missing`), after `hops` links; a chain that comes back on itself or goes on too long
// (`Loop`); or the server's refusal of a look-up (`Failed`, `err`).
struct linkEnd {
  enum State { End, Missing, Loop, Failed } state = End;
  std::string path;
  int hops = 0;
  base::Status err;
};
linkEnd followLinks(SftpClient& sftp, const std::string& path) {
  constexpr int kMaxHops = 40;
  std::set<std::string> seen;
  linkEnd end;
  end.path = detail::CleanPath(path);
  for (; end.hops <= kMaxHops; ++end.hops) {
    auto info = sftp.Lstat(end.path);
    if (!info) {
      end.state = sftp.LastStatus() == SSH_FX_NO_SUCH_FILE ? linkEnd::Missing : linkEnd::Failed;
      end.err = base::Fail(info.error());
      return end;
    }
    if (!S_ISLNK(info->Mode)) return end;
    if (!seen.insert(end.path).second) break;
    auto target = sftp.Readlink(end.path);
    if (!target) {
      end.state = linkEnd::Failed;
      end.err = base::Fail(target.error());
      return end;
    }
    end.path = detail::CleanPath(target->starts_with('/') ? *target : detail::DirOf(end.path) + "/" + *target);
  }
  end.state = linkEnd::Loop;
  return end;
}

base::Error loopError(const std::string& path) { return base::Error(fmt::format("「{}」是循环链接", baseName(path))); }

// The error of a path the server says is not there, where the path is a link: a link whose
// target is missing, or a chain of links that comes back on itself, says which. The server
// gives both as "no such file".
base::Error explainMissing(SftpClient& sftp, const std::string& path, base::Error err) {
  const linkEnd end = followLinks(sftp, path);
  if (end.state == linkEnd::Loop) return loopError(path);
  if (end.state == linkEnd::Missing && end.hops > 0) {
    return base::Error(fmt::format("「{}」链接的目标不存在", baseName(path)));
  }
  return err;
}

// The entry's information, links followed, with the reason when a link leads nowhere.
base::Result<FileInfo> statFollowing(SftpClient& sftp, const std::string& path) {
  auto info = sftp.Stat(path);
  if (!info && sftp.LastStatus() == SSH_FX_NO_SUCH_FILE) return base::Fail(explainMissing(sftp, path, info.error()));
  return info;
}

// A link is shown by what it points to. The targets of a listing's links are asked for together
// on the listing's channel, a window of stats in flight, and all within one request's time
// limit, so that links whose targets never answer (a dead network mount) cost one wait in all.
// A link that leads nowhere (gone, a loop, no rights) or whose stat did not answer in time stays
// what the listing says: a link of unknown kind, with its own size.
void followLinks(SftpClient& sftp, const std::string& dir, std::vector<FileInfo>& entries) {
  constexpr size_t kInFlight = 64;
  std::vector<size_t> links;
  for (size_t i = 0; i < entries.size(); ++i) {
    const FileInfo& e = entries[i];
    if (S_ISLNK(e.Mode) && !e.Name.empty() && e.Name != "." && e.Name != ".." && e.Name.find('/') == std::string::npos) {
      links.push_back(i);
    }
  }
  const SftpClient::Clock::time_point until = SftpClient::Deadline();
  std::map<uint32_t, size_t> asked;  // request id -> entry
  size_t next = 0;
  while (next < links.size() || !asked.empty()) {
    std::string packets;
    for (; next < links.size() && asked.size() < kInFlight; ++next) {
      const FileInfo& e = entries[links[next]];
      const uint32_t id = sftp.NextId();
      packets += SftpClient::StatRequest(id, dir == "/" ? "/" + e.Name : dir + "/" + e.Name);
      asked.emplace(id, links[next]);
    }
    if (!packets.empty() && !sftp.Send(packets, until)) return;
    // Past the deadline the channel is left with the stats still due.
    auto reply = sftp.ReadReply(until);
    if (!reply) return;
    const auto it = asked.find(reply->id);
    if (it == asked.end()) {
      (void)sftp.Invalid();
      return;
    }
    FileInfo& e = entries[it->second];
    asked.erase(it);
    auto target = sftp.AttrsOf(*reply);
    if (!target) {
      // A refusal is the server's answer for that link; any other reply broke the channel.
      if (reply->type != SSH_FXP_STATUS) return;
      continue;
    }
    e.Dir = target->Dir;
    e.Size = target->Size;
    e.ModTime = target->ModTime;
  }
}

base::Error existsError(const std::string& path) {
  return WithIdentity(base::Error(fmt::format("「{}」已存在", baseName(path))), ErrExists);
}

// A rename that never replaces an entry. libssh 0.10 sends the plain rename, which OpenSSH
// refuses onto an existing name with a bare "Failure"; later libssh sends posix-rename where the
// server offers it, which replaces. The lstat first makes both refuse an existing target with a
// clear message (a target made between the two calls is left to the server's rename).
base::Status renameNew(SftpClient& sftp, const std::string& from, const std::string& to) {
  if (auto there = sftp.Lstat(to)) return base::Fail(existsError(to));
  else if (sftp.LastStatus() != SSH_FX_NO_SUCH_FILE) return base::Fail(there.error());
  return sftp.Rename(from, to);
}

// A refused creation of `path`: "「name」已存在" when something stands there, else the refusal.
// OpenSSH answers a creation over an existing name with a bare "Failure", so an lstat after
// the refusal tells "exists" apart.
base::Error createRefused(SftpClient& sftp, const std::string& path, base::Error refusal) {
  if (sftp.Lstat(path)) return existsError(path);
  return refusal;
}

// Creates an empty file that must not exist yet.
base::Status createNew(SftpClient& sftp, const std::string& path) {
  auto f = sftp.Open(path, O_WRONLY | O_CREAT | O_EXCL, detail::kNewFileMode);
  if (!f) return base::Fail(createRefused(sftp, path, f.error()));
  return f->Close();
}

// Creates a folder that must not exist yet.
base::Status mkdirNew(SftpClient& sftp, const std::string& path) {
  if (auto st = sftp.Mkdir(path); !st) return base::Fail(createRefused(sftp, path, st.error()));
  return base::Ok();
}

}  // namespace

const base::Error ErrExists = base::Error::Sentinel("已存在");

namespace detail {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += "/";
    r += out[k];
  }
  return r.empty() ? "." : r;
}

std::string DirOf(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(p.substr(0, slash + 1));
}

}  // namespace detail

base::Result<std::vector<FileInfo>> Conn::ReadDir(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Result<std::vector<FileInfo>> {
    const std::string dir = path.empty() ? "." : path;
    auto entries = sftp.ReadDir(dir);
    if (!entries && sftp.LastStatus() == SSH_FX_NO_SUCH_FILE) return base::Fail(explainMissing(sftp, dir, entries.error()));
    if (!entries) return entries;
    followLinks(sftp, dir, *entries);
    return entries;
  });
}

base::Result<std::string> Conn::ReadFileLimited(const std::string& path, int64_t limit, FileInfo* seen) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Result<std::string> {
    TRY_ASSIGN(FileInfo info, statFollowing(sftp, path));
    if (seen != nullptr) *seen = info;
    if (info.Dir) return base::Fail("不能编辑目录");
    TRY(regularOnly(path, info));
    if (limit >= 0 && info.Size > limit) return base::Fail(kTooLarge);
    TRY_ASSIGN(auto f, sftp.Open(path, O_RDONLY, 0));
    const size_t want = size_t(std::max<int64_t>(limit, 0)) + 1;
    std::string out(want, '\0');
    size_t got = 0;
    while (got < want) {
      TRY_ASSIGN(size_t n, f.Read(std::span<char>(out.data() + got, want - got)));
      if (n == 0) break;
      got += n;
    }
    (void)f.Close();
    if (got > size_t(std::max<int64_t>(limit, 0))) return base::Fail(kTooLarge);
    out.resize(got);
    return out;
  });
}

base::Result<FileInfo> Conn::Stat(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return statFollowing(sftp, path); });
}

base::Status Conn::Mkdir(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return mkdirNew(sftp, path); });
}

base::Status Conn::WriteFile(const std::string& path, std::span<const char> data) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return writeRemote(sftp, path, data); });
}

base::Status Conn::ReplaceFile(const std::string& path, std::span<const char> data) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    // A link is resolved first, so that its target is replaced and the link stays. A link
    // whose target is gone is written through, which makes the target as any editor would.
    std::string target = path;
    if (auto link = sftp.Lstat(path); link && S_ISLNK(link->Mode)) {
      // The server's realpath resolves links in the folders on the way too; but some servers'
      // (Paramiko's) leave links as they are, and it fails for a target that is missing. What
      // it leaves is followed link by link, so that only the last link's target is written.
      if (auto real = sftp.Realpath(path)) target = std::move(*real);
      const linkEnd end = followLinks(sftp, target);
      if (end.state == linkEnd::Loop) return base::Fail(loopError(path));
      if (end.state == linkEnd::Failed) return end.err;
      target = end.path;
    }
    const auto write = [&](detail::RemoteFile& f) -> base::Result<uint64_t> {
      TRY(f.Write(data));
      return uint64_t(data.size());
    };
    return detail::ReplaceRemote(sftp, target, write,
                                 {.sync = true, .keepFile = true, .size = int64_t(data.size()), .owner = owner_});
  });
}

base::Status Conn::CreateFile(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return createNew(sftp, path); });
}

base::Status Conn::Rename(const std::string& oldPath, const std::string& newPath) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return renameNew(sftp, oldPath, newPath); });
}

base::Status Conn::Remove(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return removeOne(sftp, path); });
}

base::Status Conn::RemoveAll(const std::string& path) {
  return WithSFTP(client_, [&](SftpClient& sftp) { return removeAll(sftp, path); });
}

namespace {

// A folder this many renames of one list go into is listed once, instead of an lstat of each
// target: a move of thousands of entries then costs one round trip per entry. A target made
// after the listing is left to the server's rename, as one made after an lstat is.
constexpr int kListTargetsFrom = 16;

// The names standing in the target folders of a list of renames, where listing paid off.
class targetFolders {
 public:
  targetFolders(SftpClient& sftp, std::span<const RenameItem> items) {
    std::map<std::string, int> counts;
    for (const RenameItem& it : items) counts[detail::DirOf(detail::CleanPath(it.To))]++;
    for (const auto& [dir, n] : counts) {
      if (n < kListTargetsFrom) continue;
      auto entries = sftp.ReadDir(dir);
      if (!entries) continue;  // each target is looked up on its own instead
      auto& names = listed_[dir];
      for (auto& e : *entries) names.insert(std::move(e.Name));
    }
  }

  // renameNew, with the target looked up in its folder's listing where there is one.
  base::Status rename(SftpClient& sftp, const RenameItem& it) {
    const std::string to = detail::CleanPath(it.To);
    auto dir = listed_.find(detail::DirOf(to));
    if (dir == listed_.end()) return renameNew(sftp, it.From, it.To);
    const std::string name = to.substr(to.rfind('/') + 1);
    if (dir->second.contains(name)) return base::Fail(existsError(to));
    TRY(sftp.Rename(it.From, it.To));
    dir->second.insert(name);
    return base::Ok();
  }

 private:
  std::map<std::string, std::set<std::string>> listed_;
};

}  // namespace

EachResult Conn::RenameEach(std::span<const RenameItem> items) {
  EachResult r;
  r.Err = WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    targetFolders targets(sftp, items);
    for (const RenameItem& it : items) {
      TRY(targets.rename(sftp, it));
      r.Done++;
    }
    return base::Ok();
  });
  return r;
}

EachResult Conn::RemoveEach(std::span<const RemoveItem> items) {
  EachResult r;
  r.Err = WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    for (const RemoveItem& it : items) {
      TRY(it.Tree ? removeAll(sftp, it.Path) : removeOne(sftp, it.Path));
      r.Done++;
    }
    return base::Ok();
  });
  return r;
}

base::Status Conn::CheckDownload(const std::string& remote) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    TRY_ASSIGN(FileInfo info, statFollowing(sftp, remote));
    return regularOnly(remote, info);
  });
}

base::Status Conn::Download(const std::string& remote, const std::string& local) {
  return WithSFTP(client_, [&](SftpClient& sftp) -> base::Status {
    // A pipe or device would hold the server's open, and this channel, until someone writes to
    // it: only regular files are opened.
    TRY_ASSIGN(FileInfo info, statFollowing(sftp, remote));
    TRY(regularOnly(remote, info));
    const int64_t size = info.Size;
    TRY_ASSIGN(auto f, sftp.Open(remote, O_RDONLY, 0));
    const size_t slash = local.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : local.substr(0, slash));
    const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
    if (name.empty()) return base::Fail("路径无效");
    detail::UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return base::Fail(fmt::format("{}: {}", dir, std::strerror(errno)));
    return detail::WriteReplacing(dirFd.get(), name, [&](int fd) {
      return f.Pipeline(size, [&](std::span<const char> chunk) { return detail::WriteAll(fd, chunk); });
    });
  });
}

}  // namespace korvel::sshsess
