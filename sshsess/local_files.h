// detail: local file writing for downloads that never follows a link planted in the target
// and never leaves a partial file under the final name.
//
// `OpenDirBelow` walks from a root folder one level at a time with O_NOFOLLOW, creating
// missing levels (0755); `WriteReplacing` writes into a temporary file beside the target
// (created exclusively, 0666 before the umask) and renames it over the target only when the
// writer succeeded, removing it otherwise.
//
//   TRY_ASSIGN(auto dir, detail::OpenDirBelow("/home/me/dl", {"site", "css"}));
//   TRY(detail::WriteReplacing(dir.get(), "a.css", [&](int fd) { return copyInto(fd); }));
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvel::sshsess::detail {

// Owns a descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `root` (created with its parents, 0755, when missing; links in the root itself are
// the user's choice and followed), then each part below it without following links.
[[nodiscard]] base::Result<UniqueFd> OpenDirBelow(const std::string& root, const std::vector<std::string>& parts);

// Writes `name` in the folder `dirFd` through a temporary file renamed over it on success.
[[nodiscard]] base::Status WriteReplacing(int dirFd, const std::string& name, const std::function<base::Status(int fd)>& writer);

// Writes all bytes to a descriptor.
[[nodiscard]] base::Status WriteAll(int fd, std::span<const char> data);

// A cleaned local path as the folder above it and its last element: ("/home/me", "dl") for
// "/home/me/dl", (".", "dl") for "dl"; the root and "." give themselves and an empty name.
std::pair<std::string, std::string> SplitTarget(const std::string& path);

// Splits a "/"-separated relative path into its parts.
std::vector<std::string> SplitPath(const std::string& rel);

}  // namespace korvel::sshsess::detail
