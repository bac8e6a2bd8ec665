#pragma once
// JSON string texts, the one rule every writer follows: a quotation mark, a
// backslash and the bytes below 0x20 are escaped (\b \t \n \f \r where there
// is a short form, else \u00XX in lower-case hex); every other byte, 0x7F and
// non-ASCII ones included, is copied as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane::json {

// The length of the leading run of `text` that is copied as it is; the whole
// length when nothing needs escaping.
std::size_t plain_prefix(std::string_view text);

// Appends `text` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view text);

}  // namespace torvane::json
