// Registering an input handler: `Op` declares that the handler named by a tag takes input in
// the current clip area (and may take the key focus).
//
//   clip::Stack c = clip::Rect(image::Rect(0, 0, 100, 40)).Push(ops);
//   event::Op(ops, &state);      // a null tag stops the program with "Tag must be non-nil"
//   c.Pop();
#pragma once

#include "toolkit/io/event/tag.h"
#include "toolkit/op/op.h"

namespace vetra::io::event {

// Writes OpInput with the tag (accepted inside an open path).
void Op(op::Ops& o, Tag t);

}  // namespace vetra::io::event
