#pragma once
// Turning a file's path below the build folder into its "/"-joined text.

#include <filesystem>
#include <optional>
#include <string>

#include "torvane/base/result.hpp"
#include "torvane/core/error.hpp"

namespace torvane::core {

// The error for a path that is not valid UTF-8: "non-UTF-8 path".
CoreFileError make_non_utf8_path_error();

// The text of the component at `it` (advancing it), none at `end`, or the
// non-UTF-8 path error. A root gives the native separator; "." and ".." give
// themselves.
Result<std::optional<std::string>, CoreFileError> next_component_text(
    std::filesystem::path::const_iterator& it, std::filesystem::path::const_iterator end);

// Every component's text joined with "/".
Result<std::string, CoreFileError> relative_path_text(const std::filesystem::path& relative);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace torvane::core
