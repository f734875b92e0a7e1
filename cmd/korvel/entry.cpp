#include "cmd/korvel/entry.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/strings.h"
#include "cmd/korvel/flags.h"
#include "config/endpoints.h"
#include "desktop/run.h"
#include "pickupload/pick_upload.h"
#include "termview/window/window.h"

namespace korvel::cmd {
namespace detail {

void takeSignals(std::function<void()> onSignal) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Lives as long as the process; a signal is taken here as an ordinary event, so whatever
  // ends the program runs as ordinary code, not in a handler.
  std::thread([set, onSignal = std::move(onSignal)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      onSignal();
    }
  }).detach();
}

std::vector<std::string> dropPSN(std::vector<std::string> args) {
  if (args.empty()) return args;
  auto psn = [](const std::string& a) { return a.size() >= 5 && a.starts_with("-psn_"); };
  args.erase(std::remove_if(args.begin() + 1, args.end(), psn), args.end());
  return args;
}

std::string serviceURL(std::string_view flag, const std::function<base::Status()>& loadRemoteEndpoints,
                       std::ostream& err) {
  if (auto v = base::TrimSpace(flag); !v.empty()) return std::string(v);
  if (const char* env = std::getenv("KORVEL_SERVICE_URL")) {
    if (auto v = base::TrimSpace(env); !v.empty()) return std::string(v);
  }
  if (auto st = loadRemoteEndpoints(); !st) err << "remote endpoints: " << st.error().Message() << "\n" << std::flush;
  return config::DefaultServiceURL;
}

}  // namespace detail

Roles ProgramRoles() {
  return {
      .pickUpload = [] { return korvel_pick_upload(); },
      .runDesktop = [](const std::string& url) { desktop::Run(url); },
      .runTerm = [](const std::string& url) { return termview::RunWindow(url); },
      .loadRemoteEndpoints = [] { return config::LoadRemoteEndpoints(); },
      .pickSave = [] { return korvel_pick_save(); },
      .pickDir = [] { return korvel_pick_dir(); },
      .endOnSignals = [] { detail::takeSignals([] { desktop::End(); }); },
  };
}

int Main(std::vector<std::string> args, const Roles& roles, std::ostream& err) {
  args = detail::dropPSN(std::move(args));
  if (args.empty()) args.emplace_back("korvel");

  const auto has = [&](std::string_view role) { return std::find(args.begin() + 1, args.end(), role) != args.end(); };
  const std::function<int()>* pick = has("--pick-upload") ? &roles.pickUpload
                                     : has("--pick-save")  ? &roles.pickSave
                                     : has("--pick-dir")   ? &roles.pickDir
                                                           : nullptr;
  if (pick) {
    switch ((*pick)()) {
      case 0: return 0;
      case 1: return 1;
      default:
        err << "无法打开选择窗口\n" << std::flush;
        return 2;
    }
  }

  std::string term, service;
  FlagSet flags(args[0]);
  flags.String("term", &term, "open the xterm window at this local page");
  flags.String("service", &service, "Trelmar URL; overrides " + config::EndpointsURL());
  switch (flags.Parse({args.begin() + 1, args.end()}, err)) {
    case FlagSet::Result::Ok: break;
    case FlagSet::Result::Help: return 0;
    case FlagSet::Result::Error: return 2;
  }

  if (term.empty()) {
    if (roles.endOnSignals) roles.endOnSignals();
    roles.runDesktop(detail::serviceURL(service, roles.loadRemoteEndpoints, err));
    return 0;  // only a stand-in desktop returns
  }
  if (auto st = roles.runTerm(term); !st) {
    err << st.error().Message() << "\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace korvel::cmd
