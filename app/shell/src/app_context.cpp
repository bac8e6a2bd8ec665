#include "torvane/shell/app_context.hpp"

namespace torvane::shell {

AppContext build_generated_context(const PageAssets& assets, std::span<const std::uint8_t> window_icon) {
  AppContext context;
  context.window_icon = window_icon;
  context.permissions = build_permission_table();
  context.assets = &assets;
  return context;
}

}  // namespace torvane::shell
