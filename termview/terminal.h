// What the terminal bridge knows of the desktop: the `Terminal` a pane drives, the `Host` rows
// of a pane's host menu, the `Directory` callbacks that list hosts and open shells, the
// `CommandHook` that receives captured commands, and the `Pane` the desktop attaches.
//
// The desktop's terminals are SSH shells; the bridge only sees this interface, so tests drive
// it with terminals in memory.
//
//   class Shell : public termview::Terminal { ... };
//   bridge->SetDirectory(
//       [](uint64_t team) -> base::Result<std::vector<termview::Host>> { return hosts(team); },
//       [](uint64_t team, uint64_t host) { return termview::Opened{openShell(team, host), "web-1"}; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "termview/command.h"

namespace korvel::termview {

// One shell as the bridge uses it. Every method may be called from any thread; `Read` runs on a
// task of its own while `Write` and `Resize` run on another, and `Close` may come from a third
// (it must make a blocked `Read` return). `Close` may be called more than once.
class Terminal {
 public:
  virtual ~Terminal() = default;
  [[nodiscard]] virtual base::Status Close() = 0;
  // Reads the shell's merged output into buf; 0 means the output has ended.
  [[nodiscard]] virtual base::Result<size_t> Read(std::span<char> buf) = 0;
  // Changes the PTY size; non-positive values are ignored by the shell.
  [[nodiscard]] virtual base::Status Resize(int rows, int cols) = 0;
  // Sends typed bytes; the count written.
  [[nodiscard]] virtual base::Result<size_t> Write(std::string_view data) = 0;
};

// One row of a pane's host menu; JSON keys "id", "mark", "ip", "user" in this order.
struct Host {
  std::uint64_t ID = 0;
  std::string Mark{};
  std::string IP{};
  std::string User{};

  bool operator==(const Host&) const = default;
};

// What `Open` returns: a terminal, its title, and an error. A terminal may come with an error
// (the bridge closes it then); neither a terminal nor an error means "could not connect".
struct Opened {
  std::shared_ptr<Terminal> Term{};
  std::string Title{};
  std::optional<base::Error> Err{};
};

// The desktop's two callbacks: the hosts of a team, and a shell on one of them.
using ListFunc = std::function<base::Result<std::vector<Host>>(std::uint64_t team)>;
using OpenFunc = std::function<Opened(std::uint64_t team, std::uint64_t host)>;
struct Directory {
  ListFunc List{};
  OpenFunc Open{};
};

// Receives every captured command and echo with the pane's team and host.
using CommandHook = std::function<void(std::uint64_t team, std::uint64_t host, Command)>;

// One pane of a terminal window as the desktop attaches it; Term is usually absent (the page's
// first reconnect opens it).
struct Pane {
  std::shared_ptr<Terminal> Term{};
  std::string Title{};
  std::uint64_t Team = 0;
  std::uint64_t Host = 0;
};

}  // namespace korvel::termview
