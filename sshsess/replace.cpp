#include "sshsess/replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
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

// With keepFile: gives the temporary the old file's permission bits where the server's umask
// trimmed them, and tells whether it may stand in for the file (false: its owner or group
// differs, which a replacement would hand to the file).
base::Result<bool> takeOver(SftpClient& sftp, const std::string& temp, const FileInfo& old) {
  TRY_ASSIGN(FileInfo made, sftp.Stat(temp));
  if (made.Uid != old.Uid || made.Gid != old.Gid) return false;
  if ((made.Mode & 07777) != (old.Mode & 07777)) TRY(sftp.Chmod(temp, mode_t(old.Mode & 07777)));
  return true;
}

}  // namespace

std::string ReplaceTempFor(const std::string& path) { return tempBeside(path); }

bool IsReplaceTemp(std::string_view name) {
  return name.starts_with('.') && name.size() > kTempMark.size() + 8 &&
         name.substr(name.size() - 8 - kTempMark.size(), kTempMark.size()) == kTempMark;
}

base::Status ReplaceRemote(SftpClient& sftp, const std::string& path,
                           const std::function<base::Status(RemoteFile&)>& write, replaceHow how) {
  const auto inPlace = [&]() -> base::Status {
    // An existing file keeps its mode; a new one gets the creation's.
    TRY_ASSIGN(auto f, sftp.Open(path, O_WRONLY | O_CREAT | O_TRUNC, how.create));
    return writeClosing(std::move(f), write, how.sync);
  };
  if (!sftp.HasPosixRename()) return inPlace();
  std::optional<FileInfo> old;
  if (how.listed != nullptr) {
    old = *how.listed;
  } else if (!how.fresh) {
    if (auto st = sftp.Stat(path); st && !st->Dir) old = std::move(*st);
  }
  const mode_t mode = old ? mode_t(old->Mode & 07777) : how.create;
  const bool keep = how.keepFile && old;
  const std::string temp = tempBeside(path);
  auto opened = sftp.Open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!opened) {
    // A folder closed to the user may still hold a file the user may write.
    if (keep && sftp.LastStatus() == SSH_FX_PERMISSION_DENIED) return inPlace();
    return base::Fail(opened.error());
  }
  RemoteFile f = std::move(*opened);
  base::Status st = base::Ok();
  if (keep) {
    auto fits = takeOver(sftp, temp, *old);
    if (fits && !*fits) {
      (void)f.Close();
      (void)sftp.Unlink(temp);
      return inPlace();
    }
    if (!fits) st = base::Fail(fits.error());
  }
  if (st) {
    st = writeClosing(std::move(f), write, how.sync);
  } else {
    (void)f.Close();
  }
  if (st) st = sftp.PosixRename(temp, path);
  if (!st) (void)sftp.Unlink(temp);
  return st;
}

}  // namespace korvel::sshsess::detail
