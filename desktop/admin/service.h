// The team pages' service (`teamAdmin`): every call to the team service that the members, my
// teams, permissions, audit and profile pages make. It does not know the App: the client and
// the context of one call (its deadline, and the end of whatever owns the service) are passed
// in, so tests drive it against the fake service with nothing else around.
//
// Each call runs on the calling task and returns the service's answer as it came; the failure
// texts are the client's. It keeps no state between calls, so it needs no lock and starts no
// thread. The App runs each call on one of its tasks and keeps what the pages show with the
// generation rule (admin/team_state.h, perm_state.h, audit_state.h): which load is current,
// whether its account is still signed in, and what the banner says.
//
//   teamAdmin admin({.Client = [c] { return c; }, .Call = [&] { return life.WithTimeout(20s); }});
//   auto members = admin.Members(tok, 7);
//   auto view = admin.Permissions(tok, {.Team = 7, .Host = 3});  // host 3's grants; no host: the team's
//   TRY(admin.Grant(tok, {.Team = 7}, "term_admin", "single_user", 2));
//   auto made = admin.CreateTeam(tok, "运维组");                 // the new team, and the list with it
//   auto rows = admin.Commands(tok, 7, {.User = "dev"});        // each command once
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/client/client.h"
#include "service/records.h"

namespace korvel::desktop {

struct teamAdminDeps {
  // The client, asked for at each call: the App's member, which may be replaced while it runs.
  std::function<std::shared_ptr<const client::Client>()> Client{};
  // The context of one call: the App gives its call deadline, which also ends with the App.
  std::function<base::Context()> Call = [] { return base::Context::Background(); };
};

// Whose permissions a page shows and changes: a team's, or one host's of that team (Host 0:
// the team's own).
struct permScope {
  uint64_t Team = 0;
  uint64_t Host = 0;
};

// A team made, and the account's team list as it stands afterwards.
struct createdTeam {
  service::Team team;
  std::vector<service::Team> teams;
};

class teamAdmin {
 public:
  explicit teamAdmin(teamAdminDeps deps);
  teamAdmin(const teamAdmin&) = delete;
  teamAdmin& operator=(const teamAdmin&) = delete;

  // --- Members of a team ---
  [[nodiscard]] base::Result<std::vector<service::Member>> Members(const std::string& tok, uint64_t team) const;
  [[nodiscard]] base::Result<service::Member> Invite(const std::string& tok, uint64_t team,
                                                     const std::string& email) const;
  [[nodiscard]] base::Result<service::Member> UpdateMember(const std::string& tok, uint64_t team, uint64_t member,
                                                           const std::string& name, const std::string& title) const;
  [[nodiscard]] base::Status TransferOwner(const std::string& tok, uint64_t team, uint64_t member) const;
  [[nodiscard]] base::Status DeleteMember(const std::string& tok, uint64_t team, uint64_t member) const;

  // --- The account's teams ---
  [[nodiscard]] base::Result<std::vector<service::Team>> Teams(const std::string& tok) const;
  // The team made, then the list, within one context. The list's failure is the call's, though
  // the team was made all the same.
  [[nodiscard]] base::Result<createdTeam> CreateTeam(const std::string& tok, const std::string& name) const;
  [[nodiscard]] base::Status RenameTeam(const std::string& tok, uint64_t team, const std::string& name) const;
  [[nodiscard]] base::Status SetDefaultTeam(const std::string& tok, uint64_t team) const;
  [[nodiscard]] base::Status QuitTeam(const std::string& tok, uint64_t team) const;
  [[nodiscard]] base::Status BreakupTeam(const std::string& tok, uint64_t team) const;

  // --- Permissions of a team or of one of its hosts ---
  [[nodiscard]] base::Result<service::PermView> Permissions(const std::string& tok, permScope scope) const;
  // A grant of the permission `key` to a grantee type ("everyone", "team_owner", "single_user")
  // and grantee (a member, or 0); and the withdrawal of a grant by its identifier.
  [[nodiscard]] base::Status Grant(const std::string& tok, permScope scope, const std::string& key,
                                   const std::string& type, uint64_t param) const;
  [[nodiscard]] base::Status Revoke(const std::string& tok, permScope scope, uint64_t holder) const;

  // --- The command audit ---
  // The team's records for the query, in the service's order, each command once: records equal
  // in host, account, text and start (to the nanosecond) are copies of one command, posted again
  // by a desktop whose answer did not come, and the first of them stands for all.
  [[nodiscard]] base::Result<std::vector<service::CommandRecord>> Commands(const std::string& tok, uint64_t team,
                                                                           service::CommandQuery query) const;

  // --- The account's profile ---
  [[nodiscard]] base::Result<service::User> UpdateName(const std::string& tok, const std::string& name) const;
  [[nodiscard]] base::Status UpdatePassword(const std::string& tok, const std::string& current,
                                            const std::string& next) const;

 private:
  teamAdminDeps deps_;
};

}  // namespace korvel::desktop
