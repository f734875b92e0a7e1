// A small command-line flag set for text flags, with the usual conventions: "-name value",
// "-name=value", the same with two dashes; parsing stops at the first argument that is not a
// flag, or after "--". "-h" and "-help" ask for the usage unless such flags are defined.
//
//   std::string term;
//   cmd::FlagSet flags("korvel");
//   flags.String("term", &term, "open the xterm window at this local page");
//   switch (flags.Parse({"-term=http://127.0.0.1:1/p"}, std::cerr)) { ... }
//
// The usage reads:
//   Usage of korvel:
//     -term string
//       	open the xterm window at this local page
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvel::cmd {

class FlagSet {
 public:
  enum class Result { Ok, Help, Error };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Defines a text flag; its value lands in *target, which keeps its value when not given.
  void String(std::string name, std::string* target, std::string help);

  // Parses the arguments after the program path. A malformed or unknown flag, or a flag
  // without its value, writes the failure and the usage to `err` and gives Error; "-h" or
  // "-help" writes the usage and gives Help.
  Result Parse(const std::vector<std::string>& args, std::ostream& err);

  // "Usage of <program>:" and one entry per flag, by name.
  void PrintUsage(std::ostream& out) const;

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  struct Flag {
    std::string name;
    std::string* target;
    std::string help;
  };
  const Flag* find(const std::string& name) const;

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace korvel::cmd
