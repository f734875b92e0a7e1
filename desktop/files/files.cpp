#include "desktop/files/files.h"

#include <time.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/strings.h"
#include "desktop/home/grid.h"

namespace korvel::desktop {

using vetra::image::Point;
using vetra::image::Rectangle;

namespace {

constexpr std::string_view kNone = "—";

// The kind of an entry as lists, tiles and properties name it.
std::string_view fileKind(const fileItem& e) {
  if (e.Dir) return "文件夹";
  return editableName(e.Name) ? "文本" : "文件";
}

// The first listed entry of each name, for looking up many names at once.
std::unordered_map<std::string_view, const fileItem*> byName(const std::vector<fileItem>& entries) {
  std::unordered_map<std::string_view, const fileItem*> m;
  m.reserve(entries.size());
  for (const fileItem& e : entries) m.emplace(e.Name, &e);
  return m;
}

const fileItem* findEntry(const std::vector<fileItem>& entries, std::string_view name) {
  auto it = std::ranges::find(entries, name, &fileItem::Name);
  return it == entries.end() ? nullptr : &*it;
}

// The index of the last entry of that name, or -1.
int64_t lastIndex(const std::vector<fileItem>& entries, std::string_view name) {
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].Name == name) return int64_t(i);
  }
  return -1;
}

std::string lowerTrimmed(std::string_view name) {
  std::string n;
  appendLower(n, base::TrimSpace(name));
  return n;
}

// Whether the open intervals of a and b overlap on both axes.
bool overlaps(const Rectangle& a, const Rectangle& b) {
  return a.Min.X < b.Max.X && b.Min.X < a.Max.X && a.Min.Y < b.Max.Y && b.Min.Y < a.Max.Y;
}

}  // namespace

std::vector<fileItem> fileItems(std::vector<sshsess::FileInfo> listing) {
  // Every name is lower-cased once, into one buffer, and the sort compares views of it.
  struct key {
    std::string_view lower, name;
    uint32_t at = 0;
    bool dir = false;
  };
  std::string lowered;
  std::vector<std::pair<size_t, size_t>> spans;  // of `lowered`, per kept item
  std::vector<uint32_t> kept;
  spans.reserve(listing.size());
  kept.reserve(listing.size());
  for (size_t i = 0; i < listing.size(); i++) {
    const std::string& n = listing[i].Name;
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) continue;
    const size_t start = lowered.size();
    appendLower(lowered, n);
    spans.emplace_back(start, lowered.size() - start);
    kept.push_back(uint32_t(i));
  }
  std::vector<key> keys;
  keys.reserve(kept.size());
  for (size_t j = 0; j < kept.size(); j++) {
    const sshsess::FileInfo& f = listing[kept[j]];
    keys.push_back({std::string_view(lowered).substr(spans[j].first, spans[j].second), f.Name, kept[j], f.Dir});
  }
  std::ranges::sort(keys, [](const key& a, const key& b) {
    if (a.dir != b.dir) return a.dir;
    if (int c = a.lower.compare(b.lower); c != 0) return c < 0;
    return a.name < b.name;
  });
  std::vector<fileItem> out;
  out.reserve(keys.size());
  for (const key& k : keys) {
    sshsess::FileInfo& f = listing[k.at];
    out.push_back({.Name = std::move(f.Name), .Dir = f.Dir, .Size = f.Size, .ModTime = f.ModTime});
  }
  return out;
}

std::string cleanRemote(std::string_view path) {
  std::string out = "/";
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const size_t slash = out.rfind('/');
      out.resize(slash == 0 ? 1 : slash);
      continue;
    }
    if (out.size() > 1) out += '/';
    out += part;
  }
  return out;
}

std::string joinRemote(std::string_view folder, std::string_view name) {
  std::string p = cleanRemote(folder);
  p += '/';
  p += name;
  return cleanRemote(p);
}

std::pair<std::string, bool> parentRemote(std::string_view path) {
  std::string p = cleanRemote(path);
  if (p == "/") return {std::move(p), false};
  const size_t slash = p.rfind('/');
  p.resize(slash == 0 ? 1 : slash);
  return {std::move(p), true};
}

