#include "torvane/shell/navigation.hpp"

#include "torvane/shell/permissions.hpp"

namespace torvane::shell {

bool may_load(std::string_view address) { return origin_of(address) == PageOrigin::Local; }

}  // namespace torvane::shell
