// Planning an upload: the picked local paths as a flat list of jobs.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "desktop/files/files.h"
#include "desktop/files/transfer.h"
#include "sshsess/sftp_client.h"

namespace korvel::desktop {
namespace {

using sshsess::UploadJob;
using sshsess::detail::CleanPath;

constexpr const char* kTooLarge = ": 超过 100 MiB 限制";

// The last element of a cleaned path; "/" for the root.
std::string baseName(const std::string& clean) {
  if (clean == "/") return "/";
  const size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string errnoText() { return std::strerror(errno); }

// One folder of the walk: its local path, its path relative to the walked folder, its entries
// in byte order and the next one.
struct walkLevel {
  std::string local;
  std::string rel;
  std::vector<std::string> names;
  size_t next = 0;
};

base::Result<std::vector<std::string>> sortedNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return base::Fail(fmt::format("open {}: {}", dir, errnoText()));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return base::Fail(fmt::format("readdir {}: {}", dir, errnoText()));
      break;
    }
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());  // char_traits<char> compares bytes unsigned
  return names;
}

// "dir" with one trailing "/" removed, then "/".
std::string below(std::string_view dir) {
  if (dir.ends_with('/')) dir.remove_suffix(1);
  return std::string(dir) + "/";
}

}  // namespace

bool pathInside(std::string_view path, std::string_view base) {
  const std::string p = CleanPath(path), b = CleanPath(base);
  if ((p.front() == '/') != (b.front() == '/')) return false;
  if (b == ".") return p != "." && p != ".." && !p.starts_with("../");
  if (b == "/") return p != "/";
  return p.starts_with(b + "/");
}

bool selectionCovered(const uploadPick& x, const std::vector<uploadPick>& all) {
  for (const uploadPick& q : all) {
    if (q.path == x.path || !q.dir) continue;
    if (x.dir && q.walk == x.walk) {
      // Two picks of one real folder: the earlier one stays.
      for (const uploadPick& first : all) {
        if (first.path == q.path) return true;
        if (first.path == x.path) return false;
      }
      return false;
    }
    if (pathInside(x.path, q.path) || pathInside(x.path, q.walk) || pathInside(x.walk, q.walk)) return true;
  }
  return false;
}

bool remoteHasFile(std::string_view dir, const std::vector<UploadJob>& jobs) {
  const std::string prefix = below(dir);
  return std::ranges::any_of(jobs, [&](const UploadJob& j) { return !j.Dir && j.Remote.starts_with(prefix); });
}

bool remoteHasDescendant(std::string_view dir, const std::vector<std::string>& dirs) {
  const std::string prefix = below(dir);
  return std::ranges::any_of(dirs, [&](const std::string& d) { return d != dir && d.starts_with(prefix); });
}

std::vector<std::string> leafEmptyDirs(const std::vector<std::string>& dirs, const std::vector<UploadJob>& jobs) {
  std::vector<std::string> empty;
  for (const std::string& d : dirs) {
    if (!remoteHasFile(d, jobs)) empty.push_back(d);
  }
  std::vector<std::string> leaves;
  for (const std::string& d : empty) {
    if (!remoteHasDescendant(d, empty)) leaves.push_back(d);
  }
  return leaves;
}

