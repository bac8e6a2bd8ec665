#pragma once
// The rules of the user's settings: their defaults, their normalisation and
// their JSON form (an object of the six keys, or an array of their values in
// key order).

#include <string>
#include <string_view>

#include "torvane/backend/state/settings.hpp"
#include "torvane/base/result.hpp"
#include "torvane/json/error.hpp"

namespace torvane::backend {

// The catalogue server when neither the settings nor TORVANE_API name one.
inline constexpr std::string_view BUILT_IN_API_URL = "https://catalogue.torvane.example";
inline constexpr std::string_view API_URL_VARIABLE = "TORVANE_API";

inline constexpr std::uint64_t MIN_CHECK_INTERVAL_SECS = 30;
inline constexpr std::uint64_t MAX_CHECK_INTERVAL_SECS = 120;

// Computed afresh at each call: api_url is TORVANE_API verbatim (also when
// empty) when it is set and valid UTF-8, else the built-in address.
Settings default_settings();

// Interval clamped, address trimmed and stripped of every trailing "/",
// launch commands trimmed (empty ones dropped), libraries trimmed with empty
// and repeated paths dropped; hidden games kept as they are.
Settings normalize_settings(Settings settings);

// One whole document: missing keys take the defaults, unknown keys are
// skipped, a repeated key is "duplicate field `{}`", the wrong type of value
// is refused, and only white space may follow.
Result<Settings, json::Error> parse_settings(std::string_view document);

// The file's form: two-space indented, keys in declared order, no final line feed.
std::string settings_file_json(const Settings& settings);

}  // namespace torvane::backend
