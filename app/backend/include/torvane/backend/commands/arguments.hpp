#pragma once
// Reading a page call's arguments by key, one kind of value per reader. Every
// failure is the whole answer text: "invalid args `{key}` for command
// `{command}`: {cause}", the cause being the missing key, the byte payload,
// or the value met and the type expected (without a position: the value was
// parsed long before).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/page_call.hpp"
#include "torvane/backend/state/settings.hpp"
#include "torvane/base/result.hpp"
#include "torvane/json/value.hpp"

namespace torvane::backend {

template <class T>
using ArgumentResult = Result<T, std::string>;

// Arguments that are not an object hold no key: required kinds fail, optional
// ones read as none. A byte payload fails every kind.
class CommandArguments {
 public:
  CommandArguments(std::string_view command, const PageArguments& arguments)
      : command_(command), arguments_(arguments) {}

  ArgumentResult<std::string> string(std::string_view key) const;
  ArgumentResult<bool> boolean(std::string_view key) const;
  ArgumentResult<std::optional<std::string>> optional_string(std::string_view key) const;
  ArgumentResult<std::optional<bool>> optional_boolean(std::string_view key) const;
  // Null reads as none, as for the other optional kinds.
  ArgumentResult<std::optional<json::Value>> optional_value(std::string_view key) const;
  ArgumentResult<std::vector<std::string>> string_list(std::string_view key) const;
  // Read by the settings file's rules: missing keys take the defaults.
  ArgumentResult<Settings> settings(std::string_view key) const;

 private:
  // The value under `key`; null when the key is missing (or nothing holds keys).
  ArgumentResult<const json::Value*> find(std::string_view key) const;
  ArgumentResult<const json::Value*> find_required(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view cause) const;

  std::string_view command_;
  const PageArguments& arguments_;
};

// "invalid type: {the value met}, expected {expected}".
std::string invalid_type_text(const json::Value& met, std::string_view expected);

}  // namespace torvane::backend