std::vector<remoteCrumb> remoteCrumbs(std::string_view path) {
  const std::string p = cleanRemote(path);
  std::vector<remoteCrumb> out{{.Label = "", .Path = "/"}};
  if (p == "/") return out;
  for (size_t i = 1; i <= p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    out.push_back({.Label = p.substr(i, j - i), .Path = p.substr(0, j)});
    i = j + 1;
  }
  return out;
}

std::string fileServerLabel(std::string_view title, std::string_view detail) {
  std::string t(base::TrimSpace(title));
  if (t.empty()) t = "主机";
  const std::string_view d = base::TrimSpace(detail);
  if (d.empty()) return t;
  return fmt::format("{}（{}）", t, d);
}

std::string formatSize(int64_t bytes, bool dir) {
  if (dir || bytes < 0) return std::string(kNone);
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", double(bytes) / 1024);
  if (bytes > 1073741823) return fmt::format("{:.2f} GB", double(bytes) / 1073741824);
  return fmt::format("{:.1f} MB", double(bytes) / 1048576);
}

std::string formatMod(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return std::string(kNone);
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  if (localtime_r(&secs, &tm) == nullptr) return std::string(kNone);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

std::string fileTileMeta(const fileItem& e) {
  if (e.Dir) return "文件夹";
  return fmt::format("{}  ·  {}", fileKind(e), formatSize(e.Size, false));
}

std::vector<filePropLine> entryPropLines(std::string_view folder, const fileItem& e) {
  return {{"名称", e.Name},
          {"类型", std::string(fileKind(e))},
          {"位置", joinRemote(folder, e.Name)},
          {"大小", formatSize(e.Size, e.Dir)},
          {"修改时间", formatMod(e.ModTime)}};
}

std::vector<filePropLine> dirPropLines(std::string_view folder) {
  const std::string p = cleanRemote(folder);
  std::string name = p == "/" ? p : p.substr(p.rfind('/') + 1);
  return {{"名称", std::move(name)},
          {"类型", "文件夹"},
          {"位置", p},
          {"大小", std::string(kNone)},
          {"修改时间", std::string(kNone)}};
}

std::vector<filePropLine> selectionPropLines(std::string_view folder, const std::vector<fileItem>& entries,
                                             const std::vector<std::string>& selected) {
  const auto listed = byName(entries);
  int folders = 0, files = 0;
  int64_t sum = 0;
  for (const std::string& n : selected) {
    auto it = listed.find(n);
    const fileItem* e = it == listed.end() ? nullptr : it->second;
    if (e != nullptr && e->Dir) {
      folders++;
      continue;
    }
    files++;
    if (e != nullptr && e->Size > 0) sum += e->Size;
  }
  std::string kind = folders == 0   ? fmt::format("{} 个文件", files)
                     : files == 0   ? fmt::format("{} 个文件夹", folders)
                                    : fmt::format("{} 个文件夹，{} 个文件", folders, files);
  return {{"名称", fmt::format("选中 {} 项", selected.size())},
          {"类型", std::move(kind)},
          {"位置", cleanRemote(folder)},
          {"大小", folders == 0 && files > 0 ? formatSize(sum, false) : std::string(kNone)},
          {"修改时间", std::string(kNone)}};
}

std::vector<filePropLine> filePropLines(std::string_view folder, const std::vector<fileItem>& entries,
                                        std::string_view menuName, const std::vector<std::string>& selected) {
  if (menuName.empty()) return dirPropLines(folder);
  const fileItem* target = findEntry(entries, menuName);
  if (target != nullptr && selected.size() <= 1) return entryPropLines(folder, *target);
  if (target == nullptr && selected.size() == 1 && !selected[0].empty()) {
    if (const fileItem* e = findEntry(entries, selected[0])) return entryPropLines(folder, *e);
  }
  if (selected.size() > 1) return selectionPropLines(folder, entries, selected);
  return dirPropLines(folder);
}

fileNameIndex fileIndexOf(const std::vector<fileItem>& entries) { return byName(entries); }

std::string deleteConfirm(std::string_view folder, const std::vector<fileItem>& entries,
                          const std::vector<std::string>& names) {
  if (names.empty()) return "确定删除？";
  return deleteConfirmIn(folder, byName(entries), names);
}

std::string deleteConfirmIn(std::string_view folder, const fileNameIndex& listed, const std::vector<std::string>& names) {
  const size_t n = names.size();
  if (n == 0) return "确定删除？";
  const std::string where = cleanRemote(folder);
  size_t folders = 0;
  for (const std::string& name : names) {
    auto it = listed.find(name);
    if (it != listed.end() && it->second->Dir) folders++;
  }
  if (folders == n) {
    if (n == 1) return fmt::format("确定删除文件夹「{}」？将删除整个文件夹及其内容。", joinRemote(where, names[0]));
    return fmt::format("确定删除 {} 中选中的 {} 个文件夹？将删除整个文件夹及其内容。", where, n);
  }
  if (folders > 0) return fmt::format("确定删除 {} 中选中的 {} 项（含文件夹）？文件夹将连同其内容一并删除。", where, n);
  if (n == 1) return fmt::format("确定删除文件「{}」？", joinRemote(where, names[0]));
  return fmt::format("确定删除 {} 中选中的 {} 个文件？", where, n);
}

std::pair<int, int> fileTileCols(int width, int padding, int minTile, int gap) {
  width = std::max(width, 1);
  const int inner = width - 2 * padding;
  minTile = std::max(minTile, 1);
  if (inner < minTile) return {1, std::max(inner >= 1 ? inner : width, 1)};
  gap = std::max(gap, 0);
  const int cols = std::max((inner + gap) / (minTile + gap), 1);
  return {cols, std::max((inner - gap * (cols - 1)) / cols, 1)};
}

bool fileBoxHits(int n, int x, int y, const fileGrid& g) {
  if (g.tile) return fileTileHit(n, g, x, y);
  if (n <= 0 || g.pitch <= 0 || y < 0 || g.offset < 0) return false;
  return int64_t(g.first) + (int64_t(y) + g.offset) / g.pitch < n;
}

bool fileTileHit(int n, const fileGrid& g, int x, int y) {
  if (n <= 0 || g.cols <= 0 || g.pitch <= 0 || g.height <= 0 || g.width <= 0) return false;
  if (x < 0 || y < 0 || g.offset < 0 || g.top < 0) return false;
  int64_t t = int64_t(g.offset) + y;
  if (g.top > 0) {
    t += g.first > 0 ? int64_t(g.first - 1) * g.pitch : -int64_t(g.top);
  } else if (g.first > 0) {
    t += int64_t(g.first) * g.pitch;
  }
  if (t < 0) return false;
  const int64_t r = t / g.pitch;
  if (t - r * g.pitch >= g.height) return false;  // the gap below a row
  if (x < g.left) return false;
  const int64_t q = int64_t(g.width) + g.gap;
  if (q <= 0) return false;
  const int64_t dx = int64_t(x) - g.left, c = dx / q;
  if (c < 0 || c >= g.cols || dx - c * q >= g.width) return false;  // the gap after a tile
  const int64_t k = r * g.cols + c;
  return k >= 0 && k < n;
}

Rectangle fileTileRect(int k, const fileGrid& g) {
  if (g.cols < 1 || g.width < 1 || g.height < 1 || g.pitch < 1 || k < 0) return {};
  const int r = k / g.cols, c = k % g.cols;
  const int x0 = g.left + c * (g.gap + g.width);
  int y0 = r * g.pitch - g.offset;
  if (g.top > 0) {
    y0 += g.first <= 0 ? g.top : -(g.first - 1) * g.pitch;
  } else if (g.first > 0) {
    y0 -= g.first * g.pitch;
  }
  return vetra::image::Rect(x0, y0, x0 + g.width, y0 + g.height);
}

Rectangle dragRect(Point p, Point q) {
  Rectangle r{{std::min(p.X, q.X), std::min(p.Y, q.Y)}, {std::max(p.X, q.X), std::max(p.Y, q.Y)}};
  if (r.Max.X - r.Min.X < 1) r.Max.X = r.Min.X + 1;
  if (r.Max.Y - r.Min.Y < 1) r.Max.Y = r.Min.Y + 1;
  return r;
}

std::vector<std::string> fileNamesInBox(const std::vector<fileItem>& entries, Rectangle box, const fileGrid& g) {
  std::vector<std::string> out;
  if (entries.empty() || box.Empty()) return out;
  if (g.pitch <= 0) return out;
  // Only the rows whose band the box reaches are visited, so a step of a box over the visible
  // rows costs the same for any listing; the bounds are loose by a row, the test is exact.
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  if (g.tile) {
    if (g.cols < 1) return out;
    const int64_t rows = (int64_t(entries.size()) + g.cols - 1) / g.cols;
    const int64_t y0 = fileTileRect(0, g).Min.Y;  // the top of tile row 0
    const int64_t lo = std::max<int64_t>(0, floorDiv(box.Min.Y - y0 - g.height, g.pitch));
    const int64_t hi = std::min<int64_t>(rows - 1, floorDiv(box.Max.Y - y0, g.pitch));
    for (int64_t r = lo; r <= hi; r++) {
      for (int64_t c = 0; c < g.cols; c++) {
        const size_t k = size_t(r * g.cols + c);
        if (k >= entries.size()) break;
        const Rectangle t = fileTileRect(int(k), g);
        if (!t.Empty() && overlaps(t, box)) out.push_back(entries[k].Name);
      }
    }
    return out;
  }
  constexpr int kWide = 1 << 20;  // in effect the whole width
  const int64_t from = std::max<int64_t>(0, g.first + floorDiv(int64_t(box.Min.Y) + g.offset, g.pitch) - 1);
  for (size_t k = size_t(from); k < entries.size(); k++) {
    const int64_t y0 = (int64_t(k) - g.first) * g.pitch - g.offset, y1 = y0 + g.pitch;
    if (y1 <= box.Min.Y) continue;
    if (y0 >= box.Max.Y) break;  // rows only go further down
    if (-kWide < box.Max.X && box.Min.X < kWide) out.push_back(entries[k].Name);
  }
  return out;
}

std::vector<std::string> rangeSelect(const std::vector<fileItem>& entries, std::string_view anchor,
                                     std::string_view clicked) {
  const int64_t a = lastIndex(entries, anchor), c = lastIndex(entries, clicked);
  if (a < 0 || c < 0) return {std::string(clicked)};
  std::vector<std::string> out;
  for (int64_t i = std::min(a, c); i <= std::max(a, c); i++) out.push_back(entries[size_t(i)].Name);
  return out;
}

namespace detail {

const std::unordered_set<std::string_view>& textFileExts() {
  static const std::unordered_set<std::string_view> s{
      "txt",  "text", "log",     "md",   "markdown", "yaml", "yml",  "json", "jsonc", "xml",  "xsl",
      "xsd",  "svg",  "conf",    "cfg",  "config",   "ini",  "properties", "env", "example", "sh", "bash",
      "zsh",  "fish", "toml",    "cnf",  "service",  "rules", "csv", "tsv",  "sql",   "lua",  "py",
      "go",   "js",   "ts",      "css",  "scss",     "less", "html", "htm",  "vue",   "php",  "rb",
      "pl",   "rs",   "java",    "c",    "h",        "cpp",  "hpp"};
  return s;
}

const std::unordered_set<std::string_view>& textFileNames() {
  static const std::unordered_set<std::string_view> s{"dockerfile", "makefile",    "gemfile",    "rakefile",
                                                      "procfile",   "vagrantfile", "jenkinsfile"};
  return s;
}

const std::unordered_set<std::string_view>& textDotStems() {
  static const std::unordered_set<std::string_view> s{
      "env",     "gitignore",    "dockerignore", "editorconfig", "bashrc", "zshrc",
      "profile", "bash_profile", "bash_logout",  "npmrc",        "yarnrc", "prettierrc"};
  return s;
}

}  // namespace detail

bool isLogName(std::string_view name) { return lowerTrimmed(name).ends_with(".log"); }

bool editableName(std::string_view name) {
  const std::string n = lowerTrimmed(name);
  if (n.empty()) return false;
  if (n.ends_with(".log")) return true;
  if (detail::textFileNames().contains(n)) return true;
  if (n.front() == '.') {
    std::string_view stem = std::string_view(n).substr(1);
    stem = stem.substr(0, stem.find('.'));
    if (detail::textDotStems().contains(stem)) return true;
  }
  const size_t dot = n.rfind('.');
  return dot != std::string::npos && detail::textFileExts().contains(std::string_view(n).substr(dot + 1));
}

}  // namespace korvel::desktop
