#include "sshsess/known_hosts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "sshsess/session.h"

namespace korvel::sshsess::detail {
namespace {

// Check-then-record must not interleave between two dials to a new host: one in-process lock,
// and a file lock against other processes of the program.
std::mutex knownHostsMu;

class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// "SHA256:…" of the connected server's key, with the key's type.
std::string serverKeyText(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return "?";
  std::string out = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "?";
  unsigned char* hash = nullptr;
  size_t hlen = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
    if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen)) {
      out += " ";
      out += fp;
      ssh_string_free_char(fp);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return out;
}

// The 1-based line numbers of the file that name `address`.
std::vector<int> linesFor(const std::string& path, const std::string& address) {
  std::vector<int> out;
  std::ifstream in(path);
  std::string line;
  for (int no = 1; std::getline(in, line); ++no) {
    const std::string hosts = line.substr(0, line.find_first_of(" \t"));
    size_t start = 0;
    while (start <= hosts.size()) {
      size_t end = hosts.find(',', start);
      if (end == std::string::npos) end = hosts.size();
      if (hosts.compare(start, end - start, address) == 0) {
        out.push_back(no);
        break;
      }
      start = end + 1;
    }
  }
  return out;
}

}  // namespace

std::string KnownHostsPath() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    base = std::string(h) + "/.config";
  } else {
    base = "/tmp";
  }
  return base + "/korvel/known_hosts";
}

// The pinned keys are only as trustworthy as the folder and file that hold them: both must
// belong to this user and be writable by nobody else (the folder may lie under a shared one,
// such as /tmp when there is no home).
base::Result<std::string> PrepareKnownHosts() {
  const std::string path = KnownHostsPath();
  const std::string dir = path.substr(0, path.rfind('/'));
  // Every created level is private; the checks below see whether the last one is ours.
  TRY(base::MakeDirs(dir, {.mode = 0700}));
  const uid_t me = geteuid();
  struct stat ds {};
  if (lstat(dir.c_str(), &ds) != 0) return base::Fail(fmt::format("无法检查 {}: {}", dir, std::strerror(errno)));
  if (!S_ISDIR(ds.st_mode) || ds.st_uid != me || (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::Fail(fmt::format("{} 不是当前用户独有的文件夹（须归当前用户所有，且组和其他用户不可写），不能在其中记录主机密钥", dir));
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return base::Fail(fmt::format("无法打开 {}: {}", path, std::strerror(errno)));
  struct stat fs {};
  const bool ok = fstat(fd, &fs) == 0 && S_ISREG(fs.st_mode) && fs.st_uid == me && (fs.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  // Others may not read it either: it lists the servers this user reaches.
  const bool tightened = ok && fchmod(fd, 0600) == 0;
  const int err = errno;
  close(fd);
  if (!ok) {
    return base::Fail(fmt::format("{} 不是当前用户独有的文件（须归当前用户所有，且组和其他用户不可写），不能用它核对主机密钥", path));
  }
  if (!tightened) return base::Fail(fmt::format("无法把 {} 设为仅本人可读写: {}", path, std::strerror(err)));
  return path;
}

base::Status CheckHostKey(ssh_session s, const std::string& path, const std::string& address) {
  std::lock_guard g(knownHostsMu);
  FileLock lock(path);
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return base::Ok();
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      if (ssh_session_update_known_hosts(s) != SSH_OK) return base::Fail(LastError(s, "无法记录主机密钥"));
      return base::Ok();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
      std::string where = path;
      const auto lines = linesFor(path, address);
      if (!lines.empty()) {
        where += "（第 ";
        for (size_t i = 0; i < lines.size(); ++i) where += fmt::format("{}{}", i ? "、" : "", lines[i]);
        where += " 行）";
      }
      return base::Fail(fmt::format(
          "{} 的主机密钥已改变，服务器现在出示 {}，与 {}记录的密钥不同；确认服务器确实换了密钥后，删除该记录再连接",
          address, serverKeyText(s), where));
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return base::Fail(LastError(s, "无法检查主机密钥"));
  }
}

}  // namespace korvel::sshsess::detail
