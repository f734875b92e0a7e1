#include "desktop/reports.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "service/time.h"

namespace korvel::desktop {

namespace detail {
// The shortest call deadline (app.h), raised by tests on a loaded machine.
std::chrono::steady_clock::duration& minCallDeadline();
}  // namespace detail

namespace {

// A log line of the reports; never a command's text or output.
void logReport(const std::string& what) { std::fprintf(stderr, "command audit: %s\n", what.c_str()); }

}  // namespace

namespace detail {

bool sameStart(const service::Time& a, const service::Time& b) {
  if (a.Unix() != b.Unix()) return false;
  const auto zeros = [](int32_t n) {
    if (n == 0) return 9;
    int z = 0;
    for (; n % 10 == 0; n /= 10) z++;
    return z;
  };
  int32_t unit = 1;
  for (int z = std::max(zeros(a.Nanosecond()), zeros(b.Nanosecond())); z > 0; z--) unit *= 10;
  return a.Nanosecond() / unit == b.Nanosecond() / unit;
}

}  // namespace detail

reportQueue::reportQueue(reportDeps deps) : deps_(std::move(deps)), attemptLife_(deps_.Life.WithCancel()) {
  sender_ = std::thread([this] { send(); });
}

reportQueue::~reportQueue() { End(); }

void reportQueue::say(const std::string& text) {
  logReport(text);
  if (deps_.Notice) deps_.Notice(text);
}

void reportQueue::noteLocked(const std::string& what) {
  if (note_) note_(what);
}

void reportQueue::journaled(const base::Status& st) {
  if (!st) journalFailed(st.error());
}

void reportQueue::journalFailed(const base::Error& err) {
  if (journalBad_) return;
  journalBad_ = true;
  say("命令记录无法保存到磁盘：" + err.Message());
}

void reportQueue::maybeRewriteLocked(bool emptied) {
  if (!journal_) return;
  // An empty queue cuts the file back to its header once its steps have grown: a burst that the
  // service keeps up with costs appends only.
  if (!journal_->WantsRewrite() && !(emptied && journal_->Size() > (size_t(256) << 10))) return;
  // While the disk refuses, a whole rewrite is tried at most once a second.
  const auto now = deps_.Now();
  if (journalBad_ && now - lastRewriteTry_ < std::chrono::seconds(1)) return;
  lastRewriteTry_ = now;
  std::vector<journalEntry> live;
  std::vector<uint64_t> claimed;
  {
    std::lock_guard lock(mu_);
    live.reserve(waiting_.size());
    for (const entry& w : waiting_) {
      journalEntry e{.Key = w.key, .R = w};
      // Being posted now: the service may hold it whatever the post's outcome.
      if (w.key == inFlight_ && w.ID == 0) e.R.Unanswered++;
      live.push_back(std::move(e));
    }
    if (!waiting_.empty()) claimed.assign(claimed_.begin(), claimed_.end());
  }
  auto st = journal_->Rewrite(live, claimed);
  if (st && journalBad_) {
    journalBad_ = false;
    logReport("the journal of waiting records is written again");
  }
  journaled(st);
}

void reportQueue::openAccountLocked(const std::string& account) {
  {
    std::lock_guard lock(mu_);
    if (account_ == account && (journal_ || deps_.Folder.empty())) return;
  }
  if (journal_ || !account_.empty()) closeAccountLocked();
  std::vector<journalEntry> kept;
  std::vector<uint64_t> claimed;
  if (!deps_.Folder.empty()) {
    journal_ = std::make_unique<recordJournal>(deps_.Folder, deps_.ServiceURL, account);
    auto opened = journal_->Open([this] {
      std::lock_guard lock(mu_);
      return ++stamp_;
    });
    for (const std::string& cause : opened.Refused) {
      if (said_.insert(cause).second) say("未能读取保存的命令记录：" + cause);
    }
    if (opened.Unwritten) {
      journalFailed(*opened.Unwritten);
    } else {
      journalBad_ = false;
    }
    kept = std::move(opened.Entries);
    claimed = std::move(opened.Claimed);
  } else if (said_.insert("").second) {
    say("命令记录无法保存到磁盘：没有配置文件夹");
  }
  std::lock_guard lock(mu_);
  account_ = account;
  // Kept records are older than anything typed since: they go first (nothing is queued for an
  // account before its journal is open).
  std::deque<entry> merged;
  for (journalEntry& k : kept) {
    entry w;
    static_cast<keptRecord&>(w) = std::move(k.R);
    w.key = k.Key;
    // Posted by an earlier run, which has ended: a miss in the audit means it is not there.
    w.sinceUnanswered = std::chrono::steady_clock::duration::max() / 2;
    merged.push_back(std::move(w));
  }
  for (entry& w : waiting_) merged.push_back(std::move(w));
  waiting_ = std::move(merged);
  claimed_.insert(claimed.begin(), claimed.end());
  noteLocked("opened");
  cv_.notify_all();
}

void reportQueue::closeAccountLocked() {
  bool empty;
  {
    std::lock_guard lock(mu_);
    parked_ = true;
    // An attempt still under way finds its entry gone: it notes nothing in the next journal.
    attemptLife_.Cancel();
    inFlight_ = 0;
    cv_.notify_all();
    empty = waiting_.empty();
    waiting_.clear();
    claimed_.clear();
    echoID_.clear();
    echoWait_.clear();
    account_.clear();
    held_ = false;
    attemptLife_ = deps_.Life.WithCancel();
    noteLocked("stopped");
  }
  if (journal_) {
    journal_->Close(empty);
    journal_.reset();
  }
}

void reportQueue::Command(const std::string& account, uint64_t team, uint64_t host, termview::Command c) {
  if (team == 0 || host == 0 || account.empty()) return;
  if (!c.Echo && base::TrimSpace(c.Text).empty()) return;
  std::lock_guard file(fileMu_);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  openAccountLocked(account);
  std::unique_lock lock(mu_);
  const auto now = deps_.Now();
  // Outputs whose command never came (a blank one) go after their time.
  std::erase_if(echoWait_, [&](const auto& kv) { return now - kv.second.at > echoLife_; });
  if (c.Echo) {
    // Its command still waits: the output waits with it.
    auto it = std::ranges::find_if(waiting_, [&](const entry& w) { return w.seq == c.Seq && w.ID == 0; });
    if (c.Seq != 0 && it != waiting_.end()) {
      it->Late = c.Output;
      const uint64_t key = it->key;
      lock.unlock();
      if (journal_) journaled(journal_->Late(key, c.Output));
      return;
    }
    if (auto id = echoID_.find(c.Seq); id != echoID_.end() && id->second != 0) {
      const uint64_t record = id->second;
      echoID_.erase(id);
      const uint64_t key = queueOutputLocked(team, host, record, std::move(c.Output));
      const keptRecord r = waiting_.back();
      lock.unlock();
      if (journal_) journaled(journal_->Add(key, 0, r));
      return;
    }
    echoWait_.insert_or_assign(c.Seq, echoOutput{std::move(c.Output), now});
    noteLocked("echo waits");
    return;
  }
  entry r;
  r.Team = team;
  r.Host = host;
  r.In = {.Command = std::move(c.Text),
          .Output = c.OutputSet ? std::move(c.Output) : std::string{},
          .OutputSet = c.OutputSet,
          .StartedAt = service::Time::Local(c.At)};
  r.seq = c.Seq;
  r.echoWait = c.EchoWait;
  r.key = ++stamp_;
  if (r.echoWait && r.seq != 0) {
    if (auto it = echoWait_.find(r.seq); it != echoWait_.end()) {
      r.Late = std::move(it->second.text);
      echoWait_.erase(it);
    }
  }
  std::optional<uint64_t> pushedOut;
  if (waiting_.size() >= kMaxWaitingRecords) {
    pushedOut = waiting_.front().key;  // the sender, if it is sending it, finds it gone
    waiting_.pop_front();
  }
  // Commands come on several hook tasks, so a later one may come first: it goes behind the
  // earlier one unless it is being sent already.
  auto at = waiting_.end();
  while (at != waiting_.begin() && r.seq != 0 && std::prev(at)->seq > r.seq && std::prev(at)->key != inFlight_) --at;
  const uint64_t before = at == waiting_.end() ? 0 : at->key;
  const keptRecord kept = r;
  const uint64_t key = r.key;
  waiting_.insert(at, std::move(r));
  noteLocked("queued");
  cv_.notify_all();
  // The sender cannot post it before its step is written: it notes the post under fileMu_.
  lock.unlock();
  if (journal_) {
    journaled(journal_->Add(key, before, kept));
    if (pushedOut) journaled(journal_->Done(*pushedOut, 0));
  }
  if (pushedOut) logReport(fmt::format("{} records wait; the oldest is dropped", kMaxWaitingRecords));
  maybeRewriteLocked(false);
}

uint64_t reportQueue::queueOutputLocked(uint64_t team, uint64_t host, uint64_t id, std::string text) {
  entry put;
  put.Team = team;
  put.Host = host;
  put.ID = id;
  put.Late = std::move(text);
  put.key = ++stamp_;
  waiting_.push_back(std::move(put));
  noteLocked("queued");
  cv_.notify_all();
  return waiting_.back().key;
}

void reportQueue::SignedIn(const std::string& account) {
  if (account.empty()) return;
  std::lock_guard file(fileMu_);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  openAccountLocked(account);
  std::lock_guard lock(mu_);
  parked_ = held_ = false;
  nudge_ = true;  // a sender in a pause tries again at once
  noteLocked("signed in");
  cv_.notify_all();
}

void reportQueue::SignedOut() {
  {
    // The attempt under way ends with its context and settles (its outcome in the journal).
    std::unique_lock lock(mu_);
    parked_ = true;
    attemptLife_.Cancel();
    cv_.notify_all();
    cv_.wait(lock, [&] { return !sending_ || stopped_; });
  }
  std::lock_guard file(fileMu_);
  closeAccountLocked();
}

void reportQueue::End() {
  // Once; a second caller (a signal's end beside the window's) waits for the first.
  std::lock_guard once(endMu_);
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    attemptLife_.Cancel();
    cv_.notify_all();
  }
  if (sender_.joinable()) sender_.join();
  std::lock_guard file(fileMu_);
  if (journal_) {
    // A journal whose last steps failed gets one more whole write; else it is as the queue.
    if (journalBad_) lastRewriteTry_ = {};
    maybeRewriteLocked(false);
    bool empty;
    {
      std::lock_guard lock(mu_);
      empty = waiting_.empty();
    }
    journal_->Close(empty);
    journal_.reset();
  }
}

