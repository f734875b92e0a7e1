// Pointer cursors: `Add` sets the cursor shown over the current clip area.
//
//   pointer::CursorPointer.Add(ops);     // writes OpCursor 4
//   pointer::CursorText.String();        // "Text"
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/io/event/bits.h"
#include "toolkit/op/op.h"

namespace vetra::io::pointer {

struct Cursor : event::Value<Cursor, uint8_t> {
  using Value::Value;
  // Writes OpCursor with the cursor byte.
  void Add(op::Ops& o) const;
  // The cursor's name; a value above 25 stops the program with "unknown Type".
  std::string String() const;
};

inline constexpr Cursor CursorDefault{0}, CursorNone{1}, CursorText{2}, CursorVerticalText{3}, CursorPointer{4},
    CursorCrosshair{5}, CursorAllScroll{6}, CursorColResize{7}, CursorRowResize{8}, CursorGrab{9},
    CursorGrabbing{10}, CursorNotAllowed{11}, CursorWait{12}, CursorProgress{13}, CursorNorthWestResize{14},
    CursorNorthEastResize{15}, CursorSouthWestResize{16}, CursorSouthEastResize{17}, CursorNorthSouthResize{18},
    CursorEastWestResize{19}, CursorWestResize{20}, CursorEastResize{21}, CursorNorthResize{22},
    CursorSouthResize{23}, CursorNorthEastSouthWestResize{24}, CursorNorthWestSouthEastResize{25};

}  // namespace vetra::io::pointer
