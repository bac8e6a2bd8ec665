#include "torvane/backend/state/open_with_system.hpp"

#include "torvane/client/remote/url.hpp"

namespace torvane::backend {

namespace {

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_web_address(std::string_view text) {
  return starts_with_ascii_case_insensitive(text, "http://") || starts_with_ascii_case_insensitive(text, "https://");
}

Result<void, std::string> open_web_address(LauncherState& launcher, std::string_view address) {
  if (!is_web_address(address)) return fail(std::string(ONLY_WEB_ADDRESSES));
  return launcher.opener().open(address);
}

std::string folder_uri(const std::filesystem::path& folder) {
  return "file://" + client::percent_encode_path(folder.string());
}

Result<void, std::string> open_folder(LauncherState& launcher, const std::filesystem::path& folder) {
  return launcher.opener().open(folder_uri(folder));
}

}  // namespace torvane::backend
