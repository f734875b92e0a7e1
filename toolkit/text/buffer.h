// The editable text of an editor: a gap buffer of UTF-8 bytes with a change flag, reached through
// the small `textSource` interface that text views read and change their text through; and the
// mask reader that a text view puts between its text and the shaper for password fields.
//
//   text::detail::editBuffer b;
//   b.ReplaceRunes(0, 0, "hello");       // insert at byte 0
//   char buf[16]; auto r = b.ReadAt(buf, 0);   // r.n == 5, r.eof == false
//   b.Changed();                          // true once, then false
//
//   text::detail::maskReader m;           // lays "ab\nc" out as "••\n•"
//   m.Reset(src, U'•');                   // src: any text::Reader
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/text/shaper.h"

namespace vetra::text::detail {

// The outcome of a positioned read: the bytes copied, and whether the read hit the end of the
// content before copying anything (the end-of-input error).
struct ReadResult {
  size_t n = 0;
  bool eof = false;
};

// How a text view reaches its text. Offsets are byte offsets into the UTF-8 content; rune counts
// count code points.
class textSource {
 public:
  virtual ~textSource() = default;
  // Whether the content changed since the previous call; the call clears the flag.
  virtual bool Changed() = 0;
  virtual ReadResult ReadAt(std::span<char> p, int64_t off) = 0;
  // Replaces runeCount runes starting at the byte offset (a rune boundary) with s.
  virtual void ReplaceRunes(int64_t byteOff, int64_t runeCount, std::string_view s) = 0;
  virtual int64_t Size() const = 0;
};

// A gap buffer. The content is the bytes before the gap followed by those after it; content
// positions ignore the gap. The storage grows only when an insertion does not fit the gap, and
// then to the content size plus a gap of max(needed, 5) bytes, with no further reserve; it
// grows in place within a capacity that doubles (a quarter to spare past a long insertion).
class editBuffer final : public textSource {
 public:
  bool Changed() override;
  ReadResult ReadAt(std::span<char> p, int64_t off) override;
  void ReplaceRunes(int64_t byteOff, int64_t runeCount, std::string_view s) override;
  int64_t Size() const override;

  void deleteRunes(int caret, int count);
  void moveGap(int caret, int space);
  void prepend(int caret, std::string_view s);
  // The content that the last deletion of everything removed, in the storage it had (then
  // empty): a long text let go of whole, kept for undo, needs no copy, which would be a fresh
  // allocation to fault in.
  std::string TakeDeleted() { return std::exchange(deleted, std::string()); }
  int gapLen() const { return gapend - gapstart; }

  int gapstart = 0;
  int gapend = 0;
  std::string text;
  bool changed = false;
  std::string deleted;
};

// Reads a text with every character but the line break replaced by the mask character, so that
// the masked layout has the same runes and lines as the real text.
class maskReader final : public Reader {
 public:
  void Reset(Reader& r, char32_t mask);
  size_t Read(char* p, size_t n) override;

 private:
  // Decodes the next rune from the source through a 4096-byte buffer; false at the end.
  bool nextRune(char32_t& r);

  Reader* src_ = nullptr;
  std::vector<char> buf_;
  size_t bufPos_ = 0, bufLen_ = 0;
  bool srcDone_ = false;

  char maskBuf[4] = {};
  std::string_view mask;
  std::string_view overflow;
};

}  // namespace vetra::text::detail
