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
  const fs::path home = sshd_->Home();
  const fs::path local = sshd_->Dir() / "up";
  constexpr int kFiles = 120;
  std::vector<UploadJob> jobs{{"", "up", true}};
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    testing::writeLocal(local / rel, testing::randomBytes(size_t(100 + i * 37), uint64_t(i)));
    testing::writeLocal(home / "up" / rel, "old");  // uploads replace these
    jobs.push_back({(local / rel).string(), "up/" + rel, false});
  }
  testing::writeLocal(home / "list" / "a.txt", "a");
  sshd_->ChownHome();

  std::atomic<int> failed{0};
  std::atomic<bool> uploading{true};
  const auto note = [&](const char* what, const base::Status& st) {
    if (!st && ++failed <= 5) ADD_FAILURE() << what << ": " << st.error().Message();
  };
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 3; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; uploading.load() || i < 10; ++i) {
        const std::string dir = "d" + std::to_string(t) + "_" + std::to_string(i);
        note("mkdir", conn_.Mkdir(dir));
        auto entries = conn_.ReadDir("list");
        note("listing", entries ? base::Ok() : base::Status(base::Fail(entries.error())));
        note("removal", conn_.RemoveAll(dir));
      }
    });
  }
  for (int round = 0; round < 2; ++round) {
    const UploadResult r = conn_.UploadAll(jobs, nullptr);
    EXPECT_EQ(r.Handled, int(jobs.size()));
    for (const auto& e : r.Errors) note("upload", e);
  }
  uploading = false;
  tasks.clear();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(conn_.Closed());
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    ASSERT_TRUE(testing::readLocal(home / "up" / rel) == testing::readLocal(local / rel)) << rel;
  }
  EXPECT_EQ(testing::readLocal(sshd_->Log()).find("assert"), std::string::npos) << testing::readLocal(sshd_->Log());
}

}  // namespace
}  // namespace korvel::sshsess
