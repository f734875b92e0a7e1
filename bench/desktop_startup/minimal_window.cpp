// The least a toolkit program does before its window shows: open a 1200 x 782 dp window and
// submit one empty frame (the renderer's clear), then wait for the window to be closed. The
// floor that desktop_startup compares the desktop role's start-up with.
#include "bench/desktop_startup/floor_window.h"

int main() {
  return korvel::bench::runFloorWindow([](const vetra::layout::Context&) {});
}
