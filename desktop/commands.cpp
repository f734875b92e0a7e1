// Command reports: every command typed in a terminal window goes to the team's audit, and the
// late output of a command (an echo) is attached to its record once both have arrived.
//
// The bridge calls reportCommand on a task of its own per event, so a command's record ID (the
// reply to its POST) and its echo race each other. Whichever comes first waits in its map under
// echoMu (echoID: the record ID; echoWait: the output), and the second takes it out and sends
// the output with one PUT. echoMu is held for one look-up and one change and never with mu; no
// network call runs under either.
//
// An audit record is not given up after one passing failure: after the immediate retry it is
// tried again about 2, 10 and 30 seconds later on a task of the App, while the same account
// stays signed in. A refusal (a 4xx other than 408 and 429) is final, and nothing is posted
// again once a reply created the record. At most kMaxRecordRetries records wait at once; a
// newer one pushes out the oldest.
//
// A record that is never created never gets its ID, so an echo of it would wait for ever;
// echoWait entries are dropped after echoWaitLife (three minutes: the ID comes within five
// attempts of 20 s at most and the pauses between them, or not at all). echoID entries stay: an
// echo comes when its command's prompt returns, which may be hours later.
#include "desktop/app.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/strings.h"
#include "service/time.h"

namespace korvel::desktop {

namespace {

constexpr size_t kMaxRecordRetries = 256;

}  // namespace

void App::reportCommand(uint64_t team, uint64_t host, termview::Command c) {
  if (team == 0 || host == 0) return;
  std::string tok, account;
  {
    std::lock_guard lock(mu);
    tok = token;
    account = email;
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
  // One immediate retry with a fresh deadline, then the later ones.
  if (!id && !id.error().Is(client::ErrRefused)) id = client->RecordCommand(deadline(kCallDeadline), tok, team, host, in);
  if (id) {
    if (*id != 0 && c.EchoWait) noteEchoID(tok, team, host, c.Seq, *id);
    return;
  }
  if (!id.error().Is(client::ErrRefused)) retryRecord(std::move(account), team, host, std::move(in), c.Seq, c.EchoWait);
}

void App::retryRecord(std::string account, uint64_t team, uint64_t host, service::CommandInput in, uint64_t seq,
                      bool echoWait) {
  uint64_t stamp = 0;
  bool pushedOut = false;
  {
    std::lock_guard lock(echoMu);
    if (recordRetries.size() >= kMaxRecordRetries) {
      recordRetries.pop_front();  // its task sees it gone and ends
      pushedOut = true;
    }
    stamp = ++recordStamp;
    recordRetries.push_back(stamp);
  }
  if (pushedOut) std::fprintf(stderr, "command audit: %zu records wait; the oldest is dropped\n", kMaxRecordRetries);
  go([this, account = std::move(account), team, host, in = std::move(in), seq, echoWait, stamp] {
    auto waiting = [&] {
      std::lock_guard lock(echoMu);
      return std::ranges::find(recordRetries, stamp) != recordRetries.end();
    };
    for (auto pause : recordRetryPauses) {
      if (root_.WaitFor(pause) || !waiting()) break;  // the App is going, or a newer record pushed it out
      std::string tok;
      {
        std::lock_guard lock(mu);
        if (email == account) tok = token;
      }
      if (tok.empty()) break;  // signed out, or another account signed in
      auto id = client->RecordCommand(deadline(kCallDeadline), tok, team, host, in);
      if (id) {
        if (*id != 0 && echoWait) noteEchoID(tok, team, host, seq, *id);
        break;
      }
      if (id.error().Is(client::ErrRefused)) break;
    }
    std::lock_guard lock(echoMu);
    recordRetries.remove(stamp);
  });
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