void reportQueue::send() {
  int failures = 0;  // attempts in a row that the service did not take
  for (;;) {
    entry head;
    std::string account;
    std::vector<uint64_t> claimed;
    base::Context life = base::Context::Background();
    std::chrono::steady_clock::duration deadline;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        if (stopped_) return;
        if (!waiting_.empty() && !held_ && !parked_) break;
        noteLocked(waiting_.empty() ? "idle" : "stopped");
        cv_.wait(lock);
      }
      head = waiting_.front();
      inFlight_ = head.key;
      sending_ = true;
      account = account_;
      life = attemptLife_;
      deadline = deadline_;
      if (head.ID == 0 && head.Unanswered > 0) {
        claimed.assign(claimed_.begin(), claimed_.end());
        for (const entry& w : waiting_) {
          if (w.ID != 0) claimed.push_back(w.ID);
        }
      }
    }
    const reportAccount who = deps_.Account ? deps_.Account(account, head.Team) : reportAccount{};
    if (who.Token.empty()) {
      // Signed out (the journal keeps the records) or another account signed in.
      std::lock_guard lock(mu_);
      inFlight_ = 0;
      sending_ = false;
      parked_ = true;
      noteLocked("stopped");
      cv_.notify_all();
      continue;
    }
    const result r = attempt(head, who, claimed, life, deadline);
    const bool pause = settle(head, r);
    if (r.what == outcome::held) logReport("the service asks to sign in again; the records wait for the next sign-in");
    if (!pause) {
      failures = 0;
      continue;
    }
    std::function<bool(std::chrono::steady_clock::duration)> wait;
    std::chrono::steady_clock::duration d;
    {
      std::lock_guard lock(mu_);
      d = pauses_.empty() ? std::chrono::seconds(1)
                          : pauses_[std::min<size_t>(size_t(failures), pauses_.size() - 1)];
      wait = wait_;
    }
    failures++;
    bool go = true;
    if (wait) {
      go = wait(d);
    } else {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, d, [&] { return stopped_ || nudge_; });
    }
    std::lock_guard lock(mu_);
    nudge_ = false;
    if (!go) parked_ = true;
    if (!waiting_.empty() && waiting_.front().key == head.key) waiting_.front().sinceUnanswered += d;
  }
}

