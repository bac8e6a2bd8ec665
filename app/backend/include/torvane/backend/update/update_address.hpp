#pragma once
// Where the launcher looks for its updates: the environment's address or the
// built-in one, how an address is judged before any request, and the
// placeholders the update host may ask to have filled in.

#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view UPDATE_URL_VARIABLE = "TORVANE_LAUNCHER_UPDATE_URL";
inline constexpr std::string_view BUILT_IN_UPDATE_URL = "https://releases.torvane.example/launcher/latest.json";

// The address for a value of the variable (null when it is unset): the value
// exactly as set; none when it is empty or only white space (self-update is
// off); the built-in address when it is unset or not UTF-8.
std::optional<std::string> update_url_from(const char* value);
// The same for this process's environment, read at each call.
std::optional<std::string> launcher_update_url();

// The scheme (lower case) of an address of any scheme, or why it is no
// absolute address ("relative URL without a base", "empty host", ...).
Result<std::string, std::string> address_scheme(std::string_view address);

// The address with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}", plain or percent-encoded, filled in.
std::string fill_placeholders(std::string_view address, std::string_view current_version);

}  // namespace torvane::backend
