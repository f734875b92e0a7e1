#include "toolkit/text/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