reportQueue::result reportQueue::attempt(const entry& head, const reportAccount& who,
                                         const std::vector<uint64_t>& claimed, const base::Context& life,
                                         std::chrono::steady_clock::duration deadline) {
  const auto judge = [](const base::Error& err) {
    if (err.Is(client::ErrUnauthorized)) return result{outcome::held};
    if (err.Is(client::ErrRefused)) {
      logReport("the service refused a record: " + err.Message());
      return result{outcome::done};
    }
    return result{err.Is(client::ErrNoReply) ? outcome::unanswered : outcome::failed};
  };
  const auto ctx = [&] { return life.WithTimeout(std::max(deadline, detail::minCallDeadline())); };
  if (head.ID != 0) {
    // The late output of a record that exists; a PUT may be repeated freely.
    auto st = deps_.Client->SetCommandOutput(ctx(), who.Token, head.Team, head.Host, head.ID, head.Late.value_or(""));
    if (st) return {outcome::done};
    result r = judge(st.error());
    if (r.what == outcome::unanswered) r.what = outcome::failed;
    return r;
  }
  if (head.Unanswered > 0 && who.ReadsAudit && !head.noAudit) {
    // It may be stored: look for it first.
    const service::Time& at = head.In.StartedAt;
    const service::CommandQuery q{.From = service::Time::FromUnix(at.Unix(), 0, at.Offset()),
                                  .To = service::Time::FromUnix(at.Unix() + 1, 0, at.Offset())};
    auto list = deps_.Client->Commands(ctx(), who.Token, head.Team, q);
    if (!list) {
      // A refusal other than a 401 says the account may not read the audit; any other failure
      // leaves the question open (a list may be asked for again freely).
      const base::Error& err = list.error();
      if (err.Is(client::ErrUnauthorized)) return {outcome::held};
      return {err.Is(client::ErrRefused) ? outcome::noAudit : outcome::failed};
    }
    auto found = std::ranges::find_if(*list, [&](const service::CommandRecord& rec) {
      return rec.TermID == head.Host && (who.UserID != 0 ? rec.UserID == who.UserID : rec.UserName == who.Name) &&
             rec.Command == head.In.Command && detail::sameStart(rec.StartedAt, head.In.StartedAt) &&
             std::ranges::find(claimed, rec.ID) == claimed.end();
    });
    if (found != list->end()) return {outcome::made, found->ID};
    // Not there yet: a service slow to store may still store the post it did not answer.
    if (head.sinceUnanswered < deadline) return {outcome::failed};
  }
  {
    // Noted before it goes: whatever ends the program during the post, the next run knows the
    // service may hold it.
    std::lock_guard file(fileMu_);
    {
      std::lock_guard lock(mu_);
      if (inFlight_ != head.key) return {outcome::failed};  // taken out meanwhile (a sign-out)
    }
    if (journal_) journaled(journal_->Sent(head.key));
  }
  auto made = deps_.Client->RecordCommand(ctx(), who.Token, head.Team, head.Host, head.In);
  if (made) return {outcome::made, *made};
  return judge(made.error());
}

