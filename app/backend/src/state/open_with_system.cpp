#include "torvane/backend/state/open_with_system.hpp"

#include <cctype>

namespace torvane::backend {

namespace {

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool may_open(std::string_view target) {
  if (target.starts_with('/')) return true;
  return starts_with_ascii_case_insensitive(target, "https://") ||
         starts_with_ascii_case_insensitive(target, "http://");
}

}  // namespace

Result<void, std::string> open_with_system(LauncherState& launcher, std::string_view target) {
  if (!may_open(target)) return fail(std::string("Only web addresses and folders can be opened."));
  return launcher.opener().open(target);
}

}  // namespace torvane::backend
