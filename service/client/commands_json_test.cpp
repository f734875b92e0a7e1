#include "service/client/commands_json.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace {

namespace service = korvel::service;
namespace detail = korvel::client::detail;
using nlohmann::json;
using Records = std::vector<service::CommandRecord>;

// The audit list decoded whole by nlohmann, as the general path's outcome: the records, or
// nothing where the reply does not decode.
std::optional<Records> whole(const std::string& body) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object() && !doc.is_null()) return std::nullopt;
  Records out;
  if (doc.is_null() || !doc.contains("commands") || doc["commands"].is_null()) return out;
  if (!doc["commands"].is_array()) return std::nullopt;
  std::vector<uint64_t> ids;
  for (const json& e : doc["commands"]) {
    service::CommandRecord r;
    if (!service::Decode(e, r)) return std::nullopt;
    out.push_back(std::move(r));
    ids.push_back(out.back().ID);
  }
  if (!service::UniqueIDs(std::move(ids))) return std::nullopt;
  return out;
}

// A random audit list reply, mostly well formed, with the kinds of member the service may send
// and the ones it must not: nulls, wrong types, negative and huge numbers, floats, repeated
// members, unknown members, escapes and non-ASCII text, repeated IDs, other top-level shapes.
class replyMaker {
 public:
  explicit replyMaker(uint32_t seed) : rng_(seed) {}

  std::string reply() {
    std::string s;
    switch (pick(20)) {
      case 0: return "null";
      case 1: return "[" + record(1) + "]";
      case 2: return R"({"commands":null})";
      case 3: return R"({"other":1})";
      case 4: return "{\"commands\":" + list() + ",\"commands\":" + list() + "}";
      case 5: return R"({"commands":{"id":1}})";
      default: break;
    }
    s = "{";
    if (pick(3) == 0) s += R"("total":)" + std::to_string(pick(100)) + ",";
    s += "\"commands\":" + list();
    if (pick(3) == 0) s += R"(,"next":{"a":[1,2,{"b":null}]})";
    s += "}";
    // A cut or a stray byte now and then: a reply that is not JSON.
    if (pick(15) == 0) s.resize(pick(uint32_t(s.size())));
    if (pick(15) == 0 && !s.empty()) s[pick(uint32_t(s.size()))] = "{}[],:\"\\x\x80"[pick(11)];
    return s;
  }

 private:
  uint32_t pick(uint32_t n) { return n == 0 ? 0 : uint32_t(rng_() % n); }

  std::string list() {
    std::string s = "[";
    const int n = int(pick(8));
    for (int i = 0; i < n; i++) {
      if (i) s += ",";
      s += pick(25) == 0 ? "7" : record(i + 1);
    }
    return s + "]";
  }

  std::string text() {
    static const char* const kinds[] = {"\"abe\"", "\"\"", "\"运维 web-1\"", "\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\"",
                                        "\"tail -n 100 /var/log/app.log\""};
    return kinds[pick(5)];
  }

  std::string unsignedValue(int id) {
    switch (pick(12)) {
      case 0: return "null";
      case 1: return "-1";
      case 2: return "3.0";
      case 3: return "18446744073709551615";
      case 4: return "18446744073709551616";
      case 5: return "\"5\"";
      case 6: return "1e3";
      case 7: return "-0";
      default: return std::to_string(id);
    }
  }

  std::string value(const std::string& key, int id) {
    if (pick(14) == 0) return "null";
    if (pick(30) == 0) return "true";
    if (key == "id") return pick(10) == 0 ? "1" : unsignedValue(id);
    if (key == "user_id" || key == "term_id") return unsignedValue(int(pick(5)));
    if (key == "output_state") {
      static const char* const states[] = {"0", "1", "-2", "9223372036854775807", "9223372036854775808", "1.5"};
      return states[pick(6)];
    }
    if (key == "started_at") {
      static const char* const times[] = {"\"2025-03-07T09:05:02+08:00\"", "\"2025-03-07T01:05:02.123456789Z\"",
                                          "\"yesterday\"", "12"};
      return times[pick(4)];
    }
    return pick(20) == 0 ? "5" : text();
  }

  std::string record(int id) {
    std::vector<std::string> keys = {"id",      "user_id", "user_name", "term_id",      "mark",      "ip",
                                     "ssh_user", "command", "output",    "output_state", "started_at"};
    std::shuffle(keys.begin(), keys.end(), rng_);
    keys.resize(keys.size() - pick(4));
    if (pick(6) == 0) keys.push_back(keys[pick(uint32_t(keys.size()))]);  // a repeated member
    if (pick(4) == 0) keys.push_back("extra");
    std::string s = "{";
    for (size_t i = 0; i < keys.size(); i++) {
      if (i) s += ",";
      s += "\"" + keys[i] + "\":" + (keys[i] == "extra" ? R"({"x":[1,"y"]})" : value(keys[i], id));
    }
    return s + "}";
  }

  std::mt19937 rng_;
};

// Where the fast decoder answers, its records are the general path's; and it answers for most
// of the replies that decode (it leaves repeated members and lists to the general path).
TEST(FastCommands, AnswersAsTheWholeParseDoesWhereItAnswers) {
  int answered = 0, decodable = 0;
  for (uint32_t seed = 1; seed <= 4000; seed++) {
    const std::string body = replyMaker(seed).reply();
    const std::optional<Records> want = whole(body);
    const auto got = detail::FastCommands(body);
    if (want) decodable++;
    if (!got) continue;
    answered++;
    ASSERT_TRUE(*got) << body;
    ASSERT_TRUE(want) << "the fast decoder took a reply the parser refuses: " << body;
    ASSERT_EQ(**got, *want) << body;
  }
  EXPECT_GT(decodable, 800);
  EXPECT_GT(answered, decodable * 2 / 3);
}

TEST(FastCommands, TheServicesListIsAnswered) {
  service::CommandRecord r{.ID = 9,
                           .UserID = 3,
                           .UserName = "abe",
                           .TermID = 4,
                           .Mark = "web-1",
                           .IP = "10.0.0.2",
                           .SSHUser = "root",
                           .Command = "echo 中文",
                           .Output = std::string(3000, 'o') + "\n\x1b[0m",
                           .OutputState = 1,
                           .StartedAt = service::Time::FromUnix(1741309502, 123456789)};
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back(service::Encode(r));
  r.ID = 10;
  list.push_back(service::Encode(r));
  const std::string body = base::JsonText(nlohmann::ordered_json{{"commands", list}});
  const auto got = detail::FastCommands(body);
  ASSERT_TRUE(got && *got);
  ASSERT_EQ((*got)->size(), 2u);
  EXPECT_EQ((**got)[1], r);
  EXPECT_EQ((**got), *whole(body));
}

}  // namespace