bool reportQueue::settle(const entry& head, const result& r) {
  std::lock_guard file(fileMu_);
  bool pause = false, emptied = false;
  std::optional<keptRecord> output;  // an echo that waited for this record's ID
  uint64_t outputKey = 0;
  enum { none, done, made } step = none;
  {
    std::lock_guard lock(mu_);
    inFlight_ = 0;
    // The entry may have been pushed out, or taken out by a sign-out, meanwhile.
    const bool current = !waiting_.empty() && waiting_.front().key == head.key;
    entry* w = current ? &waiting_.front() : nullptr;
    switch (r.what) {
      case outcome::done:
        if (w) {
          waiting_.pop_front();
          step = done;
        }
        break;
      case outcome::made:
        if (r.id != 0) claimed_.insert(r.id);
        if (!w) break;
        if (w->Late && r.id != 0) {
          // Its output is here: it goes next, with the record's ID.
          w->ID = r.id;
          w->Unanswered = 0;
          step = made;
        } else {
          if (w->echoWait && w->seq != 0 && r.id != 0) {
            if (auto it = echoWait_.find(w->seq); it != echoWait_.end()) {
              // Its echo came before the command and was not attached: it goes now, last.
              std::string text = std::move(it->second.text);
              echoWait_.erase(it);
              const uint64_t team = w->Team, host = w->Host;
              waiting_.pop_front();
              outputKey = queueOutputLocked(team, host, r.id, std::move(text));
              output = waiting_.back();
            } else {
              echoID_.insert_or_assign(w->seq, r.id);
              waiting_.pop_front();
            }
          } else {
            waiting_.pop_front();
          }
          step = done;
        }
        break;
      case outcome::noAudit:
        if (w) w->noAudit = true;
        break;
      case outcome::unanswered:
        if (w) {
          w->Unanswered++;
          w->sinceUnanswered = {};
        }
        pause = true;
        break;
      case outcome::failed:
        pause = true;
        break;
      case outcome::held:
        held_ = true;
        break;
    }
    // An ID matters to the look-ups of entries that wait with it; once none waits, none does.
    if (waiting_.empty()) claimed_.clear();
    emptied = waiting_.empty() && step != none;
  }
  if (journal_) {
    if (step == made) journaled(journal_->Made(head.key, r.id));
    if (step == done) journaled(journal_->Done(head.key, r.what == outcome::made ? r.id : 0));
    if (output) journaled(journal_->Add(outputKey, 0, *output));
  }
  maybeRewriteLocked(emptied);
  // The attempt ends once its outcome is in the journal: a state that reads idle has nothing
  // answered left in the file.
  std::lock_guard lock(mu_);
  sending_ = false;
  noteLocked(pause ? "failed" : "settled");
  cv_.notify_all();
  return pause;
}

