// Command reports: every command typed in a terminal window goes to the team's audit, once, in
// the order its terminal ran them, with its output; nothing typed is lost while the service
// falters, and nothing waiting is lost by signing out or closing the program.
//
// The bridge calls reportCommand on its hook tasks. It only queues: the command becomes a
// `waitingRecord` at the end of `waiting` (before any later command that overtook it on
// another hook task), and the one sender task sends the queue's head, then the next, in order,
// so a terminal is never held up by the service and one terminal's records reach the service in
// the order their commands started, also after an outage.
//
// The head is sent until the service took it, for as long as the account that typed it stays
// signed in on this service. After a failure the sender pauses, 1 s, 2 s, 4 s, 8 s, 15 s, 30 s,
// then every 60 s (`recordPauses`), and tries the same head again:
//   - never sent (no connection; client::ErrNotSent): simply again;
//   - answered with an error (5xx, 408, 429): simply again;
//   - sent with no answer (a time-out, a broken connection; client::ErrNoReply): the service
//     may have stored it. The entry counts it (`Unanswered`); before it is posted again, an
//     owner or admin of the team looks it up in the audit (host, account, command text and
//     "started_at" to the nanosecond, a record no other entry took) and takes its ID when it is
//     there. The audit answers others 403: for them it is posted once more at most, and after
//     a second unanswered post it is given up as probably recorded (one possible duplicate,
//     never more);
//   - 401: the token is no longer good. Nothing more is sent; the queue waits for the
//     account's next sign-in (the sign-out keeps it on disk);
//   - any other 4xx: the record is refused for good; it is dropped with a log line.
// The pauses end early only on a sign-in or when the desktop ends.
//
// A command's late output (its echo) waits with its record: an echo that finds its command
// still queued is attached to the entry, and sent with one PUT as soon as the record exists.
// An echo that comes after the record was made finds the record ID in echoID and queues the
// PUT itself, which is retried like a record (a PUT may be repeated freely). An echo that comes
// before its command's hook call waits in echoWait for at most echoWaitLife.
//
// At most kMaxWaitingRecords entries wait; a new one then pushes out the oldest, with a log
// line. When the account signs out or the desktop ends, the queue goes to the account's file
// beside the session file (keptRecords, session.h) and comes back after the account's next
// sign-in on the same service, before anything typed since. The file holds what the queue
// holds: commands and their outputs as the recorder captured them (never what was typed at a
// password prompt, which the recorder does not report) and no token.
//
// echoMu guards the queue and the pairing maps; it is held for short look-ups and changes only,
// never together with mu, never across a call to the service or the disk.
#include "desktop/app.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/strings.h"
#include "service/time.h"

