#include "service/client/client.h"

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "base/json.h"
#include "service/client/local_info.h"
#include "service/records.h"
#include "tests/fixtures/trelmar/server.h"
#include "tests/fixtures/trelmar/store.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace client = korvel::client;
namespace service = korvel::service;
namespace trelmar = korvel::fixtures::trelmar;

// No test here is about the deadline or the client's time limit: both allow for reading a 64 MiB
// reply on a loaded machine.
constexpr auto kPatience = 10min;
base::Context deadline() { return base::Context::Background().WithTimeout(kPatience); }

client::Client mustNew(const std::string& address) {
  const auto limit = std::exchange(client::detail::requestTimeout(), kPatience);
  auto c = client::New(address);
  client::detail::requestTimeout() = limit;
  return std::move(c).value();
}

template <typename T>
base::Status status(const base::Result<T>& r) {
  if (r) return base::Ok();
  return base::Fail(r.error());
}

// One owner (o@x), one member (m@x) who may use host 3 of team 7, one command record.
const char kData[] = R"({
  "users": [{"id": 1, "email": "o@x", "password": "op", "name": "欧"},
            {"id": 2, "email": "m@x", "password": "mp", "name": "明"}],
  "teams": [{"id": 7, "name": "运维", "owner": "o@x",
             "terms": [{"id": 3, "mark": "web", "ip": "10.0.0.3", "port": 22, "user": "root", "password": "rp",
                        "users": ["m@x"]}],
             "commands": [{"id": 5, "user": "m@x", "term": 3, "command": "ls",
                           "started_at": "2025-03-07T08:00:00+08:00"}]}]
})";

