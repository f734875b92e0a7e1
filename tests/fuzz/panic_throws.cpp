// base::panic for fuzz targets whose inputs may be refused by a stop: it throws fuzz::Panic
// instead of aborting. Linked ahead of korvel_base, so the library's own definition is not used.
#include "base/panic.h"

#include "tests/fuzz/fuzz.h"

namespace base {

void panic(std::string_view message) { throw fuzz::Panic(std::string(message)); }

}  // namespace base
