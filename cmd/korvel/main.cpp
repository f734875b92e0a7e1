#include <iostream>

#include "cmd/korvel/entry.h"

int main(int argc, char** argv) {
  return korvel::cmd::Main({argv, argv + argc}, korvel::cmd::ProgramRoles(), std::cerr);
}
