#include "torvane/core/platform.hpp"

#include <algorithm>

namespace torvane::core {

namespace {

std::string_view display_os(std::string_view os) {
  if (os == "windows") return "Windows";
  if (os == "linux") return "Linux";
  if (os == "macos") return "macOS";
  return os;
}

}  // namespace

bool is_known_platform(std::string_view id) {
  return std::find(KNOWN_PLATFORMS.begin(), KNOWN_PLATFORMS.end(), id) != KNOWN_PLATFORMS.end();
}

std::string platform_label(std::string_view id) {
  const auto dash = id.find('-');
  const std::string_view os = id.substr(0, dash);
  const std::string_view arch = dash == std::string_view::npos ? std::string_view{} : id.substr(dash + 1);
  const std::string name(display_os(os));
  if (name == "macOS") {
    if (arch == "x86_64") return "macOS (x86-64, Intel)";
    if (arch == "aarch64") return "macOS (ARM64, Apple silicon)";
    return name;
  }
  if (arch == "x86_64") return name + " (x86-64)";
  if (arch == "aarch64") return name + " (ARM64)";
  return name;
}

}  // namespace torvane::core
