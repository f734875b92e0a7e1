#include "service/records.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "service/time.h"

namespace {

using namespace korvel::service;
using nlohmann::json;
using std::chrono::hours;
using std::chrono::seconds;

TEST(Time, FormatsInItsOwnZone) {
  // 2025-03-07T00:00:00Z is 1741305600.
  const Time utc = Time::FromUnix(1741305600);
  EXPECT_EQ(FormatRFC3339(utc), "2025-03-07T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(utc.WithOffset(hours(8))), "2025-03-07T08:00:00+08:00");
  EXPECT_EQ(FormatRFC3339(utc.WithOffset(-hours(5) - std::chrono::minutes(30))), "2025-03-06T18:30:00-05:30");
  const Time frac = Time::FromUnix(1741305600, 120'000'000, hours(8));
  EXPECT_EQ(FormatRFC3339Nano(frac), "2025-03-07T08:00:00.12+08:00");
  EXPECT_EQ(FormatRFC3339(frac), "2025-03-07T08:00:00+08:00");  // whole seconds only
  EXPECT_EQ(FormatRFC3339Nano(Time::FromUnix(0, 1)), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(FormatRFC3339Nano(Time()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(Time::FromUnix(-1, 500'000'000)), "1969-12-31T23:59:59.5Z");
}

TEST(Time, ParsesWhatItFormats) {
  for (const char* text : {"2025-03-07T08:00:00+08:00", "2025-03-07T08:00:00.12+08:00", "1969-12-31T23:59:59.5Z",
                           "2024-02-29T23:59:59.999999999-09:30", "0001-01-01T00:00:00Z"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(FormatRFC3339Nano(*t), text);
  }
  auto t = ParseRFC3339("2025-03-07T08:00:00+08:00");
  EXPECT_EQ(t->Unix(), 1741305600);
  EXPECT_EQ(t->Offset(), hours(8));
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_TRUE(ParseRFC3339("0001-01-01T08:00:00+08:00")->IsZero());  // the same instant
  // Digits beyond nanoseconds are dropped.
  EXPECT_EQ(ParseRFC3339("2025-03-07T00:00:00.1234567899Z")->Nanosecond(), 123456789);
}

TEST(Time, RefusesMalformedTexts) {
  for (const char* text : {"", "2025-03-07", "2025-03-07 08:00:00Z", "2025-02-30T00:00:00Z", "2025-03-07T24:00:00Z",
                           "2025-03-07T08:00:00", "2025-03-07T08:00:00.Z", "2025-03-07T08:00:00+0800",
                           "2025-03-07T08:00:00Zjunk", "2025-13-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

TEST(Time, LocalUsesTheZoneOfTheProcess) {
  ::setenv("TZ", "CST-8", 1);  // POSIX form: needs no zone files
  ::tzset();
  const Time t = Time::Local(Time::FromUnix(1741305600).Sys());
  EXPECT_EQ(FormatRFC3339(t), "2025-03-07T08:00:00+08:00");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(AuditRange, RefusesBoundsThatAreNotInOrder) {
  const Time a = Time::FromUnix(1741305600, 0, hours(8));
  const Time b = Time::FromUnix(1741305601);
  EXPECT_TRUE(AuditRange(a, b));
  EXPECT_TRUE(AuditRange(Time(), a));
  EXPECT_TRUE(AuditRange(a, Time()));
  EXPECT_TRUE(AuditRange(Time(), Time()));
  for (auto [from, to] : {std::pair{a, a}, std::pair{a, a.WithOffset(hours(0))}, std::pair{b, a}}) {
    auto st = AuditRange(from, to);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "开始时间不能晚于结束时间");
  }
}

TEST(Records, EncodeInFieldOrder) {
  EXPECT_EQ(base::JsonText(Encode(TermInput{.Mark = "db<1>", .IP = "10.0.0.2", .Port = 22, .User = "root",
                                            .Password = "p&w"})),
            R"({"mark":"db\u003c1\u003e","ip":"10.0.0.2","port":22,"user":"root","password":"p\u0026w"})");
  const Time at = Time::FromUnix(1741305600, 500'000'000, hours(8));
  EXPECT_EQ(base::JsonText(Encode(CommandInput{.Command = "ls", .StartedAt = at})),
            R"({"command":"ls","started_at":"2025-03-07T08:00:00.5+08:00"})");
  EXPECT_EQ(base::JsonText(Encode(CommandInput{.Command = "ls", .Output = "a\n", .OutputSet = true, .StartedAt = at})),
            R"({"command":"ls","output":"a\n","output_set":true,"started_at":"2025-03-07T08:00:00.5+08:00"})");
  EXPECT_EQ(base::JsonText(Encode(Credential{.IP = "h", .Port = 2222, .User = "u", .Password = "p"})),
            R"({"ip":"h","port":2222,"user":"u","password":"p"})");
  EXPECT_EQ(base::JsonText(Encode(PermView{})), R"({"sections":[],"members":[]})");
}

// Every record survives a trip through its JSON form, including the largest identifier.
TEST(Records, RoundTrip) {
  constexpr uint64_t kMax = 18446744073709551615ull;
  const Team team{kMax, "运维", 3, "张三", true, 1700000000, true, true, false};
  const Member member{kMax - 1, "李四", "li@example.com", false, "123", "工程师", -5, 1700000001};
  const CommandRecord rec{kMax, kMax, "u", kMax, "db", "10.0.0.2", "root", "ls -l", "x\ny", 1,
                          Time::FromUnix(1741305600, 7, -hours(3))};
  const PermView view{{{1, "term_login", "登录主机", "可以打开终端", {{kMax, 9, "李四", "single_user", true}}}},
                      {member}};
  const Session session{"tok", {kMax, "a@b", "n"}, {team, Team{}}};

  auto trip = [](const auto& v) {
    std::decay_t<decltype(v)> out;
    auto st = Decode(json::parse(base::JsonText(Encode(v))), out);
    EXPECT_TRUE(st) << (st ? "" : st.error().Message());
    return out;
  };
  EXPECT_EQ(trip(team), team);
  EXPECT_EQ(trip(member), member);
  EXPECT_EQ(trip(rec), rec);
  EXPECT_EQ(trip(view), view);
  EXPECT_EQ(trip(session), session);
  EXPECT_EQ(trip(Term{kMax, "m", "h", -1, "u"}), (Term{kMax, "m", "h", -1, "u"}));
  EXPECT_EQ(base::JsonText(Encode(User{kMax, "", ""})), R"({"id":18446744073709551615,"email":"","name":""})");
}

TEST(Records, DecodeIsLoose) {
  Team team;
  ASSERT_TRUE(Decode(json::parse(R"({"id":7,"name":null,"extra":{"deep":[1]},"admin":true})"), team));
  EXPECT_EQ(team, (Team{.ID = 7, .Admin = true}));

  // Null or missing lists stay empty; a null record is no error.
  for (const char* text : {"{}", R"({"sections":null,"members":null})", "null"}) {
    PermView view;
    ASSERT_TRUE(Decode(json::parse(text), view)) << text;
    EXPECT_TRUE(view.Sections.empty());
    EXPECT_TRUE(view.Members.empty());
  }
  PermSection sec;
  ASSERT_TRUE(Decode(json::parse(R"({"key":"k","holders":null})"), sec));
  EXPECT_TRUE(sec.Holders.empty());

  // A missing "teams" leaves the teams the session already had.
  Session s{.Teams = {Team{.ID = 1}}};
  ASSERT_TRUE(Decode(json::parse(R"({"token":"t"})"), s));
  EXPECT_EQ(s.Teams.size(), 1u);
  EXPECT_EQ(s.Token, "t");
}

TEST(Records, DecodeRefusesWrongTypes) {
  const char* cases[] = {
      R"({"id":-1})",              // negative identifier
      R"({"id":1.5})",             // fraction
      R"({"id":"7"})",             // text
      R"({"id":18446744073709551616})",  // beyond 64 bits (parsed as a float)
      R"({"name":7})",
      R"({"is_owner":1})",
      R"({"create_time":9223372036854775808})",  // beyond the signed range
      R"([])",
      R"("team")",
  };
  for (const char* text : cases) {
    Team team;
    EXPECT_FALSE(Decode(json::parse(text), team)) << text;
  }
  CommandRecord rec;
  EXPECT_FALSE(Decode(json::parse(R"({"started_at":"yesterday"})"), rec));
  EXPECT_FALSE(Decode(json::parse(R"({"started_at":17})"), rec));
  PermView view;
  EXPECT_FALSE(Decode(json::parse(R"({"sections":{}})"), view));
  EXPECT_FALSE(Decode(json::parse(R"({"sections":[{"holders":[{"id":"x"}]}]})"), view));
}

}  // namespace
