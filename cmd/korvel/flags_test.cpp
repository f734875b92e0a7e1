#include "cmd/korvel/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using korvel::cmd::FlagSet;

TEST(FlagSet, ParsesTable) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Result result;
    std::string term, service;
    std::string firstLine;  // of what goes to err
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, FlagSet::Result::Ok, "", "", "", {}},
      {{"-term", "http://p"}, FlagSet::Result::Ok, "http://p", "", "", {}},
      {{"--term=http://p", "-service", "s"}, FlagSet::Result::Ok, "http://p", "s", "", {}},
      {{"--service", "-x"}, FlagSet::Result::Ok, "", "-x", "", {}},  // the next argument, whatever it is
      {{"-term=", "--service=a=b"}, FlagSet::Result::Ok, "", "a=b", "", {}},
      {{"-term=1", "-term=2"}, FlagSet::Result::Ok, "2", "", "", {}},
      {{"-term", "t", "rest", "-service", "s"}, FlagSet::Result::Ok, "t", "", "", {"rest", "-service", "s"}},
      {{"--", "-term", "t"}, FlagSet::Result::Ok, "", "", "", {"-term", "t"}},
      {{"-", "-term", "t"}, FlagSet::Result::Ok, "", "", "", {"-", "-term", "t"}},
      {{"-h"}, FlagSet::Result::Help, "", "", "Usage of prog:", {}},
      {{"--help"}, FlagSet::Result::Help, "", "", "Usage of prog:", {}},
      {{"-bogus"}, FlagSet::Result::Error, "", "", "flag provided but not defined: -bogus", {}},
      {{"--bogus=1"}, FlagSet::Result::Error, "", "", "flag provided but not defined: -bogus", {}},
      {{"-term"}, FlagSet::Result::Error, "", "", "flag needs an argument: -term", {}},
      {{"---term"}, FlagSet::Result::Error, "", "", "bad flag syntax: ---term", {}},
      {{"-=x"}, FlagSet::Result::Error, "", "", "bad flag syntax: -=x", {}},
  };
  for (const auto& c : cases) {
    std::string term, service;
    FlagSet flags("prog");
    flags.String("term", &term, "t help");
    flags.String("service", &service, "s help");
    std::ostringstream err;
    EXPECT_EQ(flags.Parse(c.args, err), c.result) << ::testing::PrintToString(c.args);
    EXPECT_EQ(term, c.term) << ::testing::PrintToString(c.args);
    EXPECT_EQ(service, c.service) << ::testing::PrintToString(c.args);
    std::string text = err.str();
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine) << ::testing::PrintToString(c.args);
    if (c.result == FlagSet::Result::Ok) {
      EXPECT_EQ(flags.Args(), c.rest) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(FlagSet, UsageListsFlagsByName) {
  std::string a, b;
  FlagSet flags("/usr/bin/prog");
  flags.String("zeta", &a, "last\nsecond line");
  flags.String("alpha", &b, "first");
  std::ostringstream out;
  flags.PrintUsage(out);
  EXPECT_EQ(out.str(),
            "Usage of /usr/bin/prog:\n"
            "  -alpha string\n    \tfirst\n"
            "  -zeta string\n    \tlast\n    \tsecond line\n");
}

}  // namespace
