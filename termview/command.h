// The records that leave the command recorder: `Command` and `Echo`.
//
// They are the whole interface between a terminal pane and the command audit. The bridge hands
// every `Command`, and every `Echo` turned into a `Command`, to the desktop's command hook
// together with the pane's team and host; the desktop posts commands to the service and attaches
// output to them later.
//
// Three kinds of record reach the hook:
//   - a fallback command (Enter typed without shell markers): Text, At, Seq, EchoWait = true;
//   - a marker command (the shell reported its end): Text, At, Seq, Output, OutputSet = true;
//   - an echo (the late output of a fallback command): Echo = true, Seq, Output; all else zero.
//
//   termview::Command c{.Text = "ls -l", .At = std::chrono::system_clock::now(), .Seq = 7,
//                       .EchoWait = true};
//   termview::Echo e{.Seq = 7, .Text = "total 0"};   // pairs with c through Seq
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvel::termview {

// One finished command, or one echo handed on as a command.
struct Command {
  // The command as run; several lines are joined by "\n" (a marker command never ends in "\n").
  std::string Text{};
  // When the command started.
  std::chrono::system_clock::time_point At{};
  // The command's sequence number, unique within the process; an echo carries its command's.
  std::uint64_t Seq = 0;
  // Captured output, at most 500 code points.
  std::string Output{};
  // Output is the command's final output (it may be empty).
  bool OutputSet = false;
  // This record carries only the late output of an earlier command.
  bool Echo = false;
  // The output of this command will follow as an echo with the same Seq.
  bool EchoWait = false;

  bool operator==(const Command&) const = default;
};

// The late output of a fallback-mode command: its command's Seq and at most 500 code points of
// text, possibly empty (then the command printed nothing).
struct Echo {
  std::uint64_t Seq = 0;
  std::string Text{};

  bool operator==(const Echo&) const = default;
};

}  // namespace korvel::termview
