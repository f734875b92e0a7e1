#include "sshsess/shell.h"

#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

using namespace std::chrono_literals;
using testing::ShellReader;

class ShellTest : public testing::SshdTest {
 protected:
  std::unique_ptr<ShellReader> Open() {
    Conn c = Dial();
    auto sh = c.Shell();
    EXPECT_TRUE(sh) << (sh ? "" : sh.error().Message());
    return std::make_unique<ShellReader>(*sh);
  }
  // Runs a command and returns its output between two markers.
  static std::string Run(ShellReader& r, const std::string& cmd, size_t& from) {
    static int seq = 0;
    const std::string begin = fmt::format("<B{}>", seq), end = fmt::format("<E{}>", seq);
    ++seq;
    // The markers are printed with a split so that the echoed command line does not hold them.
    EXPECT_TRUE(r.shell().Write(fmt::format("echo '<B''{}>'; {}; echo '<E''{}>'\n", seq - 1, cmd, seq - 1)));
    const size_t start = r.WaitFor(begin, from);
    const size_t stop = r.WaitFor(end, start);
    from = stop;
    std::string out = r.Output().substr(start, stop - start - end.size());
    std::erase(out, '\r');
    return out;
  }
};

TEST_F(ShellTest, TerminalSizeTypeAndResize) {
  auto r = Open();
  size_t at = 0;
  EXPECT_EQ(Run(*r, "stty size; echo $TERM", at), "\n24 80\nxterm-256color\n");
  ASSERT_TRUE(r->shell().Resize(40, 120));
  EXPECT_EQ(Run(*r, "stty size", at), "\n40 120\n");
  // Nothing is sent for a zero or negative size.
  EXPECT_TRUE(r->shell().Resize(0, 5));
  EXPECT_TRUE(r->shell().Resize(5, -1));
  EXPECT_EQ(Run(*r, "stty size", at), "\n40 120\n");
}

TEST_F(ShellTest, TerminalModesUsersRelyOn) {
  auto r = Open();
  size_t at = 0;
  const std::string modes = Run(*r, "stty -a", at);
  // stty -a lists the flags as whole words separated by blanks and line ends.
  std::string words = modes;
  for (char& c : words) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  words = " " + words + " ";
  for (const char* flag : {"echo", "icanon", "isig", "icrnl", "opost", "iexten", "echoe", "echok"}) {
    EXPECT_NE(words.find(std::string(" ") + flag + " "), std::string::npos) << flag << "\n" << modes;
  }
  for (const char* ch : {"intr = ^C;", "erase = ^?;", "kill = ^U;", "eof = ^D;", "susp = ^Z;", "quit = ^\\;"}) {
    EXPECT_NE(modes.find(ch), std::string::npos) << ch << "\n" << modes;
  }
}

