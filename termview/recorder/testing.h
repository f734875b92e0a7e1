// What the recorder's history tests check of a session's records, shared by the test over real
// shells (ssh_test.cpp) and the replay of sessions they kept (replay_test.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "termview/command.h"

namespace korvel::termview::detail::testing {

// A record's text as the shell's history is compared with it: bash keeps a line continued with
// a backslash as one line, zsh and fish keep the line break, the record has it as typed.
inline std::string historyText(std::string t) {
  for (size_t at; (at = t.find("\\\n")) != std::string::npos;) t.erase(at, 2);
  return t;
}

// The records whose output is not their own command's: "echo WORD" printed WORD, in the record
// (marker mode) or in its echo (fallback mode). Each wrong one as "TEXT: OUTPUT".
inline std::vector<std::string> foreignOutputs(const std::vector<Command>& cs, const std::vector<Echo>& es) {
  std::map<std::uint64_t, std::string> echoes;
  for (const Echo& e : es) echoes[e.Seq] = e.Text;
  std::vector<std::string> wrong;
  for (const Command& c : cs) {
    std::string word = c.Text.substr(std::min(c.Text.size(), size_t{5}));
    if (!c.Text.starts_with("echo ") || word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    // (Without a "C" of its own a pasted line's output is the last line's, run after it; a record
    // that waits for no echo claims no output.)
    if (!c.OutputSet && !c.EchoWait) continue;
    if (!c.OutputSet && word.starts_with("p") && word.find('_') != std::string::npos) continue;
    std::string out = c.OutputSet ? c.Output : echoes[c.Seq];
    if (out != word) wrong.push_back(c.Text + ": " + out);
  }
  return wrong;
}

}  // namespace korvel::termview::detail::testing