// Every endpoint, in an order in which each call succeeds against the fake service: the request
// that arrives has the method, the path, the token header and the body bytes of the endpoint.
TEST(Endpoints, EveryMethodSendsItsRequest) {
  trelmar::Server srv;
  auto store = trelmar::Store::Load(json::parse(kData)).value();
  store->Mount(srv);
  auto c = mustNew(srv.URL());
  const std::string t = c.Login(deadline(), "o@x", "op").value().Token;

  const service::ClientInfo info = client::detail::localClientInfo();
  const std::string loginBody = base::JsonText(json{{"arch", "amd64"}, {"email", "o@x"}, {"model", info.Model},
                                                    {"password", "op"}, {"system", "linux"},
                                                    {"timezone", info.Timezone}, {"version", "1.3.1"}});
  const std::string visitBody = base::JsonText(nlohmann::ordered_json{{"system", "linux"}, {"arch", "amd64"},
                                                                      {"version", "1.3.1"},
                                                                      {"timezone", info.Timezone},
                                                                      {"model", info.Model}});
  const service::TermInput host{.Mark = "db", .IP = "10.0.0.4", .Port = 2222, .User = "u", .Password = "p&"};
  const std::string hostBody = R"({"mark":"db","ip":"10.0.0.4","port":2222,"user":"u","password":"p\u0026"})";
  const service::Time at = service::Time::FromUnix(1741305600, 250'000'000, 8h);

  struct Row {
    const char* name;
    std::function<base::Status()> call;
    const char* method;
    std::string path;
    bool token;
    std::string body;
  };
  const Row rows[] = {
      {"Login", [&] { return status(c.Login(deadline(), "o@x", "op")); }, "POST", "/login", false, loginBody},
      {"Register", [&] { return c.Register(deadline(), "n@x", "新人", "np"); }, "POST", "/register", false,
       R"({"email":"n@x","name":"新人","password":"np"})"},
      {"Visit", [&] { return c.Visit(deadline(), t); }, "POST", "/visit", true, visitBody},
      {"Profile", [&] { return status(c.Profile(deadline(), t)); }, "GET", "/me", true, ""},
      {"UpdateName", [&] { return status(c.UpdateName(deadline(), t, "欧阳")); }, "PUT", "/me", true,
       R"({"name":"欧阳"})"},
      {"UpdatePassword", [&] { return c.UpdatePassword(deadline(), t, "op", "op2"); }, "PUT", "/me/password", true,
       R"({"new_password":"op2","password":"op"})"},
      {"Version", [&] { return status(c.Version(deadline())); }, "GET", "/version", false, ""},
      {"Teams", [&] { return status(c.Teams(deadline(), t)); }, "GET", "/teams", true, ""},
      {"CreateTeam", [&] { return status(c.CreateTeam(deadline(), t, "新队")); }, "POST", "/teams", true,
       R"({"name":"新队"})"},
      {"UpdateTeam", [&] { return status(c.UpdateTeam(deadline(), t, 8, "改名")); }, "PUT", "/teams/8", true,
       R"({"name":"改名"})"},
      {"SetDefaultTeam", [&] { return c.SetDefaultTeam(deadline(), t, 8); }, "POST", "/teams/8/default", true, ""},
      {"Terms", [&] { return status(c.Terms(deadline(), t, 7)); }, "GET", "/teams/7/terms", true, ""},
      {"AllTerms", [&] { return status(c.AllTerms(deadline(), t, 7)); }, "GET", "/teams/7/terms/all", true, ""},
      {"CreateTerm", [&] { return status(c.CreateTerm(deadline(), t, 7, host)); }, "POST", "/teams/7/terms", true,
       hostBody},
      {"UpdateTerm", [&] { return status(c.UpdateTerm(deadline(), t, 7, 4, host)); }, "PUT", "/teams/7/terms/4",
       true, hostBody},
      {"Credential", [&] { return status(c.Credential(deadline(), t, 7, 3)); }, "GET",
       "/teams/7/terms/3/credential", true, ""},
      {"Commands", [&] { return status(c.Commands(deadline(), t, 7, {.User = "明"})); }, "GET",
       "/teams/7/commands?user=%E6%98%8E", true, ""},
      {"RecordCommand",
       [&] { return status(c.RecordCommand(deadline(), t, 7, 3, {.Command = "ls -l", .StartedAt = at})); }, "POST",
       "/teams/7/terms/3/commands", true, R"({"command":"ls -l","started_at":"2025-03-07T08:00:00.25+08:00"})"},
      {"SetCommandOutput", [&] { return c.SetCommandOutput(deadline(), t, 7, 3, 6, "a<b"); }, "PUT",
       "/teams/7/terms/3/commands/6", true, R"({"output":"a\u003cb"})"},
      {"Members", [&] { return status(c.Members(deadline(), t, 7)); }, "GET", "/teams/7/members", true, ""},
      {"InviteMember", [&] { return status(c.InviteMember(deadline(), t, 7, "n@x")); }, "POST",
       "/teams/7/members", true, R"({"email":"n@x"})"},
      {"UpdateMember", [&] { return status(c.UpdateMember(deadline(), t, 7, 3, "小新", "测试")); }, "PUT",
       "/teams/7/members/3", true, R"({"name":"小新","user_title":"测试"})"},
      {"Permissions", [&] { return status(c.Permissions(deadline(), t, 7)); }, "GET", "/teams/7/permissions", true,
       ""},
      {"AddPermission", [&] { return c.AddPermission(deadline(), t, 7, "term_login", "single_user", 3); }, "POST",
       "/teams/7/permissions", true, R"({"domain_param":3,"domain_type":"single_user","permission":"term_login"})"},
      {"DeletePermission", [&] { return c.DeletePermission(deadline(), t, 7, 2); }, "DELETE",
       "/teams/7/permissions/2", true, ""},
      {"TermPermissions", [&] { return status(c.TermPermissions(deadline(), t, 7, 3)); }, "GET",
       "/teams/7/terms/3/permissions", true, ""},
      {"AddTermPermission", [&] { return c.AddTermPermission(deadline(), t, 7, 3, "term_login", "everyone", 0); },
       "POST", "/teams/7/terms/3/permissions", true,
       R"({"domain_param":0,"domain_type":"everyone","permission":"term_login"})"},
      {"DeleteTermPermission", [&] { return c.DeleteTermPermission(deadline(), t, 7, 3, 3); }, "DELETE",
       "/teams/7/terms/3/permissions/3", true, ""},
      {"DeleteTerm", [&] { return c.DeleteTerm(deadline(), t, 7, 4); }, "DELETE", "/teams/7/terms/4", true, ""},
      {"DeleteMember", [&] { return c.DeleteMember(deadline(), t, 7, 3); }, "DELETE", "/teams/7/members/3", true,
       ""},
      {"TransferOwner", [&] { return c.TransferOwner(deadline(), t, 7, 2); }, "POST", "/teams/7/members/2/owner",
       true, ""},
      {"QuitTeam", [&] { return c.QuitTeam(deadline(), t, 7); }, "POST", "/teams/7/quit", true, ""},
      {"BreakupTeam", [&] { return c.BreakupTeam(deadline(), t, 8); }, "POST", "/teams/8/breakup", true, ""},
      {"Logout", [&] { return c.Logout(deadline(), t); }, "POST", "/logout", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    srv.ClearRequests();
    auto st = row.call();
    EXPECT_TRUE(st) << st.error().Message();
    auto log = srv.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, row.method);
    EXPECT_EQ(log[0].target, row.path);
    EXPECT_EQ(log[0].Header("Authorization"), row.token ? std::optional("Bearer " + t) : std::nullopt);
    EXPECT_EQ(log[0].body, row.body);
    EXPECT_EQ(log[0].Header("Content-Type"), row.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
  }
  // The token ended with the logout.
  auto after = c.Teams(deadline(), t);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Message(), "登录已失效，请重新登录");
}

