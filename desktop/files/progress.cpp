// The transfer panel under the file page's bar: a status line, a bar and up to three error
// lines, drawn from the snapshot's copy of `fileUpload`; and the redraw throttle of the
// transfers that write it.
#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/files/transfer.h"
#include "desktop/kit/field.h"
#include "desktop/kit/theme.h"
#include "toolkit/widget/material/label.h"

namespace korvel::desktop {
namespace {

constexpr NRGBA kStatusInk = palette::kSecondaryText;
constexpr NRGBA kErrorInk = palette::kError;
constexpr NRGBA kTrack{0xe6, 0xe8, 0xeb, 0xff};
constexpr NRGBA kFill = palette::kAccent;
constexpr size_t kShownErrors = 3;
constexpr int64_t kRedrawBytes = 262144;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

layout::Dimensions panelLine(const material::Theme& th, std::string text, NRGBA ink, layout::Context gtx) {
  material::LabelStyle l = material::Label(th, unit::Sp(12), std::move(text));
  l.Color = ink;
  l.MaxLines = 1;
  return l.Layout(gtx);
}

}  // namespace

std::string fileProgressTitle(const fileProgress& p) {
  const char* word = p.Download ? "下载" : "上传";
  std::string line = p.Total < 1 ? fmt::format("准备{}", word) : fmt::format("{}进度 {} / {}", word, p.Done, p.Total);
  // At the end the items that did not arrive failed; refused picks, which never were items,
  // are only listed among the error lines.
  if (const int failed = p.Total - p.Done; fileProgressEnded(p) && failed > 0) line += fmt::format("，{} 个失败", failed);
  if (!p.Current.empty()) line += "    " + p.Current;
  return line;
}

bool fileProgressEnded(const fileProgress& p) { return !p.Errors.empty() && p.Current.empty(); }

bool fileProgressShown(const fileProgress* p) { return p && (p->Total != 0 || !p->Errors.empty() || p->Download); }

layout::Dimensions layoutUploadBar(int64_t done, int64_t total, layout::Context gtx) {
  const int w = std::max(1, gtx.Constraints.Max.X);
  const int h = gtx.Dp(unit::Dp(6));
  const int radius = h / 2;
  fillRoundedRect(vetra::image::Rect(0, 0, w, h), radius, kTrack, gtx);
  if (total > 0 && done > 0) {
    // done × w can pass 64 bits only for totals no file reaches; a done above the total fills.
    const int64_t part = done >= total ? w : std::clamp<int64_t>(int64_t(__int128(done) * w / total), 1, w);
    // A sliver narrower than the corners is drawn square: rounded, it would spill past the track.
    fillRoundedRect(vetra::image::Rect(0, 0, int(part), h), std::min(radius, int(part) / 2), kFill, gtx);
  }
  return {.Size = {w, h}};
}

namespace {

// The bar of a transfer that ended with failures: the items that arrived in the fill colour,
// the rest, which failed, in the error colour.
layout::Dimensions layoutFailedBar(int arrived, int total, layout::Context gtx) {
  const layout::Dimensions d = layoutUploadBar(arrived, total, gtx);
  if (total < 1 || arrived >= total) return d;
  // Square where the two shares meet, rounded at the bar's end.
  const int w = d.Size.X, h = d.Size.Y;
  // The fill is at least a pixel wide once one item arrived; the failed share starts after it.
  const int64_t at = arrived > 0 ? std::max<int64_t>(int64_t(arrived) * w / total, 1) : 0;
  const int from = int(std::min<int64_t>(at, w - 1));
  const int r = std::min(h / 2, (w - from) / 2);
  fillRoundedRect(vetra::image::Rect(from, 0, w, h), r, kErrorInk, gtx);
  if (from > 0) fillRect(vetra::image::Rect(from, 0, std::min(from + r, w), h), kErrorInk, gtx);
  return d;
}

}  // namespace

layout::Dimensions App::layoutFileProgress(const material::Theme& th, layout::Context gtx, const snap& s) {
  if (!fileProgressShown(s.fileUpload.get())) return {};
  const fileProgress& p = *s.fileUpload;
  // A transfer that ended with error lines is drawn by items: its record holds the items that
  // arrived of all, and an item that failed half-way counts none of the bytes it moved as done.
  const bool ended = fileProgressEnded(p);
  const bool byBytes = p.ByteTotal >= 1 && !ended;
  const int64_t done = byBytes ? p.Bytes : p.Done;
  const int64_t total = byBytes ? p.ByteTotal : p.Total;
  std::vector<layout::FlexChild> kids;
  kids.push_back(layout::Rigid([&](layout::Context gtx) { return panelLine(th, fileProgressTitle(p), kStatusInk, gtx); }));
  if (total > 0) {
    kids.push_back(layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(6)}));
    kids.push_back(layout::Rigid([&](layout::Context gtx) {
      return ended ? layoutFailedBar(p.Done, p.Total, gtx) : layoutUploadBar(done, total, gtx);
    }));
  }
  if (!p.Note.empty()) {
    kids.push_back(layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(4)}));
    kids.push_back(layout::Rigid([&](layout::Context gtx) { return panelLine(th, p.Note, kStatusInk, gtx); }));
  }
  for (size_t i = 0; i < p.Errors.size() && i < kShownErrors; i++) {
    kids.push_back(layout::Rigid(layout::Spacer{unit::Dp(0), unit::Dp(4)}));
    kids.push_back(layout::Rigid([&, i](layout::Context gtx) { return panelLine(th, p.Errors[i], kErrorInk, gtx); }));
  }
  return layout::Inset{.Top = unit::Dp(8), .Bottom = unit::Dp(8), .Left = unit::Dp(16), .Right = unit::Dp(16)}.Layout(
      gtx, [&](layout::Context gtx) {
        gtx.Constraints.Min.Y = 0;
        return layout::Flex{.Axis = layout::Vertical}.Layout(gtx, std::span<const layout::FlexChild>(kids));
      });
}

bool transferThrottle::Due(int index, int64_t done, int64_t total, Clock::time_point now) {
  if (index == lastIndex_ && done != total && done - lastBytes_ < kRedrawBytes && now - lastAt_ < kRedrawEvery) {
    return false;
  }
  lastIndex_ = index;
  lastBytes_ = done;
  lastAt_ = now;
  return true;
}

}  // namespace korvel::desktop
