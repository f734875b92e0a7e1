#include "base/error.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/json.h"
#include "base/panic.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace {

using namespace std::chrono_literals;

TEST(Error, WrapKeepsCauseAndIdentity) {
  const base::Error sentinel = base::Error::Sentinel("下载已中断");
  base::Error wrapped = base::Wrap("outer", base::Wrap("inner", sentinel));
  EXPECT_EQ(wrapped.Message(), "outer: inner: 下载已中断");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(base::Error::Sentinel("下载已中断")));  // same text, other identity
  EXPECT_FALSE(base::Error("下载已中断").Is(sentinel));
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), "inner: 下载已中断");
}

base::Result<int> half(int v) {
  if (v % 2) return base::Fail("odd");
  return v / 2;
}
base::Result<int> quarter(int v) {
  TRY_ASSIGN(int h, half(v));
  TRY_ASSIGN(int q, half(h));
  return q;
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().Message(), "odd");
}

TEST(Context, DeadlineAndCancel) {
  auto bg = base::Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());

  auto ctx = bg.WithTimeout(50ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(ctx.Err()->Is(base::Context::DeadlineExceeded()));

  auto parent = bg.WithCancel();
  auto child = parent.WithTimeout(1h);
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    parent.Cancel();
  });
  child.Wait();
  EXPECT_TRUE(child.Err()->Is(base::Context::Canceled()));
  EXPECT_FALSE(bg.Done());
  // A child of an ended context is ended from the start.
  EXPECT_TRUE(parent.WithTimeout(1h).Done());
}

TEST(Quote, Table) {
  struct Case { std::string in, want; };
  for (const auto& c : std::vector<Case>{
           {"abc", "\"abc\""},
           {"a\"b\\", "\"a\\\"b\\\\\""},
           {"\n\t\x01", "\"\\n\\t\\x01\""},
           {"中文", "\"中文\""},
           {"\xff", "\"\\xff\""},
       }) {
    EXPECT_EQ(base::Quote(c.in), c.want) << c.in;
  }
}

TEST(Json, HtmlEscapesAndOrder) {
  nlohmann::ordered_json rec;
  rec["b"] = "<&>";
  rec["a"] = 1;
  EXPECT_EQ(base::JsonText(rec), R"({"b":"\u003c\u0026\u003e","a":1})");
  nlohmann::json map;
  map["z"] = 1;
  map["a"] = "中";
  EXPECT_EQ(base::JsonText(map), R"({"a":"中","z":1})");
  EXPECT_EQ(base::JsonText(nlohmann::json("\xff")), "\"\xEF\xBF\xBD\"");
}

TEST(Utf8, DecodeAndCount) {
  EXPECT_EQ(base::utf8::Decode("é").first, U'é');
  EXPECT_EQ(base::utf8::Decode("\xe4\xb8").second, 1u);  // truncated
  EXPECT_EQ(base::utf8::RuneCount("a中b"), 3u);
  EXPECT_EQ(base::utf8::DecodeLast("a中").first, U'中');
  EXPECT_FALSE(base::utf8::Valid("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(base::utf8::Sanitize("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(PanicDeathTest, PrintsMessage) {
  EXPECT_DEATH(base::panic("unbalanced operation"), "unbalanced operation");
}

}  // namespace

namespace {

TEST(Strings, TrimSpaceTakesUnicodeWhiteSpace) {
  EXPECT_EQ(base::TrimSpace(" \t\u3000\u00a0http://h:1/ \n\u2009"), "http://h:1/");
  EXPECT_EQ(base::TrimSpace("  \r\n "), "");
  EXPECT_EQ(base::TrimSpace("a b"), "a b");
  EXPECT_EQ(base::TrimSpace("\u200b x"), "\u200b x");  // zero width space is not white space
  EXPECT_EQ(base::TrimRight("http://h//", '/'), "http://h");
  EXPECT_EQ(base::TrimRight("///", '/'), "");
  EXPECT_TRUE(base::EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(base::EqualFold("Accept", "Accepts"));
  EXPECT_FALSE(base::EqualFold("\xc3\xa9", "\xc3\x89"));  // ASCII only
}

}  // namespace
