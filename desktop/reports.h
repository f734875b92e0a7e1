// The command-report queue: every command typed in a terminal window goes to the team's audit,
// with its output, in the order its terminal ran them; nothing typed is lost while the service
// falters, however the program ends, and the transport never posts a record twice by itself.
//
// A command (and a late output that finds its record made) is first written to the account's
// journal (recordJournal, session.h) and then queued; the one sender thread sends the queue's
// head, then the next, so a terminal is never held up by the service and the records reach it
// in the order their commands started. An entry leaves the queue and the journal only when the
// service answered for it: it stored it, or refused it for good (a 4xx other than 408 and 429).
// The journal is the promise; the queue in memory is its cache, so a program killed at any
// moment leaves every unanswered record to the next sign-in of the account.
//
// After a failure the sender pauses, 1 s, 2 s, 4 s, 8 s, 15 s, 30 s, then every 60 s, and tries
// the same head again:
//   - never sent, or answered with an error (5xx, 408, 429): simply again;
//   - sent with no answer (a time-out, a broken connection): the service may hold it. Before a
//     post the journal notes it as sent, so this holds also when the program ended meanwhile.
//     An owner or admin of the team first looks it up in the audit (host, account, exact text,
//     "started_at" at the coarser precision of the two, a record no other entry took) and takes
//     the ID when it is there; a miss is taken as "not stored" only once the pauses since the
//     unanswered post add up to a call's deadline (a service that is slow to store). Every
//     other account posts it again: a duplicate in the audit is better than a hole;
//   - 401: nothing more goes until the account signs in again.
//
// A late output (an echo) that finds its command queued is attached to the entry and sent with
// one PUT once the record exists; one that finds the record made becomes an entry of its own; one
// that comes before its command waits in the queue's state (no thread) for at most the echo life,
// and goes with its command when that comes.
//
//   reportQueue q({.Client = c, .ServiceURL = url, .Folder = *configFolder(),
//                  .Account = [&](const std::string& who, uint64_t team) { return account(who, team); }});
//   q.SignedIn("a@x");                       // its journal read, its records sent first
//   q.Command("a@x", 7, 3, cmd);             // from the bridge's hook tasks, returns at once
//   q.SignedOut();                           // the journal stays for the next sign-in
//   q.End();                                 // the program ends: the sender stops
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "desktop/session.h"
#include "service/client/client.h"
#include "termview/command.h"

namespace korvel::desktop {

// What the queue needs to know of the account that typed a command, at each attempt.
struct reportAccount {
  std::string Token{};      // empty: that account is not signed in (any more)
  uint64_t UserID = 0;      // 0: not known; the name is matched instead
  std::string Name{};
  bool ReadsAudit = false;  // an owner or admin of the team: may look a record up
};

struct reportDeps {
  std::shared_ptr<const client::Client> Client;
  std::string ServiceURL;
  // The folder of the journals; empty: none (nothing outlives the process, which is said).
  std::string Folder;
  // The token and role of `account` for `team`, asked outside the queue's locks.
  std::function<reportAccount(const std::string& account, uint64_t team)> Account;
  // The clock an echo's wait is measured on.
  std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };
  // A line for the window (a journal that cannot be read or written); called outside the
  // queue's state lock.
  std::function<void(const std::string&)> Notice{};
  // Every call to the service ends with this context (and earlier with End).
  base::Context Life = base::Context::Background();
};

// The queue's state as tests and the window see it.
struct reportState {
  size_t Waiting = 0;     // entries in the queue
  bool Sending = false;   // an attempt is under way
  bool Held = false;      // a 401: nothing goes before the next sign-in
  bool Parked = false;    // signed out, or the sender was stopped by its pause clock
  std::vector<uint64_t> EchoesWaiting{};  // sequence numbers of outputs that wait for their command
  std::vector<uint64_t> IDsWaiting{};     // sequence numbers of records made whose output is to come
  std::string Account{};
  uint64_t HeadSeq = 0;   // the sequence number of the queue's head
  bool idle() const { return Waiting == 0 && !Sending; }
};

class reportQueue {
 public:
  explicit reportQueue(reportDeps deps);
  // End, then the sender joined.
  ~reportQueue();
  reportQueue(const reportQueue&) = delete;
  reportQueue& operator=(const reportQueue&) = delete;

  // A command or an echo of `account` (signed in) on host `host` of team `team`; returns once
  // it is in the journal.
  void Command(const std::string& account, uint64_t team, uint64_t host, termview::Command c);
  // The account signed in: its journal is read (once per sign-in), and its records go first.
  void SignedIn(const std::string& account);
  // The account signed out: the attempt under way ends, the queue is emptied, the journal
  // stays on disk for the next sign-in.
  void SignedOut();
  // The program ends: the sender stops for good and the journal is closed (removed when empty).
  void End();

