// Clipboard commands. A widget asks for the clipboard's content with ReadCmd and receives it
// as a transfer::DataEvent; it replaces the content with WriteCmd.
//
//   gtx.Source.Execute(clipboard::ReadCmd{&state});
//   gtx.Source.Execute(clipboard::WriteCmd{"application/text", transfer::StringReader(text)});
#pragma once

#include <string>

#include "toolkit/io/event/tag.h"
#include "toolkit/io/transfer/transfer.h"

namespace vetra::io::clipboard {

// Asks for the clipboard content; Tag receives one DataEvent.
struct ReadCmd {
  event::Tag Tag{};
};

// Writes Data, of MIME type Type, to the clipboard. Sensitive asks clipboard managers not to
// keep it.
struct WriteCmd {
  std::string Type;
  transfer::Stream Data{};
  bool Sensitive = false;
};

}  // namespace vetra::io::clipboard