TEST(Endpoints, MissingListsAreEmpty) {
  // (A body of blanks is no document: an error, see Do.StatusRules.)
  for (const char* reply : {"{}", R"({"teams":null,"terms":null,"members":null,"commands":null})", "null"}) {
    SCOPED_TRACE(reply);
    trelmar::Server srv;
    for (const char* path : {"/teams", "/teams/7/terms", "/teams/7/terms/all", "/teams/7/members",
                             "/teams/7/commands", "/teams/7/permissions", "/teams/7/terms/3/permissions"}) {
      srv.Script("GET", path, trelmar::Reply::Text(200, reply, "application/json"));
    }
    auto c = mustNew(srv.URL());
    EXPECT_EQ(c.Teams(deadline(), "t").value().size(), 0u);
    EXPECT_EQ(c.Terms(deadline(), "t", 7).value().size(), 0u);
    EXPECT_EQ(c.AllTerms(deadline(), "t", 7).value().size(), 0u);
    EXPECT_EQ(c.Members(deadline(), "t", 7).value().size(), 0u);
    EXPECT_EQ(c.Commands(deadline(), "t", 7, {}).value().size(), 0u);
    for (auto v : {c.Permissions(deadline(), "t", 7), c.TermPermissions(deadline(), "t", 7, 3)}) {
      ASSERT_TRUE(v);
      EXPECT_TRUE(v->Sections.empty());
      EXPECT_TRUE(v->Members.empty());
    }
  }
}

TEST(Endpoints, CommandsQuery) {
  trelmar::Server srv;
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Json(200, json::object()));
  auto c = mustNew(srv.URL());
  const service::CommandQuery all{
      .Server = "web 1",
      .User = "李&四",
      .Command = "ls -l",
      .From = service::Time::FromUnix(1741305600, 999'000'000, 8h),  // 08:00 in a zone eight hours east
      .To = service::Time::FromUnix(1741372200),                      // 18:30 UTC
  };
  ASSERT_TRUE(c.Commands(deadline(), "t", 7, all));
  ASSERT_TRUE(c.Commands(deadline(), "t", 7, {}));
  ASSERT_TRUE(c.Commands(deadline(), "t", 7, {.To = service::Time::FromUnix(1741305600, 0, -2h - 30min)}));
  auto log = srv.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target,
            "/teams/7/commands?command=ls+-l&from=2025-03-07T08%3A00%3A00%2B08%3A00&server=web+1"
            "&to=2025-03-07T18%3A30%3A00Z&user=%E6%9D%8E%26%E5%9B%9B");
  EXPECT_EQ(log[1].target, "/teams/7/commands");
  EXPECT_EQ(log[2].target, "/teams/7/commands?to=2025-03-06T21%3A30%3A00-02%3A30");
  // The service reads back what was meant.
  auto q = log[0].QueryValues();
  EXPECT_EQ(q["user"], "李&四");
  EXPECT_EQ(q["from"], "2025-03-07T08:00:00+08:00");
}

