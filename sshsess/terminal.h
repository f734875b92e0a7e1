// A `Shell` as the terminal bridge drives it: the bridge's `Terminal` interface over one SSH
// shell. Closing it ends the shell and its connection.
//
//   auto shell = conn->Shell();
//   if (!shell) return fail(shell.error());
//   return termview::Opened{std::make_shared<sshsess::ShellTerminal>(std::move(*shell)), title};
//
// Header-only: the bridge's interface is a header of its own, so the SSH layer needs none of
// the bridge's code.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "sshsess/shell.h"
#include "termview/terminal.h"

namespace korvel::sshsess {

class ShellTerminal : public termview::Terminal {
 public:
  explicit ShellTerminal(sshsess::Shell s) : shell_(std::move(s)) {}
  base::Status Close() override { return shell_.Close(); }
  base::Result<size_t> Read(std::span<char> buf) override { return shell_.Read(buf); }
  base::Status Resize(int rows, int cols) override { return shell_.Resize(rows, cols); }
  base::Result<size_t> Write(std::string_view data) override { return shell_.Write(data); }

 private:
  sshsess::Shell shell_;
};

}  // namespace korvel::sshsess
