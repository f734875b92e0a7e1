#include "toolkit/text/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace vetra::text::detail {
namespace {

std::string Content(editBuffer& b) {
  std::string out(static_cast<size_t>(b.Size()), '\0');
  auto r = b.ReadAt(out, 0);
  out.resize(r.n);
  return out;
}

TEST(EditBuffer, EmptyBuffer) {
  editBuffer b;
  char buf[4];
  EXPECT_EQ(b.Size(), 0);
  auto r = b.ReadAt(buf, 0);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.eof);
  EXPECT_FALSE(b.Changed());
  EXPECT_EQ(b.ReadAt(std::span<char>(), 0).eof, false);
}

TEST(EditBuffer, GapGrowsOnlyWhenAnInsertionDoesNotFit) {
  editBuffer b;
  b.ReplaceRunes(0, 0, "abc");
  EXPECT_EQ(b.text.size(), 5u);
  EXPECT_EQ(b.gapLen(), 2);
  b.ReplaceRunes(3, 0, "d");
  b.ReplaceRunes(4, 0, "e");
  EXPECT_EQ(b.text.size(), 5u);
  EXPECT_EQ(b.gapLen(), 0);
  b.ReplaceRunes(5, 0, "f");
  EXPECT_EQ(b.text.size(), 10u);
  EXPECT_EQ(b.gapLen(), 4);
  EXPECT_EQ(Content(b), "abcdef");
  // A gap of 3 too small for 4 bytes becomes exactly 5, not 3 + 5.
  editBuffer c;
  c.ReplaceRunes(0, 0, "xy");  // storage 7, gap 3 left
  ASSERT_EQ(c.gapLen(), 3);
  c.ReplaceRunes(0, 0, "1234");
  EXPECT_EQ(c.text.size(), 2u + 5);  // content 2, new gap 5 of which the insertion takes 4
  EXPECT_EQ(c.gapLen(), 1);
  EXPECT_EQ(Content(c), "1234xy");
}

// Insertions and deletions at random places, the storage growing in place, against the same
// edits of a plain string; a deletion of everything keeps the content for TakeDeleted, any
// other deletion keeps nothing.
TEST(EditBuffer, RandomEditsKeepTheContentAndAWholeDeletionItsStorage) {
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "bc", "\u4f60", "longer piece of text ", "e\u0301", "\n"};
  editBuffer b;
  std::string want;
  for (int step = 0; step < 2000; step++) {
    const size_t at = rng() % (want.size() + 1);
    if (rng() % 4 == 0 && !want.empty()) {
      // One-byte runes only: the deletion's rune count is its byte count.
      const size_t n = std::min<size_t>(want.size() - at, rng() % 9);
      if (std::any_of(want.begin() + static_cast<long>(at), want.begin() + static_cast<long>(at + n), [](char c) { return c & 0x80; })) continue;
      const std::string gone = at == 0 && n == want.size() ? want : "";
      b.ReplaceRunes(static_cast<int64_t>(at), static_cast<int64_t>(n), "");
      want.erase(at, n);
      EXPECT_EQ(b.TakeDeleted(), gone) << step;
    } else {
      // Inserted at a character's start.
      size_t pos = at;
      while (pos < want.size() && (static_cast<unsigned char>(want[pos]) & 0xC0) == 0x80) pos++;
      const char* piece = pieces[rng() % 6];
      b.ReplaceRunes(static_cast<int64_t>(pos), 0, piece);
      want.insert(pos, piece);
    }
    ASSERT_EQ(b.Size(), static_cast<int64_t>(want.size())) << step;
    ASSERT_GE(b.text.size(), want.size());
  }
  ASSERT_EQ(Content(b), want);
  const std::string ascii(100000, 'q');
  editBuffer c;
  c.ReplaceRunes(0, 0, ascii);
  c.ReplaceRunes(500, 0, "typed");
  c.ReplaceRunes(0, static_cast<int64_t>(ascii.size()) + 5, "new");
  EXPECT_EQ(Content(c), "new");
  EXPECT_EQ(c.TakeDeleted(), ascii.substr(0, 500) + "typed" + ascii.substr(500));
  EXPECT_TRUE(c.TakeDeleted().empty());
}

TEST(EditBuffer, MovesTheGapBothWaysAndKeepsTheContent) {
  editBuffer b;
  b.ReplaceRunes(0, 0, "hello world");
  b.ReplaceRunes(5, 0, ",");
  b.ReplaceRunes(0, 0, ">");
  b.ReplaceRunes(13, 0, "!");
  EXPECT_EQ(Content(b), ">hello, world!");
  b.ReplaceRunes(1, 5, "HELLO");
  EXPECT_EQ(Content(b), ">HELLO, world!");
  // Reads that straddle the gap.
  b.moveGap(4, 0);
  char buf[6];
  auto r = b.ReadAt(buf, 2);
  EXPECT_EQ(std::string(buf, r.n), "ELLO, ");
}

TEST(EditBuffer, ChangeFlagAndDeletion) {
  editBuffer b;
  b.ReplaceRunes(0, 0, "");
  EXPECT_FALSE(b.Changed());
  b.ReplaceRunes(0, 0, "ab\xC3\xA9");  // ends with é, two bytes
  EXPECT_TRUE(b.Changed());
  EXPECT_FALSE(b.Changed());
  b.ReplaceRunes(2, 1, "");
  EXPECT_EQ(Content(b), "ab");
  EXPECT_TRUE(b.Changed());
  b.ReplaceRunes(1, 10, "");  // more runes than follow: stops at the end
  EXPECT_EQ(Content(b), "a");
}

TEST(EditBuffer, ShortReadAtTheEndCarriesNoError) {
  editBuffer b;
  b.ReplaceRunes(0, 0, "abcdef");
  char buf[4];
  auto r = b.ReadAt(buf, 4);
  EXPECT_EQ(r.n, 2u);
  EXPECT_FALSE(r.eof);
  EXPECT_TRUE(b.ReadAt(buf, 6).eof);
  EXPECT_TRUE(b.ReadAt(buf, -1).eof);
}

TEST(EditBuffer, InvalidBytesAreStoredAsReplacementCharacters) {
  editBuffer b;
  b.ReplaceRunes(0, 0, "\xFF" "a");
  EXPECT_EQ(Content(b), "\xEF\xBF\xBD" "a");
}

class stringReader : public Reader {
 public:
  explicit stringReader(std::string s) : s_(std::move(s)) {}
  size_t Read(char* buf, size_t n) override {
    n = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

TEST(MaskReader, MasksEveryCharacterButTheLineBreakAcrossShortReads) {
  const std::string dot = "\xE2\x80\xA2";
  stringReader src("ab\nc");
  maskReader m;
  m.Reset(src, U'\u2022');
  char buf[2];
  std::string all;
  size_t n = m.Read(buf, 2);
  ASSERT_EQ(n, 2u);
  all.append(buf, n);
  n = m.Read(buf, 2);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(buf[0], dot[2]);  // the rest of the first mask character
  all.append(buf, n);
  while ((n = m.Read(buf, 2)) > 0) all.append(buf, n);
  EXPECT_EQ(all, dot + dot + "\n" + dot);
  EXPECT_EQ(all.size(), 10u);

  stringReader src2("x\xC3\xA9");
  m.Reset(src2, U'*');
  char big[16];
  n = m.Read(big, sizeof big);
  EXPECT_EQ(std::string(big, n), "**");
}

}  // namespace
}  // namespace vetra::text::detail