// The audit list has no paging and carries every output: it is read up to 64 MiB, while the
// other calls keep the 4 MiB limit.
TEST(Endpoints, CommandsReadPastTheCommonLimit) {
  trelmar::Server srv;
  json list = json::array();
  const std::string output(2048, 'o');
  for (int i = 1; i <= 4000; i++) list.push_back({{"id", i}, {"command", "ls"}, {"output", output}});
  const json reply = {{"commands", list}};
  ASSERT_GT(reply.dump().size(), client::kMaxReplyBody);
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Json(200, reply));
  srv.Script("GET", "/teams/7/members", trelmar::Reply::Json(200, {{"members", list}}));
  auto c = mustNew(srv.URL());
  auto records = c.Commands(deadline(), "t", 7, {});
  ASSERT_TRUE(records) << records.error().Message();
  EXPECT_EQ(records->size(), 4000u);
  EXPECT_EQ(records->back().Output, output);
  auto members = c.Members(deadline(), "t", 7);
  ASSERT_FALSE(members);
  EXPECT_EQ(members.error().Message(), "服务返回的数据过大");

  std::string past = R"({"commands":[")" + std::string(client::kMaxCommandsBody, 'x') + R"("]})";
  srv.Script("GET", "/teams/7/commands", trelmar::Reply::Text(200, std::move(past), "application/json"));
  auto cut = c.Commands(deadline(), "t", 7, {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(), "服务返回的数据过大");
}

// The audit list is decoded record by record while it is parsed; the outcome is the whole
// document's, bytes that are not UTF-8 included.
TEST(Endpoints, CommandsDecodedAsParsed) {
  struct Case {
    std::string reply;
    std::vector<uint64_t> ids;  // empty with !ok
    bool ok = true;
  };
  const Case cases[] = {
      {R"({"commands":[{"id":1},{"id":2}],"commands":[{"id":3}]})", {3}},  // the last member counts
      {R"({"commands":[{"id":1}],"commands":null})", {}},
      {R"({"commands":[null,{"id":2}]})", {0, 2}},
      {R"({"other":[{"id":9}],"commands":[{"id":1,"more":{"a":[{"id":8}]}}],"after":{"id":7}})", {1}},
      {"{\"commands\":[{\"id\":1,\"output\":\"a\xff\"},{\"id\":2}]}", {1, 2}},  // parsed again, not twice
      {R"({"commands":[{"id":1},5]})", {}, false},
      {R"({"commands":[{"id":"1"}]})", {}, false},
      {R"({"commands":{"id":1}})", {}, false},
      {R"([{"id":1}])", {}, false},
  };
  trelmar::Server srv;
  auto c = mustNew(srv.URL());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    srv.Script("GET", "/teams/7/commands", trelmar::Reply::Text(200, k.reply, "application/json"));
    auto records = c.Commands(deadline(), "t", 7, {});
    if (!k.ok) {
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().Message(), "Trelmar 返回无法解析");
      continue;
    }
    ASSERT_TRUE(records) << records.error().Message();
    std::vector<uint64_t> ids;
    for (const service::CommandRecord& r : *records) ids.push_back(r.ID);
    EXPECT_EQ(ids, k.ids);
    if (k.reply.find('\xff') != std::string::npos) {
      EXPECT_EQ(records->front().Output, "a\uFFFD");
    }
  }
}

