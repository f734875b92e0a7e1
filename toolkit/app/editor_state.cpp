#include "toolkit/app/editor_state.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"

namespace vetra::app::detail {
namespace {

// The byte offset of the code point at index n of s (the end of s when it has fewer).
size_t byteOffset(std::string_view s, int n) {
  size_t off = 0;
  for (int i = 0; i < n && off < s.size(); i++) off += base::utf8::Decode(s.substr(off)).second;
  return off;
}

int runeCount(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

}  // namespace

void editorState::Replace(int start, int end, std::string_view text) {
  const int lo = std::min(start, end), hi = std::max(start, end);
  const int newEnd = lo + runeCount(text);
  const int delta = newEnd - hi;
  auto adjust = [&](int& p) {
    if (p > hi) {
      p += delta;
    } else if (p > newEnd) {
      p = newEnd;
    }
  };
  io::key::Range& sel = EditorState.Selection.Range;
  adjust(sel.Start);
  adjust(sel.End);
  if (compose.Start != -1) {
    adjust(compose.Start);
    adjust(compose.End);
  }

  io::key::Snippet& sn = EditorState.Snippet;
  if (hi < sn.Range.Start || sn.Range.End < lo) sn = {.Range = {lo, lo}, .Text = {}};
  std::string out;
  if (int keep = lo - sn.Range.Start; keep > 0) out.append(sn.Text, 0, byteOffset(sn.Text, keep));
  out.append(text);
  if (hi < sn.Range.End) out.append(sn.Text, byteOffset(sn.Text, hi - sn.Range.Start));
  sn.Range.Start = std::min(lo, sn.Range.Start);
  sn.Range.End = sn.Range.Start + runeCount(out);
  sn.Text = std::move(out);
}

namespace {

// The text of s cut to [from, to], a code point at a time and never past its own range.
std::string_view snippetSubstring(const io::key::Snippet& s, int from, int to) {
  std::string_view text = s.Text;
  int start = s.Range.Start, end = s.Range.End;
  while (start < from && from < end && !text.empty()) {
    text.remove_prefix(base::utf8::Decode(text).second);
    start++;
  }
  while (to < end && start < to && !text.empty()) {
    text.remove_suffix(base::utf8::DecodeLast(text).second);
    end--;
  }
  return text;
}

}  // namespace

bool areSnippetsConsistent(const io::key::Snippet& a, const io::key::Snippet& b) {
  const int from = std::max(a.Range.Start, b.Range.Start);
  const int to = std::min(std::max(a.Range.End, from), b.Range.End);
  return snippetSubstring(a, from, to) == snippetSubstring(b, from, to);
}

}  // namespace vetra::app::detail
