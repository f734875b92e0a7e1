// The permission bits of what this program creates, on servers that take the bits a request
// carries as they come: OpenSSH's internal SFTP with no umask, the Green End SFTP server,
// ProFTPD's mod_sftp, AsyncSSH and Paramiko (the last three under a umask of 022, which the
// bits asked for here pass).
#include "sshsess/sftp_client.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sshsess/conn.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using testing::writeLocal;

struct server {
  const char* name;
  std::string sftp;  // OpenSSH: the subsystem's command
  tests::SshdOptions::Server kind = tests::SshdOptions::OpenSSH;
};
void PrintTo(const server& s, std::ostream* os) { *os << s.name; }

class ModesTest : public testing::ConnTest, public ::testing::WithParamInterface<server> {
 protected:
  tests::SshdOptions ServerOptions() const override { return {.server = GetParam().kind, .sftp = GetParam().sftp}; }
  void SetUp() override {
    if (GetParam().kind == tests::SshdOptions::OpenSSH && GetParam().sftp.empty()) GTEST_SKIP() << GetParam().name << " is not installed";
    testing::ConnTest::SetUp();
  }

  // The permission bits of a remote path, as the server's disk holds them.
  mode_t modeOf(const std::string& rel) {
    struct stat st {};
    if (lstat((sshd_->Home() / rel).c_str(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
  }
  // A local file with exactly these bits.
  std::string local(const std::string& name, mode_t mode, size_t size = 5) {
    const fs::path p = tmp_ / "local" / name;
    writeLocal(p, std::string(size, 'x'));
    chmod(p.c_str(), mode);
    return p.string();
  }
  // A remote file of the user's with exactly these bits, made on the server's disk.
  void remote(const std::string& rel, mode_t mode) {
    writeLocal(sshd_->Home() / rel, "old");
    sshd_->ChownHome();
    chmod((sshd_->Home() / rel).c_str(), mode);
  }
};

// Every way of creating sends its bits: new folders 0755, new text files and files the editor
// makes 0644, uploads the local bits without write for group and others; a replaced file
// keeps the bits it had.
TEST_P(ModesTest, CreationsGetTheirModesAndReplacementsKeepTheirs) {
  ASSERT_TRUE(conn_.Mkdir("made"));
  EXPECT_EQ(modeOf("made"), 0755u);
  ASSERT_TRUE(conn_.CreateFile("new.txt"));
  EXPECT_EQ(modeOf("new.txt"), 0644u);
  ASSERT_TRUE(conn_.WriteFile("written.txt", std::string_view("w")));
  EXPECT_EQ(modeOf("written.txt"), 0644u);
  // The editor's save of a file that does not exist (yet, or any more).
  ASSERT_TRUE(conn_.ReplaceFile("saved.txt", std::string_view("s")));
  EXPECT_EQ(modeOf("saved.txt"), 0644u);

  // Files one at a time (a large one, and small ones into a folder the run did not make) and
  // a folder upload whose small files go several at a time.
  struct upload {
    const char* remote;
    mode_t local;
    size_t size;
    mode_t want;
  } uploads[] = {
      {"made/plain.txt", 0644, 5, 0644}, {"made/open.txt", 0666, 5, 0644}, {"made/run.sh", 0777, 5, 0755},
      {"made/own.txt", 0600, 5, 0600},   {"made/big.bin", 0664, 600 << 10, 0644},
      {"tree/a.txt", 0666, 5, 0644},     {"tree/sub/b.sh", 0775, 5, 0755},  {"tree/sub/c.txt", 0640, 5, 0640},
  };
  std::vector<UploadJob> jobs = {{"", "tree", true}, {"", "tree/sub", true}, {"", "tree/empty/deep", true}};
  for (const upload& u : uploads) {
    jobs.push_back({local(fs::path(u.remote).filename().string(), u.local, u.size), u.remote, false});
  }
  const UploadResult r = conn_.UploadAll(jobs, nullptr);
  ASSERT_EQ(r.Handled, int(jobs.size()));
  for (size_t i = 0; i < jobs.size(); ++i) ASSERT_TRUE(r.Errors[i]) << jobs[i].Remote << ": " << r.Errors[i].error().Message();
  for (const char* dir : {"tree", "tree/sub", "tree/empty", "tree/empty/deep"}) EXPECT_EQ(modeOf(dir), 0755u) << dir;
  for (const upload& u : uploads) EXPECT_EQ(modeOf(u.remote), u.want) << u.remote;

  // Replacements, by upload (one at a time and in the window) and by the editor's save.
  remote("made/keep.txt", 0600);
  remote("made/shared.txt", 0666);
  remote("tree/keep.txt", 0640);
  remote("edit.txt", 0600);
  const UploadResult again = conn_.UploadAll({{local("k", 0644), "made/keep.txt", false},
                                              {local("s", 0644), "made/shared.txt", false},
                                              {"", "tree", true},
                                              {local("t", 0777), "tree/keep.txt", false}},
                                             nullptr);
  for (const auto& e : again.Errors) ASSERT_TRUE(e) << e.error().Message();
  ASSERT_TRUE(conn_.ReplaceFile("edit.txt", std::string_view("new")));
  EXPECT_EQ(modeOf("made/keep.txt"), 0600u);
  EXPECT_EQ(modeOf("made/shared.txt"), 0666u);
  EXPECT_EQ(modeOf("tree/keep.txt"), 0640u);
  EXPECT_EQ(modeOf("edit.txt"), 0600u);
  EXPECT_EQ(testing::readLocal(sshd_->Home() / "edit.txt"), "new");
}

INSTANTIATE_TEST_SUITE_P(Servers, ModesTest,
                         ::testing::Values(server{"NoUmask", "internal-sftp -u 000"},
                                           server{"Gesftpserver", tests::SshdFixture::GesftpServer()},
                                           server{"ProFTPD", "", tests::SshdOptions::ProFTPD},
                                           server{"AsyncSSH", "", tests::SshdOptions::AsyncSSH},
                                           server{"Paramiko", "", tests::SshdOptions::Paramiko}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::sshsess