// A list in which an ID repeats is refused whole, in every list the pages find rows of by ID; the
// same list with the IDs told apart is read.
TEST(Endpoints, ListsWithARepeatedIDAreRefusedWhole) {
  struct Case {
    const char* method;
    const char* path;
    std::string reply;  // "{}" stands for the repeated ID, 5 the first
    std::function<base::Status(const client::Client&)> call;
  };
  const std::string perm = R"({"sections":[{"key":"a","holders":[{"id":5},{"id":{}}]}],"members":[{"id":1}]})";
  const Case cases[] = {
      {"GET", "/teams", R"({"teams":[{"id":5},{"id":{}}]})", [](auto& c) { return status(c.Teams(deadline(), "t")); }},
      {"POST", "/login", R"({"token":"k","teams":[{"id":5,"name":"a"},{"id":{},"name":"b"}]})",
       [](auto& c) { return status(c.Login(deadline(), "a@b", "p")); }},
      {"GET", "/teams/7/terms", R"({"terms":[{"id":5},{"id":{}}]})",
       [](auto& c) { return status(c.Terms(deadline(), "t", 7)); }},
      {"GET", "/teams/7/terms/all", R"({"terms":[{"id":5},{"id":{}}]})",
       [](auto& c) { return status(c.AllTerms(deadline(), "t", 7)); }},
      {"GET", "/teams/7/members", R"({"members":[{"id":5,"email":"a"},{"id":{},"email":"b"}]})",
       [](auto& c) { return status(c.Members(deadline(), "t", 7)); }},
      {"GET", "/teams/7/permissions", perm, [](auto& c) { return status(c.Permissions(deadline(), "t", 7)); }},
      {"GET", "/teams/7/permissions",
       R"({"sections":[{"key":"a","holders":[{"id":5}]},{"key":"b","holders":[{"id":{}}]}]})",
       [](auto& c) { return status(c.Permissions(deadline(), "t", 7)); }},
      {"GET", "/teams/7/terms/3/permissions", R"({"sections":[],"members":[{"id":5},{"id":{}}]})",
       [](auto& c) { return status(c.TermPermissions(deadline(), "t", 7, 3)); }},
      {"GET", "/teams/7/commands", R"({"commands":[{"id":5,"command":"ls"},{"id":{},"command":"rm"}]})",
       [](auto& c) { return status(c.Commands(deadline(), "t", 7, {})); }},
  };
  trelmar::Server srv;
  auto c = mustNew(srv.URL());
  for (const Case& k : cases) {
    for (const char* second : {"6", "5"}) {
      std::string reply = k.reply;
      for (size_t at; (at = reply.find("{}")) != std::string::npos;) reply.replace(at, 2, second);
      SCOPED_TRACE(reply);
      srv.Script(k.method, k.path, trelmar::Reply::Text(200, reply, "application/json"));
      base::Status st = k.call(c);
      if (std::string_view(second) == "6") {
        EXPECT_TRUE(st) << st.error().Message();
      } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), "Trelmar 返回无法解析");
      }
    }
  }
}

