// The SSH layer against servers built otherwise than OpenSSH: ProFTPD's mod_sftp, AsyncSSH and
// Paramiko (the last answers a path with the name it was given, links unresolved). A save
// through a link keeps the link, a save in place keeps a team's file whole, a channel or
// connection the server ends says which, and many operations at once keep the connection.
#include "sshsess/conn.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sshsess/replace.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using Kind = tests::SshdOptions::Server;
using testing::randomBytes;
using testing::readLocal;
using testing::tempsIn;
using testing::writeLocal;

class KindsTest : public testing::ConnTest, public ::testing::WithParamInterface<Kind> {
 protected:
  tests::SshdOptions ServerOptions() const override {
    tests::SshdOptions o;
    o.server = GetParam();
    return o;
  }
  fs::path Put(const std::string& rel, std::string_view data, mode_t mode = 0644) {
    const fs::path p = sshd_->Home() / rel;
    writeLocal(p, data);
    sshd_->ChownHome();
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }
  gid_t UserGroup() const { return getpwnam(sshd_->User().c_str())->pw_gid; }
  void ExpectLists(const char* why) {
    auto entries = conn_.ReadDir("");
    EXPECT_TRUE(entries) << why << ": " << (entries ? "" : entries.error().Message());
  }
};

// A save through a link, relative or absolute, keeps the link and writes its target: the
// user's own file (replaced through a temporary beside the target) and a team's root:group
// file (written in place), longer and shorter than before, keeping mode and owner.
TEST_P(KindsTest, ASaveThroughALinkKeepsTheLink) {
  const fs::path home = sshd_->Home();
  const fs::path own = Put("etc/app.conf", "a=1\n", 0640);
  const fs::path team = Put("srv/team.txt", randomBytes(300000, 1), 0664);
  ASSERT_EQ(chown(team.c_str(), 0, UserGroup()), 0);
  fs::create_symlink("etc/app.conf", home / "app.conf");
  fs::create_symlink(team, home / "team.txt");
  struct link {
    const char* name;
    fs::path target;
    const char* points;
    mode_t mode;
    uid_t owner;
  } links[] = {
      {"app.conf", own, "etc/app.conf", 0640, getpwnam(sshd_->User().c_str())->pw_uid},
      {"team.txt", team, team.c_str(), 0664, 0},
  };
  sshd_->ChownHome();
  ASSERT_EQ(chown(team.c_str(), 0, UserGroup()), 0);
  for (const link& l : links) {
    for (const size_t size : {size_t(400000), size_t(100)}) {
      const std::string text = randomBytes(size, size);
      const base::Status st = conn_.ReplaceFile(l.name, text);
      ASSERT_TRUE(st) << l.name << " " << size << ": " << st.error().Message();
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home / l.name))) << l.name;
      EXPECT_EQ(fs::read_symlink(home / l.name), l.points) << l.name;
      EXPECT_TRUE(readLocal(l.target) == text) << l.name << " " << size << ": " << readLocal(l.target).size() << " bytes";
      struct stat st2 {};
      ASSERT_EQ(stat(l.target.c_str(), &st2), 0);
      EXPECT_EQ(st2.st_mode & 07777, l.mode) << l.name;
      EXPECT_EQ(st2.st_uid, l.owner) << l.name;
    }
    EXPECT_TRUE(tempsIn(l.target.parent_path()).empty()) << l.name;
  }
  EXPECT_TRUE(tempsIn(home).empty());
}

// A 64 MiB write on a task of its own, until its first bytes are on the server's disk.
class bigWrite : public testing::BigWrite {
 public:
  bigWrite(Conn& c, const fs::path& onDisk) : BigWrite(c, 7) {
    WaitUntil([&] {
      std::error_code ec;
      return fs::exists(onDisk, ec) && fs::file_size(onDisk, ec) > 0;
    });
  }
};

// The server ends the SFTP channel under a write (where the kind can be made to): the write
// says the server's SFTP process is gone, and the connection lists on. The server drops the
// connection under a write: the write says so, and the connection counts as closed.
TEST_P(KindsTest, AClosedChannelOrConnectionSaysWhy) {
  const fs::path big = sshd_->Home() / "big.bin";
  ExpectLists("at the start");
  {
    bigWrite write(conn_, big);
    if (sshd_->EndSftpChannels()) {
      EXPECT_EQ(write.Text(), "服务器的 SFTP 进程已退出");
      EXPECT_FALSE(conn_.Closed());
      ExpectLists("after the channel's end");
    } else {
      (void)write.Text();
    }
  }
  fs::remove(big);
  {
    bigWrite write(conn_, big);
    sshd_->DropConnections();
    EXPECT_EQ(write.Text(), "连接被服务器断开");
  }
  EXPECT_TRUE(conn_.Closed());
  conn_ = Dial();
  ExpectLists("on the next connection");
}

// Many operations at once on one connection, as the file page runs them (Paramiko's closed a
// channel under load).
TEST_P(KindsTest, ManyOperationsAtOnceKeepTheConnection) {
  testing::manyOperationsAtOnce(conn_, sshd_->Home(), tmp_ / "up", [&] { sshd_->ChownHome(); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindsTest,
                         ::testing::Values(tests::SshdOptions::ProFTPD, tests::SshdOptions::AsyncSSH,
                                           tests::SshdOptions::Paramiko),
                         [](const auto& info) { return std::string(tests::SshdFixture::Name(info.param)); });

}  // namespace
}  // namespace korvel::sshsess
