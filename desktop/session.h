// The session file: the last sign-in, kept across starts in
// `$XDG_CONFIG_HOME/korvel/session.json` (else `~/.config/korvel/session.json`; the folder rule of
// the SSH layer's known-hosts file). With neither variable there is no file: nothing loads and
// every save or removal fails quietly.
//
// The file holds the bearer token, so it is only ever readable by its owner:
//   - the folder and its parents are made 0700, and an existing "korvel" folder owned by the
//     user is set to 0700;
//   - a save writes a fresh temporary file in the folder (O_EXCL | O_NOFOLLOW, mode 0600, set
//     again with fchmod against the umask), syncs it and renames it over session.json, so the
//     file is never seen half written or with a wider mode, and a link at that name is replaced,
//     not followed; no temporary file is left behind;
//   - loading uses the file only when it is a regular file of at most kMaxSessionFile bytes,
//     owned by the user and writable by nobody else, in a folder owned by the user and writable
//     by nobody else (the known-hosts rule); a file that others could read is made 0600 first.
//     Anything else at that path (another user's file, a link, a FIFO, a huge file) counts as no
//     session and is left as it is. It opens with O_NOFOLLOW | O_NONBLOCK, so nothing there can
//     block the start.
// Nothing here prints the token or the file's content.
//
// The App's own `saveSession` and `clearSession` (app.h) serialise whole writes and removals
// and read the account under mu themselves; the functions here are the file format and the
// file system steps.
//
//   auto s = desktop::loadSession();
//   if (s && desktop::sessionValidFor(*s, app.serviceURL)) resume(s->Token);
//
// Beside it, one file per account and service holds the command records that wait for the
// service (`keptRecords`; while the account is signed in, the report queue's journal, below), to
// be sent after the next sign-in of that account to that service: "commands-<16 hex digits>.json",
// the digits a hash of the service address and the e-mail, so that the file of another account
// or service is never read, written or removed. It is written and checked exactly as the session
// file (owner only, mode 0600, atomic replace, refused when anybody else could have written it),
// holds no token, and is refused as a whole when it does not decode, belongs to another account
// or service, or holds more than kMaxWaitingRecords entries; a refused file is never written
// over (the journal goes beside it, "commands-<16 hex digits>-<n>.json").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "service/records.h"