TEST(Endpoints, RepliesThatSayTooLittle) {
  trelmar::Server srv;
  auto c = mustNew(srv.URL());
  auto unreadable = [](const base::Error& e) { return e.Message() == "Trelmar 返回无法解析"; };

  // A login that "succeeds" without a token, and a login record without an address.
  srv.Script("POST", "/login", trelmar::Reply::Json(200, {{"user", {{"id", 1}}}, {"teams", json::array()}}));
  srv.Script("GET", "/teams/7/terms/3/credential", trelmar::Reply::Json(200, {{"user", "root"}}));
  auto login = c.Login(deadline(), "a@b", "p");
  ASSERT_FALSE(login);
  EXPECT_PRED1(unreadable, login.error());
  auto cred = c.Credential(deadline(), "t", 7, 3);
  ASSERT_FALSE(cred);
  EXPECT_PRED1(unreadable, cred.error());

  // A token that is not visible ASCII would go out as a header of its own; a smuggled request
  // must never reach the service.
  for (std::string bad : {std::string("abc\r\nX-Injected: 1\r\n\r\nDELETE /teams/10 HTTP/1.1"), std::string("a b"),
                          std::string("a\tb"), std::string("a\x7f"), std::string("令牌"), std::string("a\0b", 3)}) {
    srv.Script("POST", "/login", trelmar::Reply::Json(200, {{"token", bad}, {"user", {{"id", 1}}}, {"teams", json::array()}}));
    auto r = c.Login(deadline(), "a@b", "p");
    ASSERT_FALSE(r) << testing::PrintToString(bad);
    EXPECT_PRED1(unreadable, r.error());
  }
  srv.Script("POST", "/login", trelmar::Reply::Json(200, {{"token", "!~tok.9"}, {"user", {{"id", 1}}}, {"teams", json::array()}}));
  EXPECT_EQ(c.Login(deadline(), "a@b", "p").value().Token, "!~tok.9");
  // A token handed in from elsewhere with a line break is refused before anything is sent.
  srv.ClearRequests();
  EXPECT_FALSE(c.Teams(deadline(), "t\r\nX-Injected: 1"));
  EXPECT_TRUE(srv.Requests().empty());

  // A reply of the wrong shape.
  srv.Script("GET", "/teams", trelmar::Reply::Json(200, json::array()));
  EXPECT_PRED1(unreadable, c.Teams(deadline(), "t").error());
  srv.Script("GET", "/teams/7/members", trelmar::Reply::Json(200, {{"members", {{{"id", -3}}}}}));
  EXPECT_PRED1(unreadable, c.Members(deadline(), "t", 7).error());

  srv.Script("GET", "/version", trelmar::Reply::Json(200, {{"version", "  "}}));
  EXPECT_EQ(c.Version(deadline()).error().Message(), "Trelmar 未返回版本");
  srv.Script("GET", "/version", trelmar::Reply::Json(200, json::object()));
  EXPECT_EQ(c.Version(deadline()).error().Message(), "Trelmar 未返回版本");
  srv.Script("GET", "/version", trelmar::Reply::Json(200, {{"version", " 2.0.1\n"}}));
  EXPECT_EQ(c.Version(deadline()).value(), "2.0.1");
}

TEST(Endpoints, LargestIdentifierSurvives) {
  constexpr uint64_t kMax = 18446744073709551615ull;
  trelmar::Server srv;
  srv.Script("POST", "/teams/7/terms/3/commands", trelmar::Reply::Text(200, R"({"id":18446744073709551615})"));
  srv.Script("PUT", "/teams/7/terms/3/commands/{id}", trelmar::Reply::Json(200, json::object()));
  srv.Script("GET", "/teams/7/commands",
             trelmar::Reply::Text(200, R"({"commands":[{"id":18446744073709551615,"term_id":18446744073709551615,)"
                                       R"("started_at":"2025-03-07T08:00:00.5+08:00","output_state":1}]})"));
  auto c = mustNew(srv.URL());
  const uint64_t id = c.RecordCommand(deadline(), "t", 7, 3, {.Command = "ls"}).value();
  EXPECT_EQ(id, kMax);
  ASSERT_TRUE(c.SetCommandOutput(deadline(), "t", 7, 3, id, "x"));
  EXPECT_EQ(srv.Requests().back().target, "/teams/7/terms/3/commands/18446744073709551615");
  auto list = c.Commands(deadline(), "t", 7, {}).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, kMax);
  EXPECT_EQ(list[0].TermID, kMax);
  EXPECT_EQ(list[0].OutputState, 1);
  EXPECT_EQ(service::FormatRFC3339Nano(list[0].StartedAt), "2025-03-07T08:00:00.5+08:00");
}

}  // namespace
