// The App's side of the command reports: the queue (reports.h) made with this App's client,
// the signed-in account and the window's toasts, and the hook, sign-in, sign-out and end that
// reach it. The account a command belongs to is the one signed in when its hook call came.
#include "desktop/app.h"

#include <algorithm>

namespace korvel::desktop {

void App::makeReports() {
  auto folder = configFolder();
  reports = std::make_unique<reportQueue>(reportDeps{
      .Client = client,
      .ServiceURL = serviceURL,
      .Folder = folder ? *folder : std::string{},
      .Account =
          [this](const std::string& account, uint64_t team) {
            reportAccount who;
            std::lock_guard lock(mu);
            if (account.empty() || email != account || token.empty()) return who;
            who.Token = token;
            who.UserID = userID;
            who.Name = name;
            auto t = std::ranges::find(*teams, team, &service::Team::ID);
            who.ReadsAudit = t != teams->end() && (t->IsOwner || t->Admin);
            return who;
          },
      .Notice = [this](const std::string& text) { bannerMsg(base::Error(text), ""); },
      .Life = root_,
  });
}

void App::reportCommand(uint64_t team, uint64_t host, termview::Command c) {
  std::string account;
  {
    std::lock_guard lock(mu);
    if (!token.empty()) account = email;
  }
  if (account.empty()) return;  // nobody signed in
  reports->Command(account, team, host, std::move(c));
}

void App::resumeRecords() {
  std::string account;
  {
    std::lock_guard lock(mu);
    if (!token.empty()) account = email;
  }
  if (!account.empty()) reports->SignedIn(account);
}

void App::keepRecords(bool ending) {
  if (ending) {
    reports->End();
  } else {
    reports->SignedOut();
  }
}

}  // namespace korvel::desktop
