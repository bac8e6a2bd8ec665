// A page call's arguments: the JSON text the page sends, read as the engine's
// commands read it, every kind of value under each key the commands use.
// Nothing crashes, and each read gives a value or the answer text naming the
// key and the command. Text that is no JSON arrives as bytes, which every
// reader refuses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/commands/arguments.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/json/codec.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;

void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view COMMAND = "install_game";
constexpr std::string_view KEYS[] = {"slug", "settings", "platforms", "body", "hidden", "launch", ""};

template <class T>
bool read_or_refused(const ArgumentResult<T>& read, std::string_view key) {
  if (read) return true;
  const std::string& text = read.error();
  require(text.starts_with("invalid args `" + std::string(key) + "` for command `" + std::string(COMMAND) + "`: "));
  return false;
}

void read_every_kind(const PageArguments& page_arguments, bool refuses_all) {
  const CommandArguments arguments(COMMAND, page_arguments);
  for (const std::string_view key : KEYS) {
    bool any = false;
    any |= read_or_refused(arguments.string(key), key);
    any |= read_or_refused(arguments.boolean(key), key);
    any |= read_or_refused(arguments.optional_string(key), key);
    any |= read_or_refused(arguments.optional_boolean(key), key);
    any |= read_or_refused(arguments.optional_value(key), key);
    any |= read_or_refused(arguments.string_list(key), key);
    any |= read_or_refused(arguments.settings(key), key);
    if (refuses_all) require(!any);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  auto value = json::parse<json::Value>(as_text(bytes));
  if (value) {
    read_every_kind(PageArguments(std::move(value).value()), false);
  } else {
    read_every_kind(PageArguments(std::vector<std::byte>(bytes.begin(), bytes.end())), true);
  }
  return 0;
}
