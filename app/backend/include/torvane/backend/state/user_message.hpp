#pragma once
// The one message the page shows at a time.

#include <cstdint>
#include <string>

namespace torvane::backend {

struct UserMessage {
  std::uint64_t id = 0;  // the page shows each new id once
  std::string text;
};

}  // namespace torvane::backend
