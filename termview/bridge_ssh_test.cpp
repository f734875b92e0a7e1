// The bridge in front of a real shell: bash on a pseudo-terminal over SSH (the sshd fixture),
// driven through the page's WebSocket stream the way the terminal page does it.
#include "termview/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "sshsess/terminal.h"
#include "sshsess/testing.h"
#include "termview/testing.h"

namespace korvel::termview {
namespace {

using namespace testing;

class BridgeOverSSH : public sshsess::testing::SshdTest {
 protected:
  void SetUp() override {
    sshsess::testing::SshdTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(sshd_->Home() / ".bash_profile") << "PS1='u@h:\\w\\$ '\nunset PROMPT_COMMAND\n";
    sshd_->ChownHome();
    auto b = Start();
    ASSERT_TRUE(b) << b.error().Message();
    bridge_ = std::move(*b);
    bridge_->SetDirectory(nullptr, [this](std::uint64_t, std::uint64_t) {
      auto shell = Dial().Shell();
      if (!shell) return Opened{.Err = shell.error()};
      return Opened{std::make_shared<sshsess::ShellTerminal>(*shell), "web"};
    });
  }
  void TearDown() override {
    if (bridge_) bridge_->Close();
    sshsess::testing::SshdTest::TearDown();
  }

  std::unique_ptr<Bridge> bridge_;
};

// Reads until `text` has arrived after `from`, giving up once `limit` bytes came without it.
// The position after the text, or npos.
size_t readUntil(wsClient& c, std::string& got, size_t from, const std::string& text, size_t limit) {
  size_t at = std::string::npos;
  size_t scanned = from;  // the text does not start before this
  c.ReadUntil(got, [&](const std::string& g) {
    at = g.find(text, scanned);
    scanned = std::max(scanned, g.size() >= text.size() ? g.size() - text.size() + 1 : 0);
    return at != std::string::npos || g.size() - from > limit;
  });
  return at == std::string::npos ? at : at + text.size();
}

// Ctrl-C during a flood of output that has filled every queue between the shell and the page:
// the page gets the next prompt (the discard skips what the flood had queued in the bridge; what
// the sockets already hold still arrives), and the shell answers again.
TEST_F(BridgeOverSSH, CtrlCStopsAFloodAndTheShellAnswersAgain) {
  auto url = bridge_->AttachPanes({{.Title = "web", .Team = 3, .Host = 5}});
  ASSERT_TRUE(url) << url.error().Message();
  const std::string addr = bridge_->Addr();
  const std::string sid = sidOf(*url);
  ASSERT_EQ(post(addr, "/reconnect?sid=" + sid).status, 200u);
  wsClient c;
  ASSERT_FALSE(c.Open(addr, sid, addr));
  c.Send(R"({"t":"S","c":120,"r":30})");

  std::string got;
  size_t at = readUntil(c, got, 0, "$ ", 1 << 20);
  ASSERT_NE(at, std::string::npos) << got;
  c.Send(R"({"t":"D","d":"yes flood-line\r"})");
  at = readUntil(c, got, at, "flood-line\r\nflood-line\r\nflood-line\r\n", 1 << 20);
  ASSERT_NE(at, std::string::npos) << got.substr(0, 4096);
  // Let the flood fill every queue between the shell and the page.
  at = readUntil(c, got, at, "never printed", 4 << 20);

  c.Send(R"({"t":"D","d":"\u0003"})");
  const size_t interrupted = got.size();
  at = readUntil(c, got, interrupted, "u@h:~$ ", 64 << 20);
  ASSERT_NE(at, std::string::npos) << "no prompt after " << got.size() - interrupted << " bytes";

  c.Send(R"({"t":"D","d":"echo answer-$((40+2))\r"})");
  EXPECT_NE(readUntil(c, got, at, "answer-42\r\n", 1 << 20), std::string::npos) << got.substr(at);
}

}  // namespace
}  // namespace korvel::termview
