#pragma once
// The user's settings as the launcher state holds them.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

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

}  // namespace torvane::backend
