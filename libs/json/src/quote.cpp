#include "torvane/json/quote.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace torvane::json {
namespace {

// For each byte: 0 when it is copied as it is, else the letter of its short
// escape, or 'u' for the six-character form.
constexpr std::array<char, 256> ESCAPES = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// True when one of the eight bytes must be escaped: a quotation mark, a
// backslash or a byte below 0x20.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
  return (below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'))) != 0;
}

}  // namespace

std::size_t plain_prefix(std::string_view text) {
  std::size_t k = 0;
  for (; k + 8 <= text.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + k, 8);
    if (needs_escape(w)) break;
  }
  while (k < text.size() && ESCAPES[static_cast<unsigned char>(text[k])] == 0) ++k;
  return k;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = plain_prefix(text);  // start of the bytes not yet copied
  if (run == text.size()) {
    out.append(text);
    out.push_back('"');
    return;
  }
  out.append(text.data(), run);
  for (std::size_t k = run; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const char escape = ESCAPES[c];
    if (escape == 0) continue;
    out.append(text.data() + run, k - run);
    run = k + 1;
    if (escape == 'u') {
      const char six[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
      out.append(six, sizeof six);
    } else {
      const char two[] = {'\\', escape};
      out.append(two, sizeof two);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace torvane::json
