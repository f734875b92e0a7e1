// The terminal window process for the tests: what the program entry does with --term URL.
#include <cstdio>
#include <string>

#include "termview/window/window.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: korvel_termview_window_run URL|-\n", stderr);
    return 2;
  }
  if (auto st = korvel::termview::RunWindow(argv[1]); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}
