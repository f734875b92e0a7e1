// Drag and drop of the file page's entries. Every row and tile hands its record to
// updateFileDrag before it draws, which runs the entry's drag gesture, answers the transfer's
// request with the payload, and, for a folder, takes the pointer entering and leaving it and
// the dropped data; paintFileDrag registers the areas last in the entry's drawing. All of it
// runs on the window's task; the move itself is moveEntries on a task of its own.
//
// Per frame the work does not grow with the names carried: the fade looks names up in a set
// made at arming, and the drop verdict is worked out again only when the listing, the hovered
// folder or the drag changes.
#include "desktop/files/drag.h"

#include <cmath>
#include <unordered_set>

#include "base/strings.h"
#include "desktop/app.h"
#include "desktop/files/ops.h"
#include "toolkit/io/event/op.h"
#include "toolkit/io/pointer/event.h"
#include "toolkit/io/transfer/transfer.h"
#include "toolkit/op/clip/clip.h"

namespace korvel::desktop {
namespace {

namespace pointer = vetra::io::pointer;
namespace transfer = vetra::io::transfer;

bool carriable(std::string_view n) { return !n.empty() && n.find_first_of("\r\n") == std::string_view::npos; }

// The origin plus a position rounded to whole pixels.
vetra::image::Point offsetBy(vetra::image::Point at, vetra::f32::Point p) {
  return {at.X + int(std::lround(p.X)), at.Y + int(std::lround(p.Y))};
}

}  // namespace

std::vector<std::string> dragMoveNames(const std::vector<std::string>& sel, const std::string& pressed) {
  if (pressed.empty()) return {};
  if (std::find(sel.begin(), sel.end(), pressed) != sel.end()) {
    std::vector<std::string> out;
    for (const std::string& n : sel) {
      if (carriable(n)) out.push_back(n);
    }
    if (!out.empty()) return out;
  }
  return {pressed};
}

std::string encodeDragMove(std::string_view folder, const std::vector<std::string>& names) {
  std::string out = cleanRemote(folder);
  for (const std::string& n : names) {
    if (!carriable(n)) continue;
    out += '\n';
    out += n;
  }
  return out;
}

dragPayload decodeDragMove(std::string_view text) {
  if (text.empty()) return {};
  dragPayload p;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (first) {
      p.folder = cleanRemote(part);
      first = false;
    } else if (!part.empty() && part.find('\r') == std::string_view::npos) {
      p.names.emplace_back(part);
    }
    start = end + 1;
  }
  return p;
}

bool dragDropAllowed(std::string_view folder, const std::vector<fileItem>& entries,
                     const std::vector<std::string>& names, const std::string& hovered) {
  if (hovered.empty() || names.empty()) return false;
  const fileItem* target = fileByName(entries, hovered);
  if (target == nullptr || !target->Dir) return false;
  return bool(moveDestError(folder, pickedMoveItems(entries, names), joinRemote(folder, hovered)));
}

// --- The gesture ---

void App::updateFileDrag(fileRow& row, const fileItem& e, const snap& s, layout::Context gtx,
                         vetra::image::Point at) {
  bool released = false;
  while (auto ev = row.drag.Update(gtx.Metric, gtx.Source, vetra::gesture::Both)) {
    if (ev->Kind == pointer::Press) {
      row.tracking = true;
      row.dragAt = ev->Position;
      fileDragFrom = e.Name;
      fileDragPath = s.filePath;
      fileDragNames.clear();
      fileDragSet.clear();
      fileDragArmed = false;
      fileDragHover.clear();
      fileDragOver.clear();
      if (e.Dir) fileDragHover = e.Name;
      fileDragPt = offsetBy(at, ev->Position);
    } else if (ev->Kind == pointer::Drag) {
      if (!row.tracking || fileDragFrom.empty()) continue;
      fileDragPt = offsetBy(at, ev->Position);
      if (!fileDragArmed && (ev->Priority != pointer::Shared ||
                             pointerPastSlop(row.dragAt.X, row.dragAt.Y, ev->Position.X, ev->Position.Y, gtx))) {
        armFileDrag(s, gtx.Now);
      }
    } else if (ev->Kind == pointer::Release) {
      row.tracking = false;
      if (!fileDragArmed) released = true;
      else fileDragDropped = true;
    } else if (ev->Kind == pointer::Cancel) {
      row.tracking = false;
      clearFileDrag();
    }
  }
  while (auto ev = gtx.Source.Event(transfer::SourceFilter{.Target = &row.drag, .Type = kDragMoveType})) {
    fileDragTransfer = true;
    if (std::holds_alternative<transfer::CancelEvent>(*ev)) {
      clearFileDrag();
    } else if (const auto* r = std::get_if<transfer::RequestEvent>(&*ev)) {
      std::string payload = fileDragArmed ? encodeDragMove(fileDragPath, fileDragNames) : std::string();
      if (gtx.Source.Enabled()) {
        gtx.Source.Execute(transfer::OfferCmd{.Tag = &row.drag, .Type = r->Type, .Data = transfer::StringReader(std::move(payload))});
      }
    }
  }
  if (e.Dir) updateFileDrop(row, e.Name, s, gtx);
  if (released && !fileDragArmed) clearFileDrag();
  if (!fileDragFrom.empty() && e.Name == fileDragFrom) fileDragSeen = true;
}

