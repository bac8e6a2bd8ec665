#include "torvane/base/panic.hpp"

namespace torvane {

void panic(std::string_view text) { throw Panic(std::string(text)); }

}  // namespace torvane
