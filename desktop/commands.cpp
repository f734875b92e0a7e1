// Command reports: every command typed in a terminal window goes to the team's audit, and the
// late output of a command (an echo) is attached to its record once both have arrived.
//
// The bridge calls reportCommand on a task of its own per event, so a command's record ID (the
// reply to its POST) and its echo race each other. Whichever comes first waits in its map under
// echoMu (echoID: the record ID; echoWait: the output), and the second takes it out and sends
// the output with one PUT. echoMu is held for one look-up and one change and never with mu; no
// network call runs under either.
//
// A record that cannot be created (two failed attempts) never gets its ID, so an echo of it
// would wait for ever; echoWait entries are dropped after echoWaitLife (two minutes: the ID
// comes within two 20-second attempts or not at all). echoID entries stay: an echo comes when
// its command's prompt returns, which may be hours later.
#include "desktop/app.h"

#include <utility>

#include "base/strings.h"
#include "service/time.h"

namespace korvel::desktop {

void App::reportCommand(uint64_t team, uint64_t host, termview::Command c) {
  if (team == 0 || host == 0) return;
  std::string tok;
  {
    std::lock_guard lock(mu);
    tok = token;
  }
  if (tok.empty()) return;  // nobody signed in
  if (c.Echo) {
    applyEcho(tok, team, host, c.Seq, std::move(c.Output));
    return;
  }
  if (base::TrimSpace(c.Text).empty()) return;
  service::CommandInput in{.Command = std::move(c.Text),
                           .Output = c.OutputSet ? std::move(c.Output) : std::string{},
                           .OutputSet = c.OutputSet,
                           .StartedAt = service::Time::Local(c.At)};
  auto id = client->RecordCommand(deadline(kCallDeadline), tok, team, host, in);
  // One immediate retry with a fresh deadline; a second failure loses the record silently.
  if (!id) id = client->RecordCommand(deadline(kCallDeadline), tok, team, host, in);
  if (id && *id != 0 && c.EchoWait) noteEchoID(tok, team, host, c.Seq, *id);
}

void App::applyEcho(const std::string& tok, uint64_t team, uint64_t host, uint64_t seq, std::string output) {
  uint64_t record = 0, stamp = 0;
  {
    std::lock_guard lock(echoMu);
    if (auto it = echoID.find(seq); it != echoID.end() && it->second != 0) {
      record = it->second;
      echoID.erase(it);
    } else {
      stamp = ++echoStamp;
      echoWait.insert_or_assign(seq, echoOutput{std::move(output), stamp});
    }
  }
  if (record != 0) {
    putEcho(tok, team, host, record, output);
    return;
  }
  // The waiting output goes after its time unless paired (or replaced) before.
  go([this, seq, stamp] {
    if (root_.WaitFor(echoWaitLife)) return;  // the App is going
    std::lock_guard lock(echoMu);
    if (auto it = echoWait.find(seq); it != echoWait.end() && it->second.stamp == stamp) echoWait.erase(it);
  });
}

void App::noteEchoID(const std::string& tok, uint64_t team, uint64_t host, uint64_t seq, uint64_t record) {
  std::optional<std::string> output;
  {
    std::lock_guard lock(echoMu);
    if (auto it = echoWait.find(seq); it != echoWait.end()) {
      output = std::move(it->second.text);
      echoWait.erase(it);
    } else {
      echoID.insert_or_assign(seq, record);
    }
  }
  if (output) putEcho(tok, team, host, record, *output);
}

void App::putEcho(const std::string& tok, uint64_t team, uint64_t host, uint64_t record, const std::string& output) {
  (void)client->SetCommandOutput(deadline(kCallDeadline), tok, team, host, record, output);
}

}  // namespace korvel::desktop
