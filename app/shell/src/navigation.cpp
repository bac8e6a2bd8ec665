#include "torvane/shell/navigation.hpp"

namespace torvane::shell {

PageOrigin origin_of(std::string_view address) {
  return address.starts_with(PAGE_ORIGIN) ? PageOrigin::Local : PageOrigin::Remote;
}

bool may_load(std::string_view address) { return origin_of(address) == PageOrigin::Local; }

}  // namespace torvane::shell
