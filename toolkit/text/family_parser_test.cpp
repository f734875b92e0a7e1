#include "toolkit/text/family_parser.h"

#include <gtest/gtest.h>

namespace vetra::text::detail {
namespace {

TEST(FamilyParser, Names) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"Roboto", {"Roboto"}},
      {" bare , 'single' , \"double\" ", {"bare", "single", "double"}},
      {"a \"b\"", {"a \"b\""}},  // quotes inside a bare name are ordinary
      {"Noto Sans CJK SC", {"Noto Sans CJK SC"}},
      {R"("a\"b")", {"a\"b"}},
      {R"("a\\b")", {"a\\b"}},
      {R"('a\'b')", {"a'b"}},
      {R"('a"b')", {"a\"b"}},
      {"\"  inner  space \"", {"inner  space"}},
      {"\"\"", {""}},
      {"\u3000Roboto\u3000,\u00a0Mono", {"Roboto", "Mono"}},
  };
  parser p;
  for (const Case& c : cases) {
    auto got = p.parse(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()), c.want) << c.in;
  }
}

TEST(FamilyParser, Errors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"\"a\" b", "unexpected token b"},
      {"a,,b", "expected family name, got ,"},
      {"a,", "expected family name, got EOF"},
      {"   ", "expected family name, got EOF"},
      {"", "expected family name, got EOF"},
      {",a", "expected family name, got ,"},
      {R"("a\nb")", "illegal escape sequence \\n"},
      {R"("a\'b")", "illegal escape sequence \\'"},
      {"\"abc", "unexpected EOF while parsing \"-quoted family"},
      {"'abc", "unexpected EOF while parsing '-quoted family"},
      {"'a' 'b'", "unexpected token b"},
  };
  parser p;
  for (const Case& c : cases) {
    auto got = p.parse(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
  // The parser is reused: a good parse after errors is clean.
  auto again = p.parse("x, y");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
}

TEST(FamilyParser, TokenTexts) {
  EXPECT_EQ((token{tokenComma, ""}).String(), ",");
  EXPECT_EQ((token{tokenEOF, ""}).String(), "EOF");
  EXPECT_EQ((token{tokenStr, "Roboto"}).String(), "Roboto");
  EXPECT_EQ((token{tokenKind(7), ""}).String(), "unknown");
}

}  // namespace
}  // namespace vetra::text::detail
