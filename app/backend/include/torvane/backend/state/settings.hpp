#pragma once
// The user's settings as the launcher state holds them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/text.hpp"

namespace torvane::backend {

// Field order is also the key order of every JSON form.
struct Settings {
  std::string api_url;                 // no trailing "/" once normalised
  std::vector<std::string> libraries;  // the first one is the default library
  std::uint64_t check_interval_secs = 0;
  bool auto_download = false;
  std::map<std::string, std::string, std::less<>> launch_commands;  // by slug, byte order
  std::set<std::string, std::less<>> hidden;                        // slugs, byte order

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The folder inside the application data folder that becomes the library
// when the settings name none.
inline constexpr std::string_view DEFAULT_LIBRARY_NAME = "library";

// That folder, as the settings list it.
inline std::string builtin_library(const std::filesystem::path& app_data_folder) {
  return decode_utf8_lossy((app_data_folder / DEFAULT_LIBRARY_NAME).native());
}

}  // namespace torvane::backend
