#pragma once
// Trimming by the Unicode White_Space property, for addresses the server sends.

#include <string_view>

namespace torvane::client {

// `text` without the White_Space code points at either end. Bytes that are
// not valid UTF-8 are never white space, so they stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace torvane::client
