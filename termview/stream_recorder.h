// The seam between a terminal WebSocket and its pane's command recorder.
//
// Every socket makes one recorder with `newStreamRecorder` and calls it from three tasks:
//   - the read loop: `Input` with the bytes of each "D" message (before they reach the shell)
//     and `SetSize` with each "S" message;
//   - the terminal reader: `Output` with each chunk read from the shell, before the Ctrl-C
//     discard filters it, so the recorder sees every byte the shell printed;
//   - the teardown: `Close` once, when the socket ends.
// After each `Input`, `Output` and `Close` the socket also calls `TakeEchoes`. The returned
// commands and echoes go to the bridge's command hook. The recorder must guard its own state
// (the three tasks call it concurrently) and must not call back into the socket.
//
//   auto rec = detail::newStreamRecorder();
//   auto commands = rec->Output(chunk);   // the chunk itself passes on unchanged
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "termview/command.h"

namespace korvel::termview::detail {

class streamRecorder {
 public:
  virtual ~streamRecorder() = default;
  // The finished commands that typed bytes completed.
  virtual std::vector<Command> Input(std::string_view typed) = 0;
  // The finished commands that a chunk of shell output completed.
  virtual std::vector<Command> Output(std::string_view chunk) = 0;
  // The echoes finished since the last call.
  virtual std::vector<Echo> TakeEchoes() = 0;
  // A new terminal size; a non-positive column count leaves the known width unchanged.
  virtual void SetSize(int rows, int cols) = 0;
  // Ends what is still open; the last commands.
  virtual std::vector<Command> Close() = 0;
};

// A fresh recorder for one socket.
std::unique_ptr<streamRecorder> newStreamRecorder();

}  // namespace korvel::termview::detail
