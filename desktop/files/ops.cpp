// The file page's changing entry operations (new folder, new text file, rename, delete, move)
// and the move dialog's folder browser. Each checks its input on the window's task, claims the
// busy guard, and runs its SFTP work on a task of its own, which ends in finishFileAction: a
// reload after a success, the error in the banner after a failure.
//
// No operation replaces or truncates an existing entry: a new folder or text file on a listed
// name is refused before anything is sent, and on the server a new folder or text file is
// created exclusively and a rename or move onto an existing name fails, all with "「name」已存在"
// (sshsess does the server's part). A
// name joined onto the folder that could address another path ("..", "a/b") is refused before
// anything is sent, whatever the listing gave.
#include "desktop/files/ops.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "desktop/app.h"
#include "desktop/files/service.h"

namespace korvel::desktop {
namespace {

// `op` on the page's live connection (App::liveFileConn), again once on a new one where it
// found that connection dead before sending anything (fileSession::OnLive).
base::Status onLiveConn(App& app, const App::fileAction& a, const std::function<base::Status(sshsess::Conn&)>& op) {
  return fileSession::OnLive(app.liveFileFn(a.gen), a.conn, op);
}

// A batch the same way (fileSession::EachOnLive).
sshsess::EachResult eachOnLiveConn(App& app, const App::fileAction& a,
                                   const std::function<sshsess::EachResult(sshsess::Conn&)>& batch) {
  return fileSession::EachOnLive(app.liveFileFn(a.gen), a.conn, batch);
}

constexpr const char* kInvalid = "名称无效";
constexpr size_t kNameMax = 255;
constexpr const char* kNoDelete = "请先选择要删除的文件或文件夹";
constexpr const char* kNoMove = "请先选择要移动的文件或文件夹";

bool endsWithTxt(std::string_view n) {
  if (n.size() < 4) return false;
  std::string tail(n.substr(n.size() - 4));
  for (char& c : tail) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".txt";
}

}  // namespace

base::Status validEntryName(std::string_view name) {
  name = base::TrimSpace(name);
  if (name.empty()) return base::Fail("名称不能为空");
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return base::Fail(kInvalid);
  }
  // The longest name the file systems of the servers take, in bytes; the server would refuse a
  // longer one with a code that names no reason.
  if (name.size() > kNameMax) return base::Fail("名称过长");
  return base::Ok();
}

bool joinableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

namespace {

constexpr char32_t kBytePlaceholder = 0xF700;  // + the byte: U+F780 to U+F7FF

bool isPlaceholder(char32_t r) { return r >= kBytePlaceholder + 0x80 && r <= kBytePlaceholder + 0xFF; }

}  // namespace

