#include "toolkit/font/builtin/builtin.h"

#include <gtest/gtest.h>

#include "toolkit/font/opentype/opentype.h"

namespace vetra::font::builtin {
namespace {

using font::Regular;
using font::Italic;
using font::Normal;
using font::Bold;
using font::Medium;

TEST(Builtin, CollectionHoldsTheTwelveRolesInOrder) {
  const std::vector<FontFace>& all = Collection();
  const font::Font want[] = {
      {"Roboto", Regular, Normal},
      {"Roboto", Italic, Normal},
      {"Roboto", Regular, Bold},
      {"Roboto", Italic, Bold},
      {"Roboto", Regular, Medium},
      {"Roboto", Italic, Medium},
      {"JetBrains Mono", Regular, Normal},
      {"JetBrains Mono", Regular, Bold},
      {"JetBrains Mono", Italic, Bold},
      {"JetBrains Mono", Italic, Normal},
      {"Latin Modern Roman Caps", Regular, Normal},
      {"Latin Modern Roman Caps", Italic, Normal},
  };
  ASSERT_EQ(all.size(), std::size(want));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Font, want[i]) << i;
  EXPECT_EQ(all.capacity(), all.size());

  const std::vector<FontFace>& again = Collection();
  EXPECT_EQ(&again, &all);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(again[i].Face, all[i].Face);

  // A caller that appends works on its own copy.
  std::vector<FontFace> mine = Collection();
  mine.push_back(mine.front());
  EXPECT_EQ(Collection().size(), 12u);
}

TEST(Builtin, RegularIsTheFirstEntryOfTheCollection) {
  const std::vector<FontFace>& regular = builtin::Regular();
  ASSERT_EQ(regular.size(), 1u);
  auto* a = dynamic_cast<const opentype::Face*>(regular[0].Face.get());
  auto* b = dynamic_cast<const opentype::Face*>(Collection()[0].Face.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->Data(), b->Data());
  EXPECT_EQ(regular[0].Font, Collection()[0].Font);
}

TEST(Font, Names) {
  EXPECT_EQ(String(Weight(300)), "Bold");
  EXPECT_EQ(String(Style(1)), "Italic");
  EXPECT_EQ(String(font::Regular), "Regular");
  EXPECT_EQ(String(Thin), "Thin");
  EXPECT_EQ(String(Black), "Black");
  EXPECT_DEATH(String(Style(2)), "invalid Style");
  EXPECT_DEATH(String(Weight(50)), "invalid Weight");
}

}  // namespace
}  // namespace vetra::font::builtin
