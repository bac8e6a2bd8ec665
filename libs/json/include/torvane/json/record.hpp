#pragma once
// Records: a type declares its fields once, in order, and gets both JSON
// forms. Declare, in the record's own namespace,
//
//   constexpr auto json_record(json::Tag<ChunkRef>) {
//     return json::record<ChunkRef>("ChunkRef",
//         json::required("hash", &ChunkRef::hash),
//         json::defaulted("executable", &ChunkRef::executable), ...);
//   }
//
// Reading accepts an object (keys in any order, undeclared keys skipped with
// their value, a repeated key refused as soon as it is read, the first
// missing required key refused after the closing brace) or an array of the
// values in declared order. Writing gives the object with keys in declared
// order. A defaulted field left out keeps the value the default-made record
// has; an optional field (std::optional) left out, or null, is none.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "torvane/json/codec.hpp"

namespace torvane::json {

template <class T>
struct Tag {};

enum class Presence : std::uint8_t { Required, Optional, Defaulted };
// How an optional field that is none is written.
enum class WhenNone : std::uint8_t { WriteNull, LeaveOut };

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
  Presence presence;
  WhenNone when_none = WhenNone::WriteNull;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::Required};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::Defaulted};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member,
                                              WhenNone when_none = WhenNone::WriteNull) {
  return {key, member, Presence::Optional, when_none};
}

template <class R, class... F>
struct RecordFields {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class R, class... F>
constexpr RecordFields<R, F...> record(std::string_view name, F... fields) {
  static_assert(sizeof...(F) <= 64, "a record has at most 64 fields");
  return {name, {fields...}};
}

template <class T>
concept Recorded = requires { json_record(Tag<T>{}); };

template <class T>
  requires Recorded<T>
struct Codec<T> {
  static constexpr auto FIELDS = json_record(Tag<T>{});
  static constexpr std::size_t COUNT = std::tuple_size_v<decltype(FIELDS.fields)>;

  static std::string expected() { return fmt::format("struct {}", FIELDS.name); }

  static Result<void, Error> read(Reader& reader, T& out) {
    const int c = reader.peek_after_whitespace();
    if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
    if (c == '{') {
      TORVANE_TRY_VOID(reader.enter());
      TORVANE_TRY_VOID(read_object(reader, out));
      reader.leave();
      return {};
    }
    if (c == '[') {
      TORVANE_TRY_VOID(reader.enter());
      TORVANE_TRY_VOID(read_array(reader, out, std::make_index_sequence<COUNT>{}));
      reader.leave();
      return reader.end_array();
    }
    return fail(reader.invalid_type(expected()));
  }

  static void write(Writer& writer, const T& value) {
    writer.begin_object();
    std::apply([&](const auto&... field) { (write_field(writer, value, field), ...); }, FIELDS.fields);
    writer.end_object();
  }

 private:
  template <std::size_t I>
  static constexpr const auto& field() {
    return std::get<I>(FIELDS.fields);
  }

  template <class F>
  static Result<void, Error> read_member(Reader& reader, T& out, const F& f) {
    return Codec<typename F::Member>::read(reader, out.*(f.member));
  }

  static constexpr auto KEYS = [] {
    std::array<std::string_view, COUNT> k{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((k[i++] = f.key), ...); }, FIELDS.fields);
    return k;
  }();

  // Keys whose JSON text is the key itself, so the bytes can be compared.
  static constexpr auto PLAIN_KEYS = [] {
    std::array<bool, COUNT> plain{};
    for (std::size_t i = 0; i < COUNT; ++i) {
      plain[i] = true;
      for (const char c : KEYS[i]) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) plain[i] = false;
      }
    }
    return plain;
  }();

  // Calls fn(index, field) for every field in declared order.
  template <class Fn>
  static void for_each_field(Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (fn(std::integral_constant<std::size_t, I>{}, field<I>()), ...);
    }(std::make_index_sequence<COUNT>{});
  }

  // The index of the declared field named `key`, or `COUNT`.
  static std::size_t find(std::string_view key) {
    std::size_t index = COUNT;
    for_each_field([&](std::size_t i, const auto& f) {
      if (index == COUNT && f.key == key) index = i;
    });
    return index;
  }

  static Result<void, Error> read_field(Reader& reader, T& out, std::size_t index) {
    Result<void, Error> result;
    for_each_field([&](std::size_t i, const auto& f) {
      if (i == index) result = read_member(reader, out, f);
    });
    return result;
  }

  static Result<void, Error> read_object(Reader& reader, T& out) {
    std::uint64_t seen = 0;
    std::size_t next = 0;  // the field expected next, for the fast key match
    bool first = true;
    for (;;) {
      TORVANE_TRY(const bool more, reader.next_key(first));
      if (!more) break;
      std::size_t index = COUNT;
      std::string_view key;
      if (next < COUNT && PLAIN_KEYS[next] && reader.consume_plain_key(KEYS[next])) {
        index = next;
        key = KEYS[next];
      } else {
        TORVANE_TRY(key, reader.parse_string());
        index = find(key);
      }
      next = index + 1;
      if (index < COUNT) {
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) return fail(record_error(reader, '}', fmt::format("duplicate field `{}`", key)));
        seen |= bit;
        TORVANE_TRY_VOID(reader.colon());
        TORVANE_TRY_VOID(read_field(reader, out, index));
      } else {
        TORVANE_TRY_VOID(reader.colon());
        TORVANE_TRY_VOID(reader.skip_value());
      }
    }
    std::optional<std::string_view> missing;
    for_each_field([&](std::size_t i, const auto& f) {
      if (!missing && f.presence == Presence::Required && !(seen >> i & 1)) missing = f.key;
    });
    if (missing) return fail(record_error(reader, '}', fmt::format("missing field `{}`", *missing)));
    reader.eat();  // the closing brace
    return {};
  }

  template <std::size_t... I>
  static Result<void, Error> read_array(Reader& reader, T& out, std::index_sequence<I...>) {
    [[maybe_unused]] bool first = true;
    Result<void, Error> result;
    static_cast<void>(((result = read_position<I>(reader, out, first)) && ...));
    return result;
  }

  template <std::size_t I>
  static Result<void, Error> read_position(Reader& reader, T& out, bool& first) {
    TORVANE_TRY(const bool more, reader.next_element(first));
    if (more) return read_member(reader, out, field<I>());
    if (field<I>().presence != Presence::Required) return {};
    return fail(record_error(
        reader, ']', fmt::format("invalid length {}, expected struct {} with {} elements", I, FIELDS.name, COUNT)));
  }

  // A record's own errors stand where the reference reports them: past any
  // whitespace and past the closing bracket or brace when it comes next.
  static Error record_error(Reader& reader, char closing, std::string message) {
    if (reader.peek_after_whitespace() == closing) reader.eat();
    return reader.error(message);
  }

  template <class F>
  static void write_field(Writer& writer, const T& value, const F& f) {
    const auto& member = value.*(f.member);
    if constexpr (requires { member.has_value(); }) {
      if (f.when_none == WhenNone::LeaveOut && !member.has_value()) return;
    }
    writer.key(f.key);
    Codec<typename F::Member>::write(writer, member);
  }
};

}  // namespace torvane::json
