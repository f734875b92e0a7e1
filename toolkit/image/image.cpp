#include "toolkit/image/image.h"

#include <fmt/format.h>

namespace vetra::image {

std::string Point::String() const { return fmt::format("({},{})", X, Y); }

std::string Rectangle::String() const { return Min.String() + "-" + Max.String(); }

}  // namespace vetra::image
