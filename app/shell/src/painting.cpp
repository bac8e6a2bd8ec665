#include "torvane/shell/painting.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>

namespace torvane::shell {

namespace {

constexpr std::string_view RENDER_NODE_PREFIX = "renderD";
constexpr const char* CPU_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool is_render_node(const std::string& name) {
  if (!name.starts_with(RENDER_NODE_PREFIX) || name.size() == RENDER_NODE_PREFIX.size()) return false;
  return std::all_of(name.begin() + RENDER_NODE_PREFIX.size(), name.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator at(dri, error), end; !error && at != end; at.increment(error)) {
    if (is_render_node(at->path().filename().string())) return true;
  }
  return false;
}

void choose_painting() {
  // WebKit's setting that turns hardware acceleration off paints on the
  // processor as well, but then its automation never answers a screenshot;
  // this keeps the compositing and paints the layers on the processor.
  if (!has_render_node()) g_setenv(CPU_PAINTING, "1", FALSE);
}

}  // namespace torvane::shell
