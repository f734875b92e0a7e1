#include "cmd/korvel/flags.h"

#include <algorithm>

namespace korvel::cmd {

void FlagSet::String(std::string name, std::string* target, std::string help) {
  flags_.push_back({std::move(name), target, std::move(help)});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void FlagSet::PrintUsage(std::ostream& out) const {
  out << "Usage of " << program_ << ":\n";
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::ranges::sort(sorted, {}, &Flag::name);
  for (const Flag* f : sorted) {
    out << "  -" << f->name << " string\n    \t";
    for (char c : f->help) {
      out << c;
      if (c == '\n') out << "    \t";
    }
    out << "\n";
  }
}

FlagSet::Result FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  auto fail = [&](const std::string& message) {
    err << message << "\n";
    PrintUsage(err);
    return Result::Error;
  };
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first argument that is not a flag
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      if (name == "h" || name == "help") {
        PrintUsage(err);
        return Result::Help;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!hasValue && i + 1 < args.size()) {
      value = args[++i];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    *f->target = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Result::Ok;
}

}  // namespace korvel::cmd
