// The program entry: one executable, three roles.
//
//   korvel                      the desktop application (service address: see serviceURL)
//   korvel --term <page URL>    the terminal window for one page of the loopback bridge
//   korvel --pick-upload        the upload chooser; prints the chosen paths as a JSON array
//   korvel --pick-save          the download's save dialog (default name on standard input)
//   korvel --pick-dir           the folder download's folder dialog
//
// Arguments of at least five bytes that begin with "-psn_" are dropped first. "--pick-upload"
// anywhere after the program path selects the chooser before any flag is parsed (exit 0 paths
// printed, 1 cancelled, 2 "无法打开选择窗口"); so do "--pick-save" and "--pick-dir" their
// dialogs. Then the flags `term` and `service` are parsed
// (one or two dashes, value after "=" or as the next argument); a bad flag prints the usage
// and exits 2, "-h"/"-help" prints it and exits 0. The desktop role takes SIGTERM, SIGHUP and
// SIGINT (a logout or shutdown, the terminal that started it closing, Ctrl+C) as a close of
// its window.
//
//   int main(int argc, char** argv) {
//     return korvel::cmd::Main({argv, argv + argc}, korvel::cmd::ProgramRoles(), std::cerr);
//   }
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvel::cmd {

// What the entry hands over to; tests put their own in place.
struct Roles {
  std::function<int()> pickUpload;                                // korvel_pick_upload's result
  std::function<void(const std::string&)> runDesktop;             // the program's never returns
  std::function<base::Status(const std::string&)> runTerm;        // returns when the window closes
  std::function<base::Status()> loadRemoteEndpoints;              // config::LoadRemoteEndpoints
  std::function<int()> pickSave;                                  // korvel_pick_save's result
  std::function<int()> pickDir;                                   // korvel_pick_dir's result
  // Before the desktop role starts anything: SIGTERM, SIGHUP and SIGINT end the desktop as a
  // close of its window does (desktop::End). Empty: the signals keep their defaults.
  std::function<void()> endOnSignals;
};

// The program's own roles.
Roles ProgramRoles();

// Runs the entry for the whole argument list (program path first); returns the exit status.
// Messages and the usage go to `err`.
int Main(std::vector<std::string> args, const Roles& roles, std::ostream& err);

namespace detail {

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread (and so in every thread it starts
// later) and waits for them on a thread of its own, which calls `onSignal` for each one.
void takeSignals(std::function<void()> onSignal);

// The arguments without those of at least five bytes beginning with "-psn_" (the program
// path stays first and unchanged).
std::vector<std::string> dropPSN(std::vector<std::string> args);

// The service address of the desktop role: the trimmed flag value, else KORVEL_SERVICE_URL
// trimmed, else whatever the endpoints document sets in config::DefaultServiceURL (a failure
// to read it is one line "remote endpoints: <error>" on `err`, and the default stays).
std::string serviceURL(std::string_view flag, const std::function<base::Status()>& loadRemoteEndpoints,
                       std::ostream& err);

}  // namespace detail
}  // namespace korvel::cmd