// A reader slower than the server holds the server back: an interrupt then stops the output
// after what was already on its way, not after everything the server could print meanwhile.
TEST_F(ShellTest, ASlowReaderHoldsTheServerBack) {
  Conn c = Dial();
  auto sh = c.Shell();
  ASSERT_TRUE(sh) << sh.error().Message();
  // The prompt is split in the command so that its echo does not hold it.
  ASSERT_TRUE(sh->Write("PS1='<P''>'; seq 1 100000000\n"));
  std::vector<char> buf(16 << 10);
  size_t total = 0;
  // Much slower than the server can print: 16 KiB at a time with a pause between reads.
  while (total < (24u << 20)) {
    auto n = sh->Read(buf);
    ASSERT_TRUE(n && *n > 0);
    total += *n;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(sh->Write("\x03"));
  std::string tail;
  size_t after = 0;
  while (tail.find("<P>") == std::string::npos) {
    auto n = sh->Read(buf);
    ASSERT_TRUE(n && *n > 0) << after << " bytes after the interrupt, no prompt";
    after += *n;
    tail.append(buf.data(), *n);
    tail.erase(0, tail.size() - std::min<size_t>(tail.size(), 64));
  }
  EXPECT_LT(after, size_t(8) << 20);
}

TEST_F(ShellTest, StandardErrorIsMerged) {
  auto r = Open();
  size_t at = 0;
  EXPECT_EQ(Run(*r, "echo to-err 1>&2", at), "\nto-err\n");
}

TEST_F(ShellTest, ExitEndsReadAndFailsWrite) {
  auto r = Open();
  ASSERT_TRUE(r->shell().Write("exit 3\n"));
  ASSERT_TRUE(r->WaitEnd());
  bool failed = false;
  // The channel's close may trail the end of the output by a moment.
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !r->shell().Write("echo more\n");
    if (!failed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(r->shell().Close());
}

TEST_F(ShellTest, CloseActsOnceAndReleasesABlockedRead) {
  auto r = Open();
  r->WaitFor("$");  // the prompt: the reader now blocks for more
  const auto before = std::chrono::steady_clock::now();
  auto first = r->shell().Close();
  auto second = r->shell().Close();
  ASSERT_TRUE(r->WaitEnd(10s));
  EXPECT_LT(r->EndedAt() - before, 2s);
  EXPECT_EQ(first.has_value(), second.has_value());
  if (!first) {
    EXPECT_EQ(first.error().Message(), second.error().Message());
  }
  EXPECT_FALSE(r->shell().Write("x"));
  char buf[8];
  EXPECT_EQ(r->shell().Read(buf).value_or(99), 0u);
}

TEST_F(ShellTest, CloseFromAnotherTaskWhileOutputFlows) {
  auto r = Open();
  ASSERT_TRUE(r->shell().Write("yes korvel-flood\n"));
  r->WaitFor("korvel-flood\r\nkorvel-flood");
  std::jthread closer([&] { (void)r->shell().Close(); });
  closer.join();
  ASSERT_TRUE(r->WaitEnd(10s));
}

TEST_F(ShellTest, LargeInputArrivesWhole) {
  auto r = Open();
  size_t at = 0;
  // 64 KiB through stdin in one Write, counted by the remote side.
  ASSERT_TRUE(r->shell().Write("stty -echo; head -c 65536 | wc -c; stty echo\n"));
  std::string data(65536, 'k');
  for (size_t i = 0; i < data.size(); i += 1000) data[i] = '\n';
  // A terminal line is at most 4096 bytes in canonical mode; lines here are 1000.
  auto n = r->shell().Write(data);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, data.size());
  r->WaitFor("65536", at);
}

// A paste of megabytes into two shells of one connection at once, echoed back by `cat` while
// it is written: each side's writes wait for the server's window while the other side's output
// has to keep flowing, so a write that held the connection while waiting would stall both.
TEST_F(ShellTest, LargePastesIntoTwoShellsOfOneConnectionEchoWhole) {
  constexpr size_t kPaste = size_t(8) << 20;
  Conn c = Dial();
  std::vector<std::unique_ptr<ShellReader>> readers;
  std::vector<size_t> starts;
  for (int i = 0; i < 2; ++i) {
    auto sh = c.Shell();
    ASSERT_TRUE(sh) << sh.error().Message();
    readers.push_back(std::make_unique<ShellReader>(*sh));
    // Raw mode without echo: what comes back is exactly what `cat` read.
    ASSERT_TRUE(readers.back()->shell().Write("stty raw -echo; printf 'RE''ADY\\n'; exec cat\n"));
    starts.push_back(readers.back()->WaitFor("READY\n"));
  }
  std::vector<std::string> pastes;
  for (uint64_t seed : {1, 2}) {
    // Printable lines of 64 bytes, as pasted text would be.
    std::string p = testing::randomBytes(kPaste, seed);
    for (size_t i = 0; i < p.size(); ++i) p[i] = (i % 65 == 64) ? '\n' : char('!' + (unsigned char)p[i] % 94);
    pastes.push_back(std::move(p));
  }
  std::vector<base::Result<size_t>> wrote(2, size_t(0));
  {
    std::vector<std::jthread> writers;
    for (size_t i = 0; i < 2; ++i) writers.emplace_back([&, i] { wrote[i] = readers[i]->shell().Write(pastes[i]); });
  }
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(wrote[i]) << wrote[i].error().Message();
    EXPECT_EQ(*wrote[i], kPaste);
    ASSERT_TRUE(readers[i]->WaitSize(starts[i] + kPaste, std::chrono::seconds(120)));
    const std::string out = readers[i]->Output();
    EXPECT_TRUE(out.compare(starts[i], kPaste, pastes[i]) == 0) << "shell " << i << " echoed other bytes";
  }
}

}  // namespace
}  // namespace korvel::sshsess