void App::updateFileDrop(fileRow& row, const std::string& name, const snap& s, layout::Context gtx) {
  while (auto ev = gtx.Event(pointer::Filter{.Target = &row.drop, .Kinds = pointer::Enter | pointer::Leave | pointer::Cancel})) {
    const auto* p = std::get_if<pointer::Event>(&*ev);
    if (p == nullptr) continue;
    hoverFileDrag(name, p->Kind == pointer::Enter, s);
  }
  while (auto ev = gtx.Source.Event(transfer::TargetFilter{.Target = &row.drop, .Type = kDragMoveType})) {
    if (const auto* d = std::get_if<transfer::DataEvent>(&*ev)) {
      transfer::Stream in = d->Open();
      if (!in) continue;
      base::Result<std::string> text = transfer::ReadAll(*in);
      in->Close();
      if (text) dropFileDrag(name, *text, s);
    } else if (std::holds_alternative<transfer::CancelEvent>(*ev)) {
      if (fileDragHover == name) hoverFileDrag(name, false, s);
    }
  }
  if (fileDragHover == name || fileDragOver == name) syncFileDragOver(s);
}

void App::armFileDrag(const snap& s, layout::Time now) {
  if (fileDragArmed || fileDragFrom.empty()) return;
  if (!fileSelected(fileDragFrom)) {
    setFileSel({fileDragFrom});
    fileAnchor = fileDragFrom;
  }
  fileDragNames = dragMoveNames(fileSel, fileDragFrom);
  fileDragSet.clear();
  fileDragSet.insert(fileDragNames.begin(), fileDragNames.end());
  fileDragPath = s.filePath;
  fileDragArmed = true;
  fileDragArmedAt = now;
  fileDragEpoch++;
  closeFileMenu();
  syncFileDragOver(s);
}

void App::hoverFileDrag(const std::string& name, bool entering, const snap& s) {
  if (entering) {
    fileDragHover = name;
  } else if (fileDragHover == name) {
    fileDragHover.clear();
  } else {
    return;
  }
  syncFileDragOver(s);
}

void App::syncFileDragOver(const snap& s) {
  std::string verdict;
  if (fileDragArmed && !fileDragHover.empty()) {
    // Judged again only when something it depends on changed: with every entry of a large
    // listing dragged, the judgement walks them all.
    if (!fileDragVerdictFor.sameAs(s.fileEntries) || fileDragVerdictEpoch != fileDragEpoch ||
        fileDragVerdictHover != fileDragHover || fileDragVerdictPath != s.filePath) {
      fileDragVerdictFor = s.fileEntries;
      fileDragVerdictEpoch = fileDragEpoch;
      fileDragVerdictHover = fileDragHover;
      fileDragVerdictPath = s.filePath;
      fileDragVerdict = dragDropAllowed(s.filePath, *s.fileEntries, fileDragNames, fileDragHover);
    }
    if (fileDragVerdict) verdict = fileDragHover;
  }
  if (verdict != fileDragOver) {
    fileDragOver = std::move(verdict);
    invalidate();
  }
}

void App::dropFileDrag(const std::string& target, const std::string& payload, const snap& s) {
  const dragPayload p = decodeDragMove(payload);
  if (p.names.empty()) return;
  const std::string folder = cleanRemote(s.filePath);
  if (p.folder != folder) return;
  const fileItem* t = listedEntry(s, target);
  if (t == nullptr || !t->Dir) return;
  const std::vector<fileItem> items = pickedMoveItems(*s.fileEntries, p.names);
  const std::string dest = joinRemote(folder, target);
  if (auto st = moveDestError(folder, items, dest); !st) {
    // Dropping the one dragged folder back onto itself is no mistake worth a banner.
    if (!(p.names.size() == 1 && p.names[0] == target)) bannerMsg(st.error(), "");
    return;
  }
  moveEntries(folder, items, dest);
}

void App::clearFileDrag() {
  const bool over = !fileDragOver.empty();
  fileDragFrom.clear();
  fileDragPath.clear();
  fileDragNames.clear();
  fileDragSet.clear();
  fileDragHover.clear();
  fileDragOver.clear();
  fileDragArmed = false;
  fileDragArmedAt = {};
  fileDragPt = {};
  if (over) invalidate();
}

void App::beginFileDragFrame() {
  fileDragSeen = false;
  fileDragDropped = false;
  fileDragTransfer = false;
}

void App::endFileDragFrame() {
  // The pressed entry left the view (the list scrolled under a held button): its release and
  // the drop's request go to an area no longer drawn, so nothing else would end the drag.
  // Likewise a drag whose first move jumped off every entry never became a transfer, so its
  // release brings no request nor cancel: the release itself ends it.
  if (!fileDragFrom.empty() && (!fileDragSeen || (fileDragDropped && !fileDragTransfer))) {
    clearFileDrag();
    invalidate();
  }
}

void App::paintFileDrag(fileRow& row, bool folder, vetra::image::Point size, layout::Context gtx) {
  vetra::op::PassStack pass = vetra::op::PassOp{}.Push(*gtx.Ops);
  vetra::op::clip::Stack area =
      vetra::op::clip::Rect(vetra::image::Rect(0, 0, std::max(size.X, 1), std::max(size.Y, 1))).Push(*gtx.Ops);
  row.drag.Add(*gtx.Ops);
  if (folder) vetra::io::event::Op(*gtx.Ops, &row.drop);
  area.Pop();
  pass.Pop();
}

std::optional<vetra::op::paint::OpacityStack> App::beginDragFade(const std::string& name, layout::Context gtx) {
  if (!fileDragArmed || !fileDragSet.contains(name)) return std::nullopt;
  return vetra::op::paint::PushOpacity(*gtx.Ops, 0.42f);
}

}  // namespace korvel::desktop