namespace korvel::desktop {

// One stored sign-in.
struct diskSession {
  std::string Token{};
  std::string Email{};
  std::string Name{};
  uint64_t TeamID = 0;
  std::string URL{};
  friend bool operator==(const diskSession&, const diskSession&) = default;
};

// The largest session file read; a real one is a few hundred bytes.
inline constexpr size_t kMaxSessionFile = 1 << 20;

// The file's path; fails when the platform reports no configuration folder.
[[nodiscard]] base::Result<std::string> sessionPath();

// The file read and decoded: keys matched without regard to case, unknown keys ignored.
[[nodiscard]] base::Result<diskSession> loadSession();

// Whether a loaded session may be used by a start against this service address: a token that
// can be sent as it is (client::ValidToken), and the address it was written for, byte for byte.
bool sessionValidFor(const diskSession& s, const std::string& serviceURL);

// The compact JSON of the file: "token", "email", "name" (left out when empty), "team_id", "url".
std::string encodeSession(const diskSession& s);
// The JSON decoded; fails on text that is not an object or a known key of the wrong type.
[[nodiscard]] base::Result<diskSession> decodeSession(const std::string& text);

// Writes the file as described above.
[[nodiscard]] base::Status writeSessionFile(const diskSession& s);
// Removes the file.
[[nodiscard]] base::Status removeSessionFile();

// --- Command records kept for the next sign-in ---

// The most records that wait for the service at once; a newer one pushes the oldest out.
inline constexpr size_t kMaxWaitingRecords = 10000;
// The largest file of kept records read: 10,000 records of long commands with their outputs.
inline constexpr size_t kMaxRecordsFile = size_t(256) << 20;

// One record waiting for the service: a command to record (ID 0), or the late output of a
// command the service recorded as ID.
struct keptRecord {
  uint64_t Team = 0;
  uint64_t Host = 0;
  service::CommandInput In{};
  uint64_t ID = 0;
  // The output that came after the command, to be attached once the record exists.
  std::optional<std::string> Late{};
  // How many times the record was sent without an answer: the service may hold that many.
  int Unanswered = 0;
  friend bool operator==(const keptRecord&, const keptRecord&) = default;
};

// The kept records of one account on one service, oldest first, and the IDs of the records that
// entries already took as theirs (no other entry takes them again).
struct keptRecords {
  std::string URL{};
  std::string Email{};
  std::vector<keptRecord> Records{};
  std::vector<uint64_t> Claimed{};
  friend bool operator==(const keptRecords&, const keptRecords&) = default;
};

// The folder of the session file, where the files of kept records live too.
[[nodiscard]] base::Result<std::string> configFolder();
// The path of the account's file beside the session file.
[[nodiscard]] base::Result<std::string> recordsPath(const std::string& serviceURL, const std::string& email);
// The same in another folder, and with `side` > 0 the name of the side-th file written beside a
// refused one ("commands-<16 hex digits>-<side>.json").
std::string recordsPathIn(const std::string& folder, const std::string& serviceURL, const std::string& email,
                          int side = 0);
// The JSON of the file, and back; decoding fails on anything but what encodeRecords writes.
std::string encodeRecords(const keptRecords& k);
[[nodiscard]] base::Result<keptRecords> decodeRecords(const std::string& text);
// The account's file read under the session file's checks; an error when there is none, or it
// is refused (then it is left as it is).
[[nodiscard]] base::Result<keptRecords> loadRecords(const std::string& serviceURL, const std::string& email);
// Writes the account's file, or removes it when no record waits.
[[nodiscard]] base::Status writeRecordsFile(const keptRecords& k);

// --- The journal of waiting records ---
//
// While an account is signed in, its file of kept records is a journal that the report queue
// (reports.h) writes before it acts: a record is in it before its first post and leaves it only
// once the service answered for it, so a program killed at any moment leaves every record that
// the service did not answer for to the next start. The file's first line is the header (the
// account, the service, the record IDs that entries took as theirs), each further line one
// step, a compact JSON object ending in a line feed:
//   {"key":K,"before":B, <an entry of encodeRecords>}   an entry, put before entry B (0: last)
//   {"late":K,"output":"..."}                           the late output of entry K
//   {"sent":K}                                          entry K posted: the service may hold it
//   {"made":K,"id":R}                                   entry K recorded as R; its output follows
//   {"done":K,"id":R}                                   entry K left ("id": recorded as R)
// Steps are appended with one write each; every so often (and at each sign-in) the file is
// rewritten whole as its header and one entry per line, through a temporary file and a rename,
// so the last good file is never replaced by a failed write. A step that could not be written
// whole is cut off again, and from then on the file is only rewritten whole, until that works.
// A last line without its line feed (a write cut by the program's end) is no step. A file that
// is refused (not the user's own, a bad line, another account's) is left as it is; the journal
// goes beside it under the next free side name, and the refusal is reported once by its
// cause. A file written by an earlier version (one line holding the whole of encodeRecords) is
// read as a header with its entries.
//
// Not safe for concurrent use: the queue holds a lock of its own over each call.

// The longest line of a journal read: a record with its outputs.
inline constexpr size_t kMaxJournalLine = size_t(16) << 20;
// How many side files beside refused ones are looked at and written.
inline constexpr int kMaxRecordSides = 8;

// The entries of the journal at `path` as the next sign-in reads them, without writing it.
[[nodiscard]] base::Result<std::vector<keptRecord>> readRecordJournal(const std::string& path,
                                                                     const std::string& serviceURL,
                                                                     const std::string& email);

// An entry of the journal: a kept record under its key.
struct journalEntry {
  uint64_t Key = 0;
  keptRecord R{};
  friend bool operator==(const journalEntry&, const journalEntry&) = default;
};

class recordJournal {
 public:
  recordJournal(std::string folder, std::string serviceURL, std::string email);
  ~recordJournal();
  recordJournal(const recordJournal&) = delete;
  recordJournal& operator=(const recordJournal&) = delete;

  struct opened {
    std::vector<journalEntry> Entries{};  // oldest first, under the keys `rekey` gave
    std::vector<uint64_t> Claimed{};
    std::vector<std::string> Refused{};   // the causes of the files left as they were
    std::optional<base::Error> Unwritten{};  // the journal could not be written: it is not kept
  };
  // Reads every good file of the account (the main name and its side names, in that order);
  // `rekey` gives each entry read its key for the rest of the run, and the entries are written
  // whole as one file at the first name that is free or was read, the other files read removed
  // once that is done. When nothing can be written the entries are still returned, for the
  // queue to keep in memory, and every later step fails.
  opened Open(const std::function<uint64_t()>& rekey);

  [[nodiscard]] base::Status Add(uint64_t key, uint64_t before, const keptRecord& r);
  [[nodiscard]] base::Status Late(uint64_t key, const std::string& output);
  [[nodiscard]] base::Status Sent(uint64_t key);
  [[nodiscard]] base::Status Made(uint64_t key, uint64_t id);
  [[nodiscard]] base::Status Done(uint64_t key, uint64_t id);
  // Whether the file should be written whole: many steps of entries that left, or a step that
  // could not be appended.
  bool WantsRewrite() const;
  // Writes the file whole: the header and these entries. With none, the file is cut to its
  // header (no temporary file, no sync: it is what every burst that the service keeps up with
  // ends in).
  [[nodiscard]] base::Status Rewrite(const std::vector<journalEntry>& live, const std::vector<uint64_t>& claimed);
  // Closes the file; with no entry left it is removed.
  void Close(bool empty);
  // The bytes of the file's good steps.
  size_t Size() const { return size_; }
  // The file's path (for tests and messages).
  const std::string& Path() const { return path_; }

 private:
  base::Status append(const std::string& line);
  base::Status reopen();
  std::string folder_, url_, email_, path_;
  int fd_ = -1;
  size_t size_ = 0;        // the bytes of good lines in the file
  std::string header_;     // the file's first line as last written
  size_t live_ = 0, dead_ = 0;
  bool broken_ = false;    // a step was not written: only whole rewrites from here
};

}  // namespace korvel::desktop
