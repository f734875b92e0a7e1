// Shell: an interactive login shell on a pseudo-terminal, as one byte stream each way.
//
// `Read` returns the merged standard output and standard error (each chunk whole), `Write`
// feeds standard input, `Resize` sends a window change, `Close` ends the shell and its
// connection, acts once and may come from any task. A Shell is a shared handle; copies name
// the same session.
//
//   auto shell = conn.Shell();
//   (void)shell->Write("ls\n");
//   char buf[4096];
//   while (auto n = shell->Read(buf)) { if (*n == 0) break; show(buf, *n); }  // 0: the end
//   (void)shell->Resize(40, 120);
//   (void)shell->Close();
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace korvel::sshsess {

class Conn;

class Shell {
 public:
  // Ends the shell on the first call: closes the session channel, ends the output stream
  // (a blocked Read returns 0) and closes the connection. Every call returns the error of
  // closing the channel.
  [[nodiscard]] base::Status Close();
  // Reads the merged output: the count read, or 0 at the end of the stream.
  [[nodiscard]] base::Result<size_t> Read(std::span<char> buf);
  // Sends a window change; nothing when rows or columns is 0 or less.
  [[nodiscard]] base::Status Resize(int rows, int cols);
  // Writes all of `data` to the shell's standard input (the count is its whole size), waiting
  // as long as the server's window stays shut while output keeps being read; fails once the
  // shell has ended.
  [[nodiscard]] base::Result<size_t> Write(std::string_view data);

  struct State;

 private:
  friend class Conn;
  explicit Shell(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace korvel::sshsess
