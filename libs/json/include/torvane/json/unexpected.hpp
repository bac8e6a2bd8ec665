#pragma once
// How "invalid type" and "invalid value" errors name the value met:
// "integer `5`", "floating point `1.5`", "string \"x\"" and so on.

#include <string>
#include <string_view>

#include "torvane/json/reader.hpp"

namespace torvane::json {

std::string describe_number(const Number& number);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

}  // namespace torvane::json
