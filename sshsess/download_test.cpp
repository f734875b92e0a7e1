#include "sshsess/transfer.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "sshsess/ciphers.h"
#include "sshsess/sftp_client.h"
#include "sshsess/testing.h"

namespace korvel::sshsess {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::randomBytes;
using testing::readLocal;
using testing::writeLocal;

// The names of a comma-separated cipher list.
std::set<std::string> names(const std::string& list) {
  std::set<std::string> out;
  std::stringstream s(list);
  for (std::string n; std::getline(s, n, ',');) out.insert(n);
  return out;
}

// AES-GCM goes first only where the processor has AES instructions; the same ciphers are
// offered either way, so no server that took the earlier list is refused.
TEST(Ciphers, AesGcmFirstOnlyWithHardwareAndTheSameSetEitherWay) {
  EXPECT_TRUE(std::string(detail::CiphersFor(true)).starts_with("aes128-gcm@openssh.com,"));
  EXPECT_TRUE(std::string(detail::CiphersFor(false)).starts_with("chacha20-poly1305@openssh.com,"));
  EXPECT_EQ(names(detail::CiphersFor(true)), names(detail::CiphersFor(false)));
  EXPECT_STREQ(detail::PreferredCiphers(), detail::CiphersFor(detail::HasAesHardware()));
}

// The file names in a local folder that begin with a dot: what a download leaves of its
// temporaries.
std::vector<std::string> hidden(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  }
  return out;
}

// The sizes of the downloaded files: none, one byte, about one request of a server that
// states no read length, one request of the stated length, the window of requests in flight
// (and the queue of chunks waiting for the local write, which holds as many), and seeded random
// sizes up to two windows.
std::vector<size_t> downloadSizes() {
  const detail::TransferTuning& t = detail::Tuning();
  const size_t unstated = t.readChunkUnstated, chunk = t.readChunk, window = chunk * t.readDepth;
  std::vector<size_t> sizes{0,     1,         unstated - 1, unstated,   unstated + 1, chunk - 1,
                            chunk, chunk + 1, 2 * chunk,    window - 1, window,       window + 1};
  std::mt19937_64 rng(105);
  for (int i = 0; i < 8; i++) sizes.push_back(size_t(rng() % (2 * window)));
  return sizes;
}

// A server that offers every cipher (the preferred one is taken), or only the one the
// parameter names: the earlier default, ChaCha20-Poly1305, or AES-GCM. sshd logs at DEBUG1,
// which names the cipher each direction took.
class DownloadCipherTest : public testing::SshdTest, public ::testing::WithParamInterface<const char*> {
 protected:
  tests::SshdOptions ServerOptions() const override {
    tests::SshdOptions o;
    o.extraConfig = "LogLevel DEBUG1\n";
    if (*GetParam() != '\0') o.extraConfig += fmt::format("Ciphers {}\n", GetParam());
    return o;
  }
};

// Every file of seeded sizes comes byte for byte, alone and as one folder, whatever the cipher.
TEST_P(DownloadCipherTest, EverySizeComesWhole) {
  const auto sizes = downloadSizes();
  for (size_t i = 0; i < sizes.size(); i++) writeLocal(sshd_->Home() / fmt::format("sizes/f{:02}", i), randomBytes(sizes[i], i));
  sshd_->ChownHome();
  Conn conn = Dial();
  for (size_t i = 0; i < sizes.size(); i++) {
    const fs::path local = tmp_ / fmt::format("one{:02}", i);
    ASSERT_TRUE(conn.Download(fmt::format("sizes/f{:02}", i), local.string())) << sizes[i];
    EXPECT_EQ(readLocal(local), randomBytes(sizes[i], i)) << sizes[i];
  }
  const DownloadResult r = conn.DownloadDir("sizes", (tmp_ / "all").string(), nullptr);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Handled, int(sizes.size()) + 1);
  for (const base::Status& st : r.Errors) EXPECT_TRUE(st) << st.error().Message();
  for (size_t i = 0; i < sizes.size(); i++) {
    EXPECT_EQ(readLocal(tmp_ / fmt::format("all/f{:02}", i)), randomBytes(sizes[i], i)) << sizes[i];
  }
  EXPECT_TRUE(hidden(tmp_).empty());
  EXPECT_TRUE(hidden(tmp_ / "all").empty());
  (void)conn.Close();

  std::string want = *GetParam() != '\0' ? GetParam() : detail::PreferredCiphers();
  want = want.substr(0, want.find(','));
  EXPECT_NE(readLocal(sshd_->Log()).find("server->client cipher: " + want + " "), std::string::npos) << want;
}

