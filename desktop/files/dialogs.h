// The drawing pieces of the file page's properties and move dialogs that are not the App's own;
// the dialogs themselves are files/dialogs.cpp and files/move.cpp.
//
//   layoutFilePropLines(th, app.filePropLines, gtx);   // "名称" and "—" for an empty list
#pragma once

#include <string>
#include <vector>

#include "desktop/files/files.h"
#include "desktop/kit/field.h"

namespace korvel::desktop {

// The lines 10 dp apart; an empty list shows the line "名称" / "—".
layout::Dimensions layoutFilePropLines(const Theme& th, const std::vector<filePropLine>& lines, layout::Context gtx);
// The 13 sp label in a 72 dp column of one line, 12 dp, then the 13 sp value over the rest,
// wrapped to at most 3 lines.
layout::Dimensions layoutFilePropLine(const Theme& th, const std::string& label, const std::string& value,
                                      layout::Context gtx);

// A note filling the move dialog's browser box, 16 dp in at the sides: the text centred both
// ways in at most 3 lines, #666666, or #D32F2F for an error.
layout::Dimensions moveBrowserNote(const Theme& th, const std::string& text, bool err, layout::Context gtx);

}  // namespace korvel::desktop
