// The name rule and the move texts of the file page's entry operations: pure functions, called
// by the dialogs, the context menu and the drag and drop as well as by the operations of `App`
// (files/ops.cpp).
//
//   validEntryName("  logs  ")                 -> ok (the checked form is "logs")
//   validEntryName("a:b")                      -> "名称无效"
//   textFileName("notes")                      == "notes.txt"
//   moveDestError("/", {{"a", true}}, "/a/b")  -> "不能把「a」移动到它自身或它的子目录"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/files/files.h"

namespace korvel::desktop {

// A name for a new or renamed entry, checked trimmed: "名称不能为空" for a blank one, "名称无效"
// for ".", ".." and names holding "/", "\", ":" or NUL, "名称过长" for one over 255 bytes.
[[nodiscard]] base::Status validEntryName(std::string_view name);
// Whether a name taken from a listing or a selection can be joined onto a folder and still name
// an entry of that folder: not empty, ".", ".." and without "/" or NUL. Unlike validEntryName it
// does not trim: the name is the entry's own.
bool joinableName(std::string_view name);
// A name as the rename field holds it: the field keeps UTF-8, so each byte of the name that is
// not part of valid UTF-8 (always 0x80 or more) becomes the private-use character U+F700 plus the
// byte, which renameBytes turns back into that byte. Valid names are unchanged.
std::string nameFieldText(std::string_view name);
// The bytes of a name edited from nameFieldText(old): for an old name that is not valid UTF-8 the
// placeholders go back to their bytes, so what the user did not edit keeps its bytes; a valid old
// name leaves the text as it is. Fails ("名称中有无法编辑的字节") for an old name that holds both
// bad bytes and a character of the placeholder range, which cannot be told apart.
[[nodiscard]] base::Result<std::string> renameBytes(std::string_view edited, std::string_view old);
// The trimmed name with ".txt" appended unless it already ends so in any letter case; a blank
// name gives "".
std::string textFileName(std::string_view name);

// The entries to move for the selected names, in their order: each name once, blanks skipped, a
// listed name with its folder flag, an unlisted one as a file. Names are looked up as given.
std::vector<fileItem> pickedMoveItems(const std::vector<fileItem>& entries, const std::vector<std::string>& names);
// The move dialog's title line.
std::string movePrompt(const std::vector<fileItem>& items);
// The move dialog's hint for the typed destination: the reason it is refused with false, else
// "移动到 " and the clean destination with true.
std::pair<std::string, bool> moveHint(std::string_view src, const std::vector<fileItem>& items, std::string_view dest);
// Why the items of folder src cannot move to dest (both cleaned first), or nothing.
[[nodiscard]] base::Status moveDestError(std::string_view src, const std::vector<fileItem>& items,
                                         std::string_view dest);

}  // namespace korvel::desktop