INSTANTIATE_TEST_SUITE_P(Servers, DownloadCipherTest,
                         ::testing::Values("", "chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           const std::string n = p.param;
                           return n.empty() ? std::string("Any") : n.starts_with("chacha") ? std::string("ChaCha") : std::string("AesGcm");
                         });

class DownloadFaultTest : public testing::ConnTest {
 protected:
  // Kills the server's SFTP processes of the connection; how many there were.
  size_t killSftp() {
    const auto procs = testing::connectionProcs(sshd_->User(), true);
    for (pid_t p : procs) kill(p, SIGKILL);
    return procs.size();
  }
};

// The server's SFTP process killed while a file comes: the download fails with the reason, the
// file that stood under the name keeps its bytes, no temporary is left, and the connection
// serves the next download on a new channel.
TEST_F(DownloadFaultTest, SftpProcessKilledMidDownload) {
  writeLocal(sshd_->Home() / "big.bin", randomBytes(64 << 20, 1));
  writeLocal(sshd_->Home() / "small.txt", "small");
  sshd_->ChownHome();
  const fs::path local = tmp_ / "big.bin";
  writeLocal(local, "old");

  std::atomic<bool> ended{false};
  size_t killed = 0;
  std::jthread killer([&] {
    // Once the temporary holds bytes the copy is under way.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!ended && std::chrono::steady_clock::now() < until) {
      for (const auto& name : hidden(tmp_)) {
        std::error_code ec;
        if (fs::file_size(tmp_ / name, ec) > 0 && !ec) {
          killed = killSftp();
          return;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const base::Status st = conn_.Download("big.bin", local.string());
  ended = true;
  killer.join();
  ASSERT_GT(killed, 0u) << "the download ended before its SFTP process was killed";
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "服务器的 SFTP 进程已退出");
  EXPECT_EQ(readLocal(local), "old");
  EXPECT_TRUE(hidden(tmp_).empty());
  ASSERT_TRUE(conn_.Download("small.txt", (tmp_ / "small.txt").string()));
  EXPECT_EQ(readLocal(tmp_ / "small.txt"), "small");
}

// The same in a folder download, killed from its progress: that item fails with the reason and
// leaves no file, and the next item comes whole over a new channel.
TEST_F(DownloadFaultTest, SftpProcessKilledMidFolderDownload) {
  const std::string a = randomBytes(32 << 20, 2), b = randomBytes(300 << 10, 3);
  writeLocal(sshd_->Home() / "s/a.bin", a);
  writeLocal(sshd_->Home() / "s/b.bin", b);
  sshd_->ChownHome();
  const fs::path dst = tmp_ / "d";
  size_t killed = 0;
  const DownloadResult r = conn_.DownloadDir("s", dst.string(), [&](int i, int, const std::string&, int64_t done, int64_t) {
    if (i == 1 && done > 0 && killed == 0) killed = killSftp();
    return true;
  });
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  ASSERT_GT(killed, 0u);
  EXPECT_EQ(r.Handled, 3);
  ASSERT_FALSE(r.Errors[1]);
  EXPECT_EQ(r.Errors[1].error().Message(), "服务器的 SFTP 进程已退出");
  EXPECT_FALSE(fs::exists(dst / "a.bin"));
  ASSERT_TRUE(r.Errors[2]) << r.Errors[2].error().Message();
  EXPECT_EQ(readLocal(dst / "b.bin"), b);
  EXPECT_TRUE(hidden(dst).empty());
}

}  // namespace
}  // namespace korvel::sshsess
