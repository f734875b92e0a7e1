#include "desktop/admin/service.h"

#include <set>
#include <utility>

namespace korvel::desktop {

namespace {

// The first record of each command stands for its copies (see teamAdmin::Commands).
void onceEach(std::vector<service::CommandRecord>& rows) {
  struct key {
    uint64_t host, user;
    std::string name, command;
    int64_t unix;
    int32_t nanos;
    auto operator<=>(const key&) const = default;
  };
  std::set<key> seen;
  std::erase_if(rows, [&](const service::CommandRecord& r) {
    return !seen.insert({r.TermID, r.UserID, r.UserName, r.Command, r.StartedAt.Unix(), r.StartedAt.Nanosecond()})
                .second;
  });
}

}  // namespace

teamAdmin::teamAdmin(teamAdminDeps deps) : deps_(std::move(deps)) {}

base::Result<std::vector<service::Member>> teamAdmin::Members(const std::string& tok, uint64_t team) const {
  return deps_.Client()->Members(deps_.Call(), tok, team);
}

base::Result<service::Member> teamAdmin::Invite(const std::string& tok, uint64_t team,
                                                const std::string& email) const {
  return deps_.Client()->InviteMember(deps_.Call(), tok, team, email);
}

base::Result<service::Member> teamAdmin::UpdateMember(const std::string& tok, uint64_t team, uint64_t member,
                                                      const std::string& name, const std::string& title) const {
  return deps_.Client()->UpdateMember(deps_.Call(), tok, team, member, name, title);
}

base::Status teamAdmin::TransferOwner(const std::string& tok, uint64_t team, uint64_t member) const {
  return deps_.Client()->TransferOwner(deps_.Call(), tok, team, member);
}

base::Status teamAdmin::DeleteMember(const std::string& tok, uint64_t team, uint64_t member) const {
  return deps_.Client()->DeleteMember(deps_.Call(), tok, team, member);
}

base::Result<std::vector<service::Team>> teamAdmin::Teams(const std::string& tok) const {
  return deps_.Client()->Teams(deps_.Call(), tok);
}

base::Result<createdTeam> teamAdmin::CreateTeam(const std::string& tok, const std::string& name) const {
  const base::Context ctx = deps_.Call();
  const auto client = deps_.Client();
  TRY_ASSIGN(service::Team made, client->CreateTeam(ctx, tok, name));
  TRY_ASSIGN(std::vector<service::Team> listed, client->Teams(ctx, tok));
  return createdTeam{.team = std::move(made), .teams = std::move(listed)};
}

base::Status teamAdmin::RenameTeam(const std::string& tok, uint64_t team, const std::string& name) const {
  TRY(deps_.Client()->UpdateTeam(deps_.Call(), tok, team, name));
  return base::Ok();
}

base::Status teamAdmin::SetDefaultTeam(const std::string& tok, uint64_t team) const {
  return deps_.Client()->SetDefaultTeam(deps_.Call(), tok, team);
}

base::Status teamAdmin::QuitTeam(const std::string& tok, uint64_t team) const {
  return deps_.Client()->QuitTeam(deps_.Call(), tok, team);
}

base::Status teamAdmin::BreakupTeam(const std::string& tok, uint64_t team) const {
  return deps_.Client()->BreakupTeam(deps_.Call(), tok, team);
}

base::Result<service::PermView> teamAdmin::Permissions(const std::string& tok, permScope scope) const {
  const base::Context ctx = deps_.Call();
  if (scope.Host != 0) return deps_.Client()->TermPermissions(ctx, tok, scope.Team, scope.Host);
  return deps_.Client()->Permissions(ctx, tok, scope.Team);
}

base::Status teamAdmin::Grant(const std::string& tok, permScope scope, const std::string& key,
                              const std::string& type, uint64_t param) const {
  const base::Context ctx = deps_.Call();
  if (scope.Host != 0) return deps_.Client()->AddTermPermission(ctx, tok, scope.Team, scope.Host, key, type, param);
  return deps_.Client()->AddPermission(ctx, tok, scope.Team, key, type, param);
}

base::Status teamAdmin::Revoke(const std::string& tok, permScope scope, uint64_t holder) const {
  const base::Context ctx = deps_.Call();
  if (scope.Host != 0) return deps_.Client()->DeleteTermPermission(ctx, tok, scope.Team, scope.Host, holder);
  return deps_.Client()->DeletePermission(ctx, tok, scope.Team, holder);
}

base::Result<std::vector<service::CommandRecord>> teamAdmin::Commands(const std::string& tok, uint64_t team,
                                                                      service::CommandQuery query) const {
  TRY_ASSIGN(std::vector<service::CommandRecord> rows, deps_.Client()->Commands(deps_.Call(), tok, team, query));
  onceEach(rows);
  return rows;
}

base::Result<service::User> teamAdmin::UpdateName(const std::string& tok, const std::string& name) const {
  return deps_.Client()->UpdateName(deps_.Call(), tok, name);
}

base::Status teamAdmin::UpdatePassword(const std::string& tok, const std::string& current,
                                       const std::string& next) const {
  return deps_.Client()->UpdatePassword(deps_.Call(), tok, current, next);
}

}  // namespace korvel::desktop
