// Sessions of real shells kept as the recorder was handed them (testdata/sessions), replayed with
// their output cut at other places: the records must not depend on where the output is cut.
//
// A session file holds one call a line: "size ROWS COLS", "in HEX" (one typed message), "out HEX"
// (one chunk of output); "secret HEX" names a text typed where the terminal did not echo, which
// no record may hold; "want HEX", one a command in order, are the commands the shell ran (its own
// history), which the records must be, each with its own output; "#" starts a comment. The files
// are written by the history test over the sshd fixture (ssh_test.cpp) when KORVEL_KEEP_SESSIONS
// names a folder:
//
//   export KORVEL_KEEP_SESSIONS=termview/recorder/testdata/sessions
//   out/test/termview/korvel_termview_test --gtest_filter='Shells/RecorderHistory.*'
//
// With KORVEL_RECORDER_SEEDS (say 9400-9420) the sessions of those seeds are run and kept, each
// file named by its seed; the ones kept here are sessions that once went wrong, cut after the
// commands that did (zsh_fallback_9403: a line recalled after output without a line feed, which
// zsh leaves by moving the cursor down).
//
// zsh_seq.session is zsh in fallback mode on a local pseudo-terminal, commands typed key by key
// and `seq` outputs of about 60 KiB read as they came: cut into 32 KiB it once lost a record, the
// line's echo having left the painted log before the line feed that ends the line was read.
#include "termview/recorder/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "termview/recorder/testing.h"

namespace korvel::termview::detail {
namespace {

struct Call {
  enum Kind { Size, In, Out } kind;
  std::string bytes;  // In and Out
  int rows = 0, cols = 0;
};

struct Kept {
  std::string name;
  std::vector<Call> calls;
  std::vector<std::string> secrets;
  std::vector<std::string> wanted;
};

std::string unhex(std::string_view h) {
  std::string out;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(v(h[i]) * 16 + v(h[i + 1])));
  return out;
}

std::vector<Kept> keptSessions() {
  std::vector<Kept> out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(KORVEL_RECORDER_SESSIONS)) {
    if (e.path().extension() == ".session") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Kept k{.name = f.stem().string(), .calls = {}, .secrets = {}, .wanted = {}};
    std::ifstream in(f, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("in ")) {
        k.calls.push_back({.kind = Call::In, .bytes = unhex(line.substr(3))});
      } else if (line.starts_with("out ")) {
        k.calls.push_back({.kind = Call::Out, .bytes = unhex(line.substr(4))});
      } else if (line.starts_with("size ")) {
        Call c{.kind = Call::Size, .bytes = {}};
        std::sscanf(line.c_str(), "size %d %d", &c.rows, &c.cols);
        k.calls.push_back(c);
      } else if (line.starts_with("secret ")) {
        k.secrets.push_back(unhex(line.substr(7)));
      } else if (line.starts_with("want ")) {
        k.wanted.push_back(unhex(line.substr(5)));
      }
    }
    out.push_back(std::move(k));
  }
  return out;
}

// What a replay recorded: the records and the echoes, each in order, as text; sequence numbers
// are shown in order of first appearance. (Records and echoes leave the recorder apart, so a
// call that makes both says nothing of their order.)
struct Recorded {
  std::vector<std::string> commands;
  std::vector<std::string> echoes;
  std::vector<Command> records;  // as they came
  std::vector<Echo> echoRecords;
};

// The first place where two lists differ, for the failure message.
std::string firstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  if (i == got.size() && i == want.size()) return "none";
  return "at " + std::to_string(i) + ": got [" + (i < got.size() ? got[i] : "nothing") + "], against [" +
         (i < want.size() ? want[i] : "nothing") + "]";
}

// The session replayed with its output between two other calls joined and cut into `chunk`
// bytes (0: as it was read).
Recorded replay(const Kept& k, size_t chunk) {
  recorder rec;
  Recorded log;
  std::map<std::uint64_t, int> seqs;
  auto seq = [&](std::uint64_t s) {
    auto [it, fresh] = seqs.try_emplace(s, static_cast<int>(seqs.size()) + 1);
    return "#" + std::to_string(it->second);
  };
  auto take = [&](std::vector<Command> cs) {
    for (const Command& c : cs) {
      log.commands.push_back(seq(c.Seq) + " " + c.Text + (c.EchoWait ? " [wait]" : "") + (c.OutputSet ? " [out] " + c.Output : ""));
      log.records.push_back(c);
    }
    for (const Echo& e : rec.TakeEchoes()) {
      log.echoes.push_back(seq(e.Seq) + " " + e.Text);
      log.echoRecords.push_back(e);
    }
  };
  std::string pending;
  auto flush = [&] {
    for (size_t at = 0; at < pending.size(); at += chunk) take(rec.Output(std::string_view(pending).substr(at, chunk)).Commands);
    pending.clear();
  };
  for (const Call& c : k.calls) {
    if (c.kind == Call::Out) {
      if (chunk == 0) {
        take(rec.Output(c.bytes).Commands);
      } else {
        pending += c.bytes;
      }
      continue;
    }
    flush();
    if (c.kind == Call::In) {
      take(rec.Input(c.bytes));
    } else {
      rec.SetSize(c.rows, c.cols);
      take({});
    }
  }
  flush();
  take(rec.Close());
  return log;
}

TEST(RecorderReplay, RecordsDoNotDependOnHowTheOutputIsCut) {
  std::vector<Kept> kept = keptSessions();
  ASSERT_FALSE(kept.empty()) << "no sessions in " << KORVEL_RECORDER_SESSIONS;
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.name);
    Recorded read = replay(k, 0);
    EXPECT_GE(read.commands.size(), 8u) << "the session records its commands";
    for (size_t chunk : {1u, 64u, 4096u, 32768u}) {
      Recorded got = replay(k, chunk);
      EXPECT_EQ(got.commands, read.commands) << "output cut into " << chunk << "-byte chunks, records differ "
                                             << firstDifference(got.commands, read.commands);
      EXPECT_EQ(got.echoes, read.echoes) << "output cut into " << chunk << "-byte chunks, echoes differ "
                                         << firstDifference(got.echoes, read.echoes);
    }
    // The commands the shell ran, each with its own output.
    if (!k.wanted.empty()) {
      std::vector<std::string> texts;
      for (const Command& c : read.records) texts.push_back(testing::historyText(c.Text));
      EXPECT_EQ(texts, k.wanted) << "records differ from the shell's history " << firstDifference(texts, k.wanted);
      for (const std::string& w : testing::foreignOutputs(read.records, read.echoRecords)) ADD_FAILURE() << "the output of " << w;
    }
    for (const auto* list : {&read.commands, &read.echoes}) {
      for (const std::string& line : *list) {
        for (const std::string& secret : k.secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::termview::detail
