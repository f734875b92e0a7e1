# cmake -DIN=korvel.png -DOUT=icon_data.cpp -P embed.cmake: the icon's bytes as a C++ array.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from korvel.png by embed.cmake.\n#include <cstddef>\n#include <cstdint>\n"
  "namespace buildlinux {\nextern const uint8_t kIconBytes[] = {${bytes}};\n"
  "extern const size_t kIconSize = sizeof(kIconBytes);\n}\n")