void reportQueue::SetDeadline(std::chrono::steady_clock::duration d) {
  std::lock_guard lock(mu_);
  deadline_ = d;
}

void reportQueue::SetPauses(std::vector<std::chrono::steady_clock::duration> p) {
  std::lock_guard lock(mu_);
  pauses_ = std::move(p);
}

void reportQueue::SetWait(std::function<bool(std::chrono::steady_clock::duration)> wait) {
  std::lock_guard lock(mu_);
  wait_ = std::move(wait);
}

void reportQueue::SetEchoLife(std::chrono::steady_clock::duration d) {
  std::lock_guard lock(mu_);
  echoLife_ = d;
}

void reportQueue::Watch(std::function<void(const std::string&)> note) {
  std::lock_guard lock(mu_);
  note_ = std::move(note);
}

reportState reportQueue::State() {
  std::lock_guard lock(mu_);
  reportState s{.Waiting = waiting_.size(), .Sending = sending_, .Held = held_, .Parked = parked_, .Account = account_};
  if (!waiting_.empty()) s.HeadSeq = waiting_.front().seq;
  for (const auto& [seq, _] : echoWait_) s.EchoesWaiting.push_back(seq);
  for (const auto& [seq, _] : echoID_) s.IDsWaiting.push_back(seq);
  return s;
}

std::string reportQueue::JournalPath() {
  std::lock_guard file(fileMu_);
  return journal_ ? journal_->Path() : std::string{};
}

}  // namespace korvel::desktop