  // --- Tuning and watching (tests, and the pauses' production schedule) ---
  // A call's deadline.
  void SetDeadline(std::chrono::steady_clock::duration d);
  // The pauses after failures in a row; the last one repeats.
  void SetPauses(std::vector<std::chrono::steady_clock::duration> p);
  // Waits out a pause in place of the real clock; false stops the sender until the next
  // sign-in.
  void SetWait(std::function<bool(std::chrono::steady_clock::duration)> wait);
  // How long an echo waits for a command that never comes.
  void SetEchoLife(std::chrono::steady_clock::duration d);
  // Called with the state lock held after every change of state ("queued", "idle", "failed",
  // "stopped", ...): what tests wait on. Never calls back into the queue.
  void Watch(std::function<void(const std::string&)> note);
  reportState State();
  // The journal's path while an account is signed in, else empty.
  std::string JournalPath();

 private:
  struct entry : keptRecord {
    uint64_t key = 0;       // the entry's key in the journal; unique in the process
    uint64_t seq = 0;       // the command's sequence number; 0 for a record kept by an earlier run
    bool echoWait = false;  // an echo of it will come
    bool noAudit = false;   // the audit list refused the account: no look-up
    // The pauses since its last unanswered post.
    std::chrono::steady_clock::duration sinceUnanswered{};
  };
  struct echoOutput {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  enum class outcome { done, made, failed, unanswered, noAudit, held };
  struct result {
    outcome what = outcome::failed;
    uint64_t id = 0;
  };

  void send();
  result attempt(const entry& head, const reportAccount& who, const std::vector<uint64_t>& claimed,
                 const base::Context& life, std::chrono::steady_clock::duration deadline);
  // Settles the head after an attempt; whether to pause.
  bool settle(const entry& head, const result& r);
  // With fileMu_ held: the account's journal open, its records queued first; another
  // account's queue taken out first.
  void openAccountLocked(const std::string& account);
  // With fileMu_ held: the queue emptied, the journal closed.
  void closeAccountLocked();
  // With fileMu_ held: a journal step's outcome; a failure is said and later steps rewrite the
  // journal whole until that works.
  void journaled(const base::Status& st);
  void journalFailed(const base::Error& err);
  // With fileMu_ held (not mu_): the journal rewritten whole when it asks for it or the queue
  // emptied.
  void maybeRewriteLocked(bool emptied);
  // With mu_ held: an echo whose record exists queued as an entry of its own; its key.
  uint64_t queueOutputLocked(uint64_t team, uint64_t host, uint64_t id, std::string text);
  void noteLocked(const std::string& what);
  void say(const std::string& text);

  reportDeps deps_;

  // Held over each journal step and over whatever must stay in step with it (taken before mu_,
  // never inside it).
  std::mutex fileMu_;
  std::unique_ptr<recordJournal> journal_;
  std::set<std::string> said_;  // the refusals already said
  bool journalBad_ = false;     // a step failed; said once until a rewrite works
  std::chrono::steady_clock::time_point lastRewriteTry_{};

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<entry> waiting_;
  std::string account_;
  std::set<uint64_t> claimed_;
  std::map<uint64_t, uint64_t> echoID_;
  std::map<uint64_t, echoOutput> echoWait_;
  uint64_t stamp_ = 0;
  uint64_t inFlight_ = 0;
  bool sending_ = false, held_ = false, parked_ = true, nudge_ = false, stopped_ = false;
  base::Context attemptLife_;
  std::chrono::steady_clock::duration deadline_ = std::chrono::seconds(20);
  std::vector<std::chrono::steady_clock::duration> pauses_ = {
      std::chrono::seconds(1),  std::chrono::seconds(2),  std::chrono::seconds(4), std::chrono::seconds(8),
      std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60)};
  std::function<bool(std::chrono::steady_clock::duration)> wait_;
  std::chrono::steady_clock::duration echoLife_ = std::chrono::minutes(3);
  std::function<void(const std::string&)> note_;

  std::mutex endMu_;
  bool ended_ = false;
  std::thread sender_;
};

namespace detail {
// Whether two times are the same instant at the coarser precision of the two (the number of
// trailing zero digits of the nanoseconds; whole seconds at most), as a service that keeps
// fewer digits stores it.
bool sameStart(const service::Time& a, const service::Time& b);
}  // namespace detail

}  // namespace korvel::desktop
