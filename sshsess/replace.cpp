#include "sshsess/replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include <fmt/format.h>

namespace korvel::sshsess::detail {
namespace {

constexpr std::string_view kTempMark = ".korvel-";

std::string tempBeside(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cut so that the temporary's name stays within the 255 bytes a name may have.
  return fmt::format("{}.{}{}{:08x}", dir, name.substr(0, 200), kTempMark, uint32_t(rng()));
}

base::Status writeClosing(RemoteFile f, const std::function<base::Status(RemoteFile&)>& write, bool sync) {
  base::Status st = write(f);
  if (st && sync) st = f.Sync();
  base::Status closed = f.Close();
  if (!st) return st;
  return closed;
}

}  // namespace

bool IsReplaceTemp(std::string_view name) {
  return name.starts_with('.') && name.size() > kTempMark.size() + 8 &&
         name.substr(name.size() - 8 - kTempMark.size(), kTempMark.size()) == kTempMark;
}

base::Status ReplaceRemote(SftpClient& sftp, const std::string& path,
                           const std::function<base::Status(RemoteFile&)>& write, replaceHow how) {
  if (!sftp.HasPosixRename()) {
    TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    return writeClosing(std::move(f), write, how.sync);
  }
  mode_t mode = 0666;
  if (!how.fresh) {
    if (auto old = sftp.Stat(path); old && !old->Dir) mode = old->Mode & 07777;
  }
  const std::string temp = tempBeside(path);
  TRY_ASSIGN(auto f, sftp.Open(temp, O_WRONLY | O_CREAT | O_EXCL, mode));
  base::Status st = writeClosing(std::move(f), write, how.sync);
  if (st) st = sftp.PosixRename(temp, path);
  if (!st) (void)sftp.Unlink(temp);
  return st;
}

}  // namespace korvel::sshsess::detail
