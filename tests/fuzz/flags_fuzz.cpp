// The program's command line: the arguments, split at NUL bytes, parsed with the program's own
// flags.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/korvel/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(std::move(cur));
  std::string term, service;
  korvel::cmd::FlagSet flags("korvel");
  flags.String("term", &term, "open the xterm window at this local page");
  flags.String("service", &service, "Trelmar URL");
  std::ostringstream err;
  auto r = flags.Parse(args, err);
  if (r == korvel::cmd::FlagSet::Result::Ok && flags.Args().size() > args.size()) __builtin_trap();
  return 0;
}