namespace korvel::desktop {

namespace {

// A log line of the reports; never a command's text or output.
void logReport(const std::string& what) { std::fprintf(stderr, "command audit: %s\n", what.c_str()); }

// The outcome of one attempt on the queue's head.
enum class sent {
  done,        // taken (an output attached, a record given up or refused): the entry leaves
  made,        // the record exists with `id`
  failed,      // not taken: the same entry again after a pause
  unanswered,  // sent without an answer: the service may hold it
  noAudit,     // the audit list refused the account: no look-up for this entry
  held,        // 401: nothing more until the next sign-in
};

}  // namespace

void App::reportCommand(uint64_t team, uint64_t host, termview::Command c) {
  if (team == 0 || host == 0) return;
  std::string account;
  {
    std::lock_guard lock(mu);
    if (!token.empty()) account = email;
  }
  if (account.empty()) return;  // nobody signed in
  if (c.Echo) {
    applyEcho(account, team, host, c.Seq, std::move(c.Output));
    return;
  }
  if (base::TrimSpace(c.Text).empty()) return;
  waitingRecord r;
  r.Team = team;
  r.Host = host;
  r.In = {.Command = std::move(c.Text),
          .Output = c.OutputSet ? std::move(c.Output) : std::string{},
          .OutputSet = c.OutputSet,
          .StartedAt = service::Time::Local(c.At)};
  r.seq = c.Seq;
  r.echoWait = c.EchoWait;
  queueRecord(account, std::move(r));
}

void App::queueRecord(const std::string& account, waitingRecord r) {
  bool start = false, pushedOut = false;
  {
    std::lock_guard lock(echoMu);
    // The queue holds one account's records; a sign-out takes them out first (keepRecords).
    if (reportsStopped) return;
    if (waitingAccount != account) {
      if (!waiting.empty()) {
        logReport("a record of another account than the one whose records wait is dropped");
        return;
      }
      waitingAccount = account;
    }
    if (waiting.size() >= kMaxWaitingRecords) {
      waiting.pop_front();  // the sender, if it is sending it, finds it gone
      pushedOut = true;
    }
    r.stamp = ++echoStamp;
    if (r.echoWait && r.seq != 0) {
      if (auto it = echoWait.find(r.seq); it != echoWait.end()) {
        r.Late = std::move(it->second.text);
        echoWait.erase(it);
      }
    }
    // Commands come on several hook tasks, so a later one may come first: it goes behind the
    // earlier one unless it is being sent already.
    auto at = waiting.end();
    while (at != waiting.begin() && r.seq != 0 && std::prev(at)->seq > r.seq && std::prev(at)->stamp != inFlight) --at;
    waiting.insert(at, std::move(r));
    if (!senderOn && !waitingHeld) start = senderOn = true;
  }
  if (pushedOut) logReport(fmt::format("{} records wait; the oldest is dropped", kMaxWaitingRecords));
  if (start) go([this] { sendWaiting(); });
}

void App::applyEcho(const std::string& account, uint64_t team, uint64_t host, uint64_t seq, std::string output) {
  uint64_t record = 0, stamp = 0;
  {
    std::lock_guard lock(echoMu);
    // Its command still waits: the output waits with it.
    auto entry = std::ranges::find_if(waiting, [&](const waitingRecord& w) { return w.seq == seq && w.ID == 0; });
    if (seq != 0 && entry != waiting.end()) {
      entry->Late = std::move(output);
      return;
    }
    if (auto it = echoID.find(seq); it != echoID.end() && it->second != 0) {
      record = it->second;
      echoID.erase(it);
    } else {
      stamp = ++echoStamp;
      echoWait.insert_or_assign(seq, echoOutput{std::move(output), stamp});
    }
  }
  if (record != 0) {
    waitingRecord put;
    put.Team = team;
    put.Host = host;
    put.ID = record;
    put.Late = std::move(output);
    queueRecord(account, std::move(put));
    return;
  }
  // The waiting output goes after its time unless paired (or replaced) before.
  go([this, seq, stamp] {
    if (root_.WaitFor(echoWaitLife)) return;  // the App is going
    std::lock_guard lock(echoMu);
    if (auto it = echoWait.find(seq); it != echoWait.end() && it->second.stamp == stamp) echoWait.erase(it);
  });
}

void App::noteEchoIDLocked(uint64_t team, uint64_t host, uint64_t seq, uint64_t record) {
  auto it = echoWait.find(seq);
  if (it == echoWait.end()) {
    echoID.insert_or_assign(seq, record);
    return;
  }
  // Its echo came before the command did and was not attached: it goes now, behind the queue.
  waitingRecord put;
  put.Team = team;
  put.Host = host;
  put.ID = record;
  put.Late = std::move(it->second.text);
  put.stamp = ++echoStamp;
  echoWait.erase(it);
  waiting.push_back(std::move(put));
}

base::Status App::putEcho(const std::string& tok, uint64_t team, uint64_t host, uint64_t record,
                          const std::string& output) {
  return client->SetCommandOutput(reportDeadline(), tok, team, host, record, output);
}

void App::sendWaiting() {
  int failures = 0;  // attempts in a row that the service did not take
  for (;;) {
    waitingRecord head;
    std::string account;
    std::vector<uint64_t> claimed;
    {
      std::lock_guard lock(echoMu);
      if (waiting.empty() || waitingHeld || reportsStopped) {
        senderOn = false;
        if (noteReport) noteReport(waiting.empty() ? "idle" : "stopped");
        echoCv.notify_all();
        return;
      }
      head = waiting.front();
      inFlight = head.stamp;
      account = waitingAccount;
      if (head.ID == 0 && head.Unanswered > 0) {
        claimed.assign(claimedRecords.begin(), claimedRecords.end());
        for (const waitingRecord& w : waiting) {
          if (w.ID != 0) claimed.push_back(w.ID);
        }
      }
    }
    std::string tok, myName;
    uint64_t me = 0;
    bool reader = false;
    {
      std::lock_guard lock(mu);
      if (email == account) tok = token;
      myName = name;
      me = userID;
      auto t = std::ranges::find(*teams, head.Team, &service::Team::ID);
      reader = t != teams->end() && (t->IsOwner || t->Admin);
    }
    if (tok.empty()) {
      // Signed out (the sign-out keeps the queue) or another account signed in.
      std::lock_guard lock(echoMu);
      inFlight = 0;
      senderOn = false;
      echoCv.notify_all();
      return;
    }

    sent outcome = sent::failed;
    uint64_t id = 0;
    auto judge = [&](const base::Error& err) {
      if (err.Is(client::ErrUnauthorized)) return sent::held;
      if (err.Is(client::ErrRefused)) {
        logReport("the service refused a record: " + err.Message());
        return sent::done;
      }
      return err.Is(client::ErrNoReply) ? sent::unanswered : sent::failed;
    };
    if (head.ID != 0) {
      // The late output of a record that exists.
      auto st = putEcho(tok, head.Team, head.Host, head.ID, head.Late.value_or(""));
      outcome = st ? sent::done : judge(st.error());
      if (outcome == sent::unanswered) outcome = sent::failed;  // a PUT may be repeated freely
    } else {
      bool post = true;
      if (head.Unanswered > 0 && reader && !head.noAudit) {
        // It may be stored: look for it first.
        const service::Time& at = head.In.StartedAt;
        const service::CommandQuery q{.From = service::Time::FromUnix(at.Unix(), 0, at.Offset()),
                                      .To = service::Time::FromUnix(at.Unix() + 1, 0, at.Offset())};
        auto list = client->Commands(reportDeadline(), tok, head.Team, q);
        if (!list) {
          // A refusal other than a 401 says the account may not read the audit; any other
          // failure leaves the question open (a list may be asked for again freely).
          post = false;
          const base::Error& err = list.error();
          outcome = err.Is(client::ErrUnauthorized) ? sent::held
                    : err.Is(client::ErrRefused)    ? sent::noAudit
                                                    : sent::failed;
        } else {
          auto found = std::ranges::find_if(*list, [&](const service::CommandRecord& rec) {
            return rec.TermID == head.Host && (me != 0 ? rec.UserID == me : rec.UserName == myName) &&
                   rec.Command == head.In.Command && rec.StartedAt.Equal(head.In.StartedAt) &&
                   std::ranges::find(claimed, rec.ID) == claimed.end();
          });
          if (found != list->end()) {
            post = false;
            outcome = sent::made;
            id = found->ID;
          }
        }
      } else if (head.Unanswered >= 2 && (!reader || head.noAudit)) {
        // Twice sent without an answer to an account that cannot look: probably recorded.
        post = false;
        outcome = sent::done;
        logReport("a record sent twice without an answer is taken as recorded");
      }
      if (post) {
        auto made = client->RecordCommand(reportDeadline(), tok, head.Team, head.Host, head.In);
        if (made) {
          outcome = sent::made;
          id = *made;
        } else {
          outcome = judge(made.error());
        }
      }
    }

    bool pause = false;
    {
      std::lock_guard lock(echoMu);
      inFlight = 0;
      // The entry may have been pushed out, or taken out by a sign-out, meanwhile.
      const bool current = !waiting.empty() && waiting.front().stamp == head.stamp;
      waitingRecord* w = current ? &waiting.front() : nullptr;
      switch (outcome) {
        case sent::done:
          if (w) waiting.pop_front();
          failures = 0;
          break;
        case sent::made:
          failures = 0;
          if (id != 0) claimedRecords.insert(id);
          if (!w) break;
          if (w->Late && id != 0) {
            // Its output is here: it goes next, with the record's ID.
            w->ID = id;
            w->Unanswered = 0;
          } else {
            if (w->echoWait && w->seq != 0 && id != 0) noteEchoIDLocked(w->Team, w->Host, w->seq, id);
            waiting.pop_front();
          }
          break;
        case sent::noAudit:
          if (w) w->noAudit = true;
          break;
        case sent::unanswered:
          if (w) w->Unanswered++;
          pause = true;
          break;
        case sent::failed:
          pause = true;
          break;
        case sent::held:
          waitingHeld = true;
          break;
      }
      // An ID matters to the look-ups of entries that wait with it; once none waits, none does.
      if (waiting.empty()) claimedRecords.clear();
      if (noteReport && pause) noteReport("failed");
    }
    if (outcome == sent::held) {
      logReport("the service asks to sign in again; the records wait for the next sign-in");
      continue;  // ends above, the queue kept
    }
    if (!pause) continue;
    const auto d = recordPauses.empty() ? std::chrono::seconds(1)
                                        : recordPauses[std::min<size_t>(size_t(failures), recordPauses.size() - 1)];
    failures++;
    if (recordWait) {
      if (!recordWait(d)) {
        std::lock_guard lock(echoMu);
        senderOn = false;
        echoCv.notify_all();
        return;
      }
      continue;
    }
    std::unique_lock lock(echoMu);
    echoCv.wait_for(lock, d, [&] { return reportsStopped || senderNudge; });
    senderNudge = false;
  }
}

void App::resumeRecords() {
  std::string account;
  {
    std::lock_guard lock(mu);
    if (!token.empty()) account = email;
  }
  if (account.empty()) return;
  std::optional<keptRecords> kept;
  {
    std::lock_guard file(recordsFileMu_);
    if (auto k = loadRecords(serviceURL, account)) {
      kept = std::move(*k);
      // The queue holds them from here; the file comes back when they still wait at the end.
      (void)writeRecordsFile({.URL = serviceURL, .Email = account});
    }
  }
  bool start = false;
  size_t dropped = 0;
  {
    std::lock_guard lock(echoMu);
    if (reportsStopped) return;
    if (waitingAccount != account) {
      if (!waiting.empty()) return;  // another account's records: they leave with its sign-out
      waitingAccount = account;
    }
    waitingHeld = false;
    senderNudge = senderOn;  // a sender in a pause tries again at once
    if (kept) {
      // Kept records are older than anything typed since: they go first.
      std::deque<waitingRecord> merged;
      for (keptRecord& r : kept->Records) {
        waitingRecord w;
        static_cast<keptRecord&>(w) = std::move(r);
        w.stamp = ++echoStamp;
        merged.push_back(std::move(w));
      }
      for (waitingRecord& w : waiting) merged.push_back(std::move(w));
      while (merged.size() > kMaxWaitingRecords) {
        merged.pop_front();
        dropped++;
      }
      waiting = std::move(merged);
      claimedRecords.insert(kept->Claimed.begin(), kept->Claimed.end());
    }
    if (!waiting.empty() && !senderOn) start = senderOn = true;
    echoCv.notify_all();
  }
  if (dropped > 0) logReport(fmt::format("{} records wait; the {} oldest are dropped", kMaxWaitingRecords, dropped));
  if (start) go([this] { sendWaiting(); });
}

void App::keepRecords(bool ending) {
  keptRecords k{.URL = serviceURL};
  {
    std::unique_lock lock(echoMu);
    if (ending) {
      reportsStopped = true;
      reportsLife_.Cancel();
      echoCv.notify_all();
      // The sender's call under way ends with the App's context; wait for it to note its outcome.
      echoCv.wait(lock, [&] { return !senderOn; });
    }
    k.Email = std::exchange(waitingAccount, {});
    for (waitingRecord& w : waiting) {
      keptRecord r = std::move(w);
      // Being sent as the account left: the service may have it.
      if (w.stamp == inFlight && r.ID == 0) r.Unanswered++;
      k.Records.push_back(std::move(r));
    }
    waiting.clear();
    k.Claimed.assign(claimedRecords.begin(), claimedRecords.end());
    claimedRecords.clear();
    echoID.clear();
    waitingHeld = false;
  }
  if (k.Email.empty() || k.Records.empty()) return;
  std::lock_guard file(recordsFileMu_);
  // Records kept by an earlier run that this one has not taken back (no sign-in since) go first.
  if (auto old = loadRecords(serviceURL, k.Email)) {
    old->Records.insert(old->Records.end(), std::make_move_iterator(k.Records.begin()),
                        std::make_move_iterator(k.Records.end()));
    old->Claimed.insert(old->Claimed.end(), k.Claimed.begin(), k.Claimed.end());
    k.Records = std::move(old->Records);
    k.Claimed = std::move(old->Claimed);
  }
  if (k.Records.size() > kMaxWaitingRecords) {
    logReport(fmt::format("{} records wait; the {} oldest are dropped", kMaxWaitingRecords,
                          k.Records.size() - kMaxWaitingRecords));
    k.Records.erase(k.Records.begin(), k.Records.end() - ptrdiff_t(kMaxWaitingRecords));
  }
  if (auto st = writeRecordsFile(k); !st) {
    logReport(fmt::format("{} waiting records could not be kept: {}", k.Records.size(), st.error().Message()));
  }
}

}  // namespace korvel::desktop
