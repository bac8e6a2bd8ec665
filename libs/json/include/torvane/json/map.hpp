#pragma once
// Maps keyed by text: a JSON object read member by member in document order
// into a map sorted by the key's bytes, a repeated key replacing the earlier
// value ("a map" in type errors). Written in the map's order.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "torvane/json/codec.hpp"

namespace torvane::json {

template <class T, class Compare>
struct Codec<std::map<std::string, T, Compare>> {
  using Map = std::map<std::string, T, Compare>;

  static std::string expected() { return "a map"; }

  static Result<void, Error> read(Reader& reader, Map& out) {
    const int c = reader.peek_after_whitespace();
    if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
    if (c != '{') return fail(reader.invalid_type("a map"));
    TORVANE_TRY_VOID(reader.enter());
    out.clear();
    bool first = true;
    for (;;) {
      TORVANE_TRY(const bool more, reader.next_key(first));
      if (!more) break;
      TORVANE_TRY(const std::string_view key_view, reader.parse_string());
      std::string key(key_view);  // the view does not outlive the next string
      TORVANE_TRY_VOID(reader.colon());
      T value{};
      TORVANE_TRY_VOID(Codec<T>::read(reader, value));
      out.insert_or_assign(std::move(key), std::move(value));
    }
    reader.leave();
    return reader.end_object();
  }

  static void write(Writer& writer, const Map& map) {
    writer.begin_object();
    for (const auto& [key, value] : map) {
      writer.key(key);
      Codec<T>::write(writer, value);
    }
    writer.end_object();
  }
};

}  // namespace torvane::json
