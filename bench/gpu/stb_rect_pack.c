// The one translation unit that holds stb_rect_pack's implementation, for the comparison.
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>