std::string nameFieldText(std::string_view name) {
  if (base::utf8::Valid(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + name.size() / 2);
  while (!name.empty()) {
    auto [r, n] = base::utf8::Decode(name);
    if (r == base::utf8::kRuneError && n <= 1) {
      base::utf8::Append(out, kBytePlaceholder + static_cast<unsigned char>(name[0]));
    } else {
      out.append(name.substr(0, n));
    }
    name.remove_prefix(n);
  }
  return out;
}

base::Result<std::string> renameBytes(std::string_view edited, std::string_view old) {
  if (base::utf8::Valid(old)) return std::string(edited);
  for (std::string_view rest = old; !rest.empty();) {
    auto [r, n] = base::utf8::Decode(rest);
    if (isPlaceholder(r)) return base::Fail("名称中有无法编辑的字节");
    rest.remove_prefix(n);
  }
  std::string out;
  out.reserve(edited.size());
  while (!edited.empty()) {
    auto [r, n] = base::utf8::Decode(edited);
    if (isPlaceholder(r)) {
      out.push_back(static_cast<char>(r - kBytePlaceholder));
    } else {
      out.append(edited.substr(0, n));
    }
    edited.remove_prefix(n);
  }
  return out;
}

std::string textFileName(std::string_view name) {
  std::string n(base::TrimSpace(name));
  if (n.empty() || endsWithTxt(n)) return n;
  return n + ".txt";
}

std::vector<fileItem> pickedMoveItems(const std::vector<fileItem>& entries, const std::vector<std::string>& names) {
  std::unordered_map<std::string_view, const fileItem*> listed;
  listed.reserve(entries.size());
  for (const fileItem& e : entries) listed.emplace(e.Name, &e);
  std::unordered_set<std::string_view> taken;
  std::vector<fileItem> out;
  for (const std::string& n : names) {
    if (base::TrimSpace(n).empty() || !taken.insert(n).second) continue;
    auto it = listed.find(n);
    out.push_back({.Name = n, .Dir = it != listed.end() && it->second->Dir});
  }
  return out;
}

std::string movePrompt(const std::vector<fileItem>& items) {
  if (items.size() == 1) {
    return fmt::format("{}「{}」移动到", items[0].Dir ? "将文件夹" : "将文件", items[0].Name);
  }
  return fmt::format("将选中的 {} 项移动到", items.size());
}

std::pair<std::string, bool> moveHint(std::string_view src, const std::vector<fileItem>& items, std::string_view dest) {
  dest = base::TrimSpace(dest);
  if (auto st = moveDestError(src, items, dest); !st) return {st.error().Message(), false};
  return {"移动到 " + cleanRemote(dest), true};
}

base::Status moveDestError(std::string_view src, const std::vector<fileItem>& items, std::string_view dest) {
  const std::string from = cleanRemote(src), to = cleanRemote(dest);
  if (items.empty()) return base::Fail(kNoMove);
  if (to == from) return base::Fail("目标就是当前目录");
  for (const fileItem& it : items) {
    const std::string p = joinRemote(from, it.Name);
    if (to == p || (to.size() > p.size() && to.starts_with(p) && (p == "/" || to[p.size()] == '/'))) {
      return base::Fail(fmt::format("不能把「{}」移动到它自身或它的子目录", it.Name));
    }
  }
  return base::Ok();
}

// --- Operations of App ---

App::fileAction App::claimFileAction() {
  fileAction a = beginFileAction();
  if (a.ok) return a;
  bool busyNow = false;
  {
    std::lock_guard lock(mu);
    busyNow = fileBusy;
  }
  bannerMsg(base::Error(busyNow ? kBusyText : "连接已关闭"), "");
  return a;
}

void App::finishFileBatch(int64_t gen, const sshsess::EachResult& r, const base::Status& err) {
  finishFileAction(gen, err, true);
  if (err || r.Done == 0) return;
  bool current = false;
  {
    std::lock_guard lock(mu);
    current = gen == fileGen;
  }
  // Part of the list was done: the listing must show it.
  if (current) reloadFiles();
}

std::optional<std::string> App::claimNewEntry(const std::string& folder, const std::string& n, fileAction& a) {
  a = claimFileAction();
  if (!a.ok) return std::nullopt;
  const std::string path = joinRemote(folder, n);
  bool listed = false;
  {
    std::lock_guard lock(mu);
    // Only a listing of that folder tells; the server refuses a name taken there anyway.
    listed = fileListPath == cleanRemote(folder) && fileByName(*fileEntries, n) != nullptr;
    if (listed) fileBusy = false;
  }
  if (!listed) return path;
  bannerMsg(base::Error(fmt::format("「{}」已存在", n)), "");
  return std::nullopt;
}

bool App::createFolder(const std::string& folder, const std::string& name) {
  const std::string n(base::TrimSpace(name));
  if (auto st = validEntryName(n); !st) {
    bannerMsg(st.error(), "");
    return false;
  }
  fileAction a;
  auto path = claimNewEntry(folder, n, a);
  if (!path) return a.ok;
  // A folder of that name made since the listing is refused by the server, with the same text.
  go([this, a, path = std::move(*path)] { 
    finishFileAction(a.gen, onLiveConn(*this, a, [&](sshsess::Conn& c) { return c.Mkdir(path); }), true);
  });
  return true;
}

bool App::createTextFile(const std::string& folder, const std::string& name) {
  const std::string n = textFileName(name);
  if (auto st = validEntryName(n); !st) {
    bannerMsg(st.error(), "");
    return false;
  }
  fileAction a;
  auto path = claimNewEntry(folder, n, a);
  if (!path) return a.ok;
  // Exclusive: a file of that name made since the listing keeps its bytes.
  go([this, a, path = std::move(*path)] { 
    finishFileAction(a.gen, onLiveConn(*this, a, [&](sshsess::Conn& c) { return c.CreateFile(path); }), true);
  });
  return true;
}

bool App::renameEntry(const std::string& folder, const std::string& oldName, const std::string& newName) {
  auto bytes = renameBytes(base::TrimSpace(newName), oldName);
  if (!bytes) {
    bannerMsg(bytes.error(), "");
    return false;
  }
  const std::string& n = *bytes;
  if (auto st = validEntryName(n); !st) {
    bannerMsg(st.error(), "");
    return false;
  }
  if (n == oldName) return true;
  if (!joinableName(oldName)) {
    bannerMsg(base::Error(kInvalid), "");
    return false;
  }
  fileAction a = claimFileAction();
  if (!a.ok) return false;
  go([this, a, from = joinRemote(folder, oldName), to = joinRemote(folder, n)] {
    finishFileAction(a.gen, onLiveConn(*this, a, [&](sshsess::Conn& c) { return c.Rename(from, to); }), true);
  });
  return true;
}

bool App::deleteEntries(const std::string& folder, const std::vector<fileItem>& entries,
                        const std::vector<std::string>& names) {
  if (names.empty()) {
    bannerMsg(base::Error(kNoDelete), "");
    return true;
  }
  if (!std::ranges::all_of(names, [](const std::string& n) { return joinableName(n); })) {
    bannerMsg(base::Error(kInvalid), "");
    return false;
  }
  fileAction a = claimFileAction();
  if (!a.ok) return false;
  std::unordered_set<std::string_view> dirs;
  for (const fileItem& e : entries) {
    if (e.Dir) dirs.insert(e.Name);
  }
  std::vector<sshsess::RemoveItem> items;
  items.reserve(names.size());
  for (const std::string& n : names) items.push_back({.Path = joinRemote(folder, n), .Tree = dirs.contains(n)});
  go([this, a, items = std::move(items)] {
    const sshsess::EachResult r = eachOnLiveConn(*this, a, [&](sshsess::Conn& c) { return c.RemoveEach(items); });
    finishFileBatch(a.gen, r, r.Err);
  });
  return true;
}

void App::openMove(const std::vector<fileItem>& entries, const std::vector<std::string>& names,
                   const std::string& folder) {
  std::vector<fileItem> items = pickedMoveItems(entries, names);
  if (items.empty()) {
    bannerMsg(base::Error(kNoMove), "");
    return;
  }
  fileMoveItems = std::move(items);
  fileMoveSrc = cleanRemote(folder);
  fileMoveOn = true;
  fileMoveFor.clear();
  fileMoveList.Position = {};
  loadMoveDir(folder);
}

void App::loadMoveDir(const std::string& input) {
  const std::string path = cleanRemote(base::TrimSpace(input));
  fileMoveEd.SetText(path);
  if (path != fileMoveFor) {
    fileMoveFor = path;
    fileMoveList.Position = {};
  }
  const int64_t want = ++fileMoveWant;
  std::shared_ptr<sshsess::Conn> conn;
  int64_t gen = 0;
  {
    std::lock_guard lock(mu);
    if (fileOn) conn = fileConn;
    gen = fileGen;
    fileMoveEpoch = want;
    fileMovePath = path;
    fileMoveDirs = {};
    fileMoveErr = conn ? "" : "连接已关闭";
    fileMoveLoading = conn != nullptr;
  }
  invalidate();
  if (!conn) return;
  go([this, conn, gen, want, path] {
    auto listing = fileSession::List(*conn, path);
    std::vector<std::string> dirs;
    if (listing) {
      for (fileItem& e : *listing) {
        if (e.Dir) dirs.push_back(std::move(e.Name));
      }
    }
    {
      std::lock_guard lock(mu);
      if (fileGen == gen && fileMoveEpoch == want) {
        fileMoveLoading = false;
        fileMoveErr = listing ? "" : listing.error().Message();
        fileMoveDirs = std::move(dirs);
      }
    }
    invalidate();
  });
}

void App::confirmMove(const std::string& destText, const std::string& shownPath, const std::string& shownErr,
                      bool latest) {
  const std::string dest = cleanRemote(base::TrimSpace(destText));
  if (latest && !shownErr.empty() && dest == cleanRemote(shownPath)) {
    bannerMsg(base::Error(shownErr), "");
    return;
  }
  const std::vector<fileItem> items = fileMoveItems;
  if (auto st = moveDestError(fileMoveSrc, items, dest); !st) {
    bannerMsg(st.error(), "");
    return;
  }
  if (moveEntries(fileMoveSrc, items, dest)) fileMoveOn = false;
}

bool App::moveEntries(const std::string& src, const std::vector<fileItem>& items, const std::string& dest) {
  const std::string from = cleanRemote(src), to = cleanRemote(dest);
  if (auto st = moveDestError(from, items, to); !st) {
    bannerMsg(st.error(), "");
    return false;
  }
  if (!std::ranges::all_of(items, [](const fileItem& it) { return joinableName(it.Name); })) {
    bannerMsg(base::Error(kInvalid), "");
    return false;
  }
  fileAction a = claimFileAction();
  if (!a.ok) return false;
  std::vector<sshsess::RenameItem> renames;
  renames.reserve(items.size());
  for (const fileItem& it : items) renames.push_back({joinRemote(from, it.Name), joinRemote(to, it.Name)});
  go([this, a, items, renames = std::move(renames)] {
    const sshsess::EachResult r = eachOnLiveConn(*this, a, [&](sshsess::Conn& c) { return c.RenameEach(renames); });
    base::Status err = base::Ok();
    if (!r.Err) {
      const std::string& name = items[size_t(r.Done)].Name;
      err = base::Fail(base::Wrapf(fmt::format("移动「{}」失败：{}", name, r.Err.error().Message()), r.Err.error()));
    }
    finishFileBatch(a.gen, r, err);
  });
  return true;
}

}  // namespace korvel::desktop
