// The SSH layer against Dropbear, a server whose channel handling differs from OpenSSH's: each
// SFTP operation opens and closes a channel of its own, back to back on one connection.
#include "sshsess/conn.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 200;

class DropbearTest : public testing::ConnTest {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.server = tests::SshdOptions::Dropbear}; }

  // Runs `op` kRounds times in a row; every failure is reported, the first few with their text.
  void backToBack(const char* what, const std::function<base::Status(int)>& op) {
    int failed = 0;
    for (int i = 0; i < kRounds; ++i) {
      const base::Status st = op(i);
      if (!st && ++failed <= 3) ADD_FAILURE() << what << " " << i << ": " << st.error().Message();
    }
    EXPECT_EQ(failed, 0) << what;
  }
};

// A channel is left only once the server has closed it too: Dropbear closes the next channels
// opened unasked while it is still tearing down an earlier one, and once left one half closed it
// failed an assertion and dropped the connection. Each kind of operation runs in a test of its
// own, so that they run side by side.
TEST_F(DropbearTest, BackToBackListings) {
  testing::writeLocal(sshd_->Home() / "list" / "a.txt", "a");
  testing::writeLocal(sshd_->Home() / "list" / "b.txt", "b");
  sshd_->ChownHome();
  backToBack("listing", [&](int) -> base::Status {
    TRY_ASSIGN(auto entries, conn_.ReadDir("list"));
    if (entries.size() != 2) return base::Fail("wrong listing");
    return base::Ok();
  });
}

TEST_F(DropbearTest, BackToBackFolderMadeAndRemoved) {
  backToBack("mkdir then remove", [&](int) -> base::Status {
    TRY(conn_.Mkdir("made"));
    return conn_.Remove("made");
  });
  EXPECT_FALSE(fs::exists(sshd_->Home() / "made"));
}

TEST_F(DropbearTest, BackToBackRemovalsOfAFullFolderThenAShell) {
  const fs::path home = sshd_->Home();
  backToBack("removal of a full folder", [&](int i) -> base::Status {
    testing::writeLocal(home / "tree" / "sub" / "f.txt", std::to_string(i));
    sshd_->ChownHome();
    return conn_.RemoveAll("tree");
  });
  EXPECT_FALSE(fs::exists(home / "tree"));

  // The connection still carries a shell.
  auto shell = conn_.Shell();
  ASSERT_TRUE(shell) << shell.error().Message();
  testing::ShellReader reader(std::move(*shell));
  ASSERT_TRUE(reader.shell().Write(std::string_view("echo dropbear-$((6*7))\n")));
  reader.WaitFor("dropbear-42");
}

// Many operations at once on one connection, as the file page runs them: a folder upload of
// many small files (each over an existing one), while other tasks list, make and remove
// folders, each on channels of its own. Dropbear mixed up channels set up while others were
// torn down, failed its own assertion (`!channel->sent_close`) and dropped the connection.
TEST_F(DropbearTest, ManyOperationsAtOnceKeepTheConnection) {
  testing::manyOperationsAtOnce(conn_, sshd_->Home(), sshd_->Dir() / "up", [&] { sshd_->ChownHome(); });
  EXPECT_EQ(testing::readLocal(sshd_->Log()).find("assert"), std::string::npos) << testing::readLocal(sshd_->Log());
}

}  // namespace
}  // namespace korvel::sshsess