uploadPlan collectUploadRoot(const std::string& local, const std::string& remote, const std::string& name) {
  uploadPlan plan;
  const std::string root = CleanPath(local);
  std::string n = name;
  if (n.empty() || n == "." || n.find_first_of("/\\") != std::string::npos) n = baseName(root);
  std::vector<std::string> folders;
  const auto display = [&](const std::string& rel) { return rel.empty() ? n : n + "/" + rel; };

  struct stat st {};
  if (lstat(root.c_str(), &st) != 0) {
    plan.err = base::Fail(fmt::format("lstat {}: {}", root, errnoText()));
    return plan;
  }
  std::vector<walkLevel> stack;
  const auto enter = [&](const std::string& dir, const std::string& rel) -> base::Status {
    folders.push_back(joinRemote(remote, display(rel)));
    TRY_ASSIGN(auto names, sortedNames(dir));
    stack.push_back({dir, rel, std::move(names), 0});
    return base::Ok();
  };
  if (!S_ISDIR(st.st_mode)) {
    // The walked path is not a folder: it stands for itself, as a walk of it would visit it.
    if (S_ISREG(st.st_mode)) {
      if (st.st_size > kUploadLimit) {
        plan.lines.push_back(n + kTooLarge);
      } else {
        plan.jobs.push_back({root, joinRemote(remote, n), false, kUploadLimit});
      }
    }
    return plan;
  }
  base::Status walked = enter(root, "");
  while (walked && !stack.empty()) {
    walkLevel& level = stack.back();
    if (level.next == level.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& entry = level.names[level.next++];
    const std::string path = level.local == "/" ? "/" + entry : level.local + "/" + entry;
    const std::string rel = level.rel.empty() ? entry : level.rel + "/" + entry;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        walked = base::Fail(fmt::format("lstat {}: {}", path, errnoText()));  // vanished under the walk
        break;
      }
      plan.lines.push_back(display(rel) + ": " + errnoText());
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      walked = enter(path, rel);  // `level` is not used after this
      continue;
    }
    if (!S_ISREG(info.st_mode)) {  // links, devices, pipes, sockets
      plan.skipped.push_back(display(rel));
      continue;
    }
    if (info.st_size > kUploadLimit) {
      plan.lines.push_back(display(rel) + kTooLarge);
      continue;
    }
    plan.jobs.push_back({path, joinRemote(remote, display(rel)), false, kUploadLimit});
  }
  if (!walked) {
    plan.err = walked;
    return plan;
  }
  for (const std::string& d : leafEmptyDirs(folders, plan.jobs)) plan.jobs.push_back({"", d, true});
  return plan;
}

std::string uploadSkipNote(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return "";
  constexpr size_t kNamed = 3;
  std::string note = fmt::format("已跳过 {} 项：", skipped.size());
  for (size_t i = 0; i < skipped.size() && i < kNamed; i++) note += (i > 0 ? "、" : "") + skipped[i];
  if (skipped.size() > kNamed) note += "…";
  return note;
}

uploadPlan planUploadSelections(const std::vector<std::string>& picked, const std::string& remote) {
  uploadPlan plan;
  std::vector<uploadPick> picks;
  std::set<std::string> seen;
  for (const std::string& p : picked) {
    const std::string c = CleanPath(p);
    if (p.empty() || c == "." || !seen.insert(c).second) continue;
    uploadPick pick{.path = c, .walk = c};
    if (stat(c.c_str(), &pick.info) != 0) {
      plan.lines.push_back(baseName(c) + ": " + errnoText());
      continue;
    }
    pick.dir = S_ISDIR(pick.info.st_mode);
    if (pick.dir) {
      if (std::unique_ptr<char, void (*)(void*)> real(realpath(c.c_str(), nullptr), free); real) {
        pick.walk = CleanPath(real.get());
      }
    }
    picks.push_back(std::move(pick));
  }
  for (const uploadPick& pick : picks) {
    if (selectionCovered(pick, picks)) continue;
    if (pick.dir) {
      uploadPlan sub = collectUploadRoot(pick.walk, remote, baseName(pick.path));
      plan.lines.insert(plan.lines.end(), sub.lines.begin(), sub.lines.end());
      plan.skipped.insert(plan.skipped.end(), sub.skipped.begin(), sub.skipped.end());
      if (!sub.err) {
        plan.err = sub.err;
        return plan;
      }
      plan.jobs.insert(plan.jobs.end(), sub.jobs.begin(), sub.jobs.end());
      continue;
    }
    if (!S_ISREG(pick.info.st_mode)) {
      plan.skipped.push_back(baseName(pick.path));
      continue;
    }
    if (pick.info.st_size > kUploadLimit) {
      plan.lines.push_back(baseName(pick.path) + kTooLarge);
      continue;
    }
    plan.jobs.push_back({pick.path, joinRemote(remote, baseName(pick.path)), false, kUploadLimit});
  }
  return plan;
}

}  // namespace korvel::desktop
