/*
 * Parses, prints and orders semantic versions. parse_semver drives a VersionReader once through
 * the text: three numbers, then an optional pre-release, then optional build metadata, with
 * nothing allowed to remain. compare_semver walks the same parts in the same order and stops at
 * the first difference. Numeric identifiers stay text throughout, so their length is not bound by
 * an integer type.
 */
#include "torvane/backend/update/semver.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "torvane/base/text.hpp"

namespace torvane::backend {

namespace {

bool is_identifier_byte(char c) {
  return is_ascii_digit(c) || is_ascii_letter(c) || c == '-';
}

// True for an empty text as well; identifiers() never stores an empty one.
bool is_number(std::string_view identifier) { return std::all_of(identifier.begin(), identifier.end(), is_ascii_digit); }

// A byte as an error shows it: printable ASCII quoted, anything else in hex.
std::string shown(char c) {
  // The conversion keeps bytes above 0x7F from being negative where char is signed. A space, 0x20,
  // falls below the quoted range and shows as "byte 0x20".
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

// peek() and skip() don't check bounds, so at_end() has to be tested first.
class VersionReader {
 public:
  explicit VersionReader(std::string_view text) : text_(text) {}

  Result<std::uint64_t, std::string> number(std::string_view part) {
    if (at_end()) return fail(fmt::format("unexpected end of input while parsing {}", part));
    if (!is_ascii_digit(peek())) return fail(fmt::format("unexpected character {} while parsing {}", shown(peek()), part));
    // A single "0" is fine, while "01" is refused.
    if (peek() == '0' && at_ + 1 < text_.size() && is_ascii_digit(text_[at_ + 1])) {
      return fail(fmt::format("invalid leading zero in {}", part));
    }
    std::uint64_t value = 0;
    while (!at_end() && is_ascii_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
      // 1844674407370955161, a next digit of 5 gives exactly 2^64 - 1 and passes; a 6 lowers the
      // bound to 1844674407370955160 and fails.
      if (value > (UINT64_MAX - digit) / 10) return fail(fmt::format("value of {} exceeds 2^64 - 1", part));
      value = value * 10 + digit;
      ++at_;
    }
    return value;
  }

  Result<void, std::string> dot(std::string_view after) {
    if (at_end()) return fail(fmt::format("unexpected end of input after {}", after));
    if (peek() != '.') return fail(fmt::format("unexpected character {} after {}", shown(peek()), after));
    ++at_;
    return {};
  }

  // Dot-separated identifiers up to the end or a byte of `stops`.
  Result<std::vector<std::string>, std::string> identifiers(std::string_view part, std::string_view stops,
                                                            bool numbers_strict) {
    // With empty `stops`, as for build metadata, only the end of the text stops the list.
    auto stopped = [&] { return at_end() || stops.find(peek()) != std::string_view::npos; };
    std::vector<std::string> out;
    for (;;) {
      const std::size_t start = at_;
      while (!at_end() && is_identifier_byte(peek())) ++at_;
      std::string_view identifier = text_.substr(start, at_ - start);
      if (identifier.empty()) {
        // Covers "1.0.0-" and "1.0.0-a..b", where a segment has no characters; a byte not allowed
        // in identifiers gets the other message.
        if (stopped() || peek() == '.') return fail(fmt::format("empty identifier segment in {}", part));
        return fail(fmt::format("unexpected character {} in {}", shown(peek()), part));
      }
      // Applies to all-digit identifiers only: "1.0.0-01" fails, "1.0.0-0a" passes, and "1.0.0+01"
      // passes because build metadata isn't strict.
      if (numbers_strict && identifier.size() > 1 && identifier[0] == '0' && is_number(identifier)) {
        return fail(fmt::format("invalid leading zero in {} identifier", part));
      }
      out.emplace_back(identifier);
      if (stopped()) return out;
      if (peek() != '.') return fail(fmt::format("unexpected character {} in {}", shown(peek()), part));
      ++at_;
    }
  }

  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }
  void skip() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Numbers have no leading zeros in pre-releases, but may in build metadata:
// compare by value first, then by text, so that only equal texts are equal.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Keeps the last character, so "000" becomes "0" and not an empty text.
  auto strip = [](std::string_view n) {
    while (n.size() > 1 && n.front() == '0') n.remove_prefix(1);
    return n;
  };
  std::string_view va = strip(a);
  std::string_view vb = strip(b);
  // With leading zeros gone, the longer number is the larger: "10" is above "9", which a plain
  // text comparison would get wrong.
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  if (auto by_value = va.compare(vb) <=> 0; by_value != 0) return by_value;
  // Reached when the values are equal, as with "01" and "1"; the text then puts "01" first.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const bool na = is_number(a[i]);
    const bool nb = is_number(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (na && nb) {
      order = compare_numbers(a[i], b[i]);
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  // When all shared identifiers are equal, the shorter list is lower: "alpha" comes before
  // "alpha.1". An empty list is likewise below a filled one.
  return a.size() <=> b.size();
}

}  // namespace

// The inverse of parse_semver: major 1, minor 2, patch 3 with pre {"rc", "1"} and build {"5"}
// gives "1.2.3-rc.1+5". Empty lists add no lead character.
std::string SemVer::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  auto join = [&](char lead, const std::vector<std::string>& identifiers) {
    if (identifiers.empty()) return;
    text += lead;
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      if (i > 0) text += '.';
      text += identifiers[i];
    }
  };
  join('-', pre);
  join('+', build);
  return text;
}

// Removes every leading lower-case v, so "vv1.0.0" also becomes "1.0.0"; a capital V stays and
// then fails to parse.
std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

Result<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return fail(std::string("empty string, expected a semantic version"));
  VersionReader reader(text);
  SemVer version;
  TORVANE_TRY(version.major, reader.number("major version number"));
  TORVANE_TRY_VOID(reader.dot("major version number"));
  TORVANE_TRY(version.minor, reader.number("minor version number"));
  TORVANE_TRY_VOID(reader.dot("minor version number"));
  TORVANE_TRY(version.patch, reader.number("patch version number"));
  if (!reader.at_end() && reader.peek() == '-') {
    reader.skip();
    // Stops at "+" so that the build metadata is left for the next step.
    TORVANE_TRY(version.pre, reader.identifiers("pre-release", "+", true));
  }
  if (!reader.at_end() && reader.peek() == '+') {
    reader.skip();
    TORVANE_TRY(version.build, reader.identifiers("build metadata", "", false));
  }
  if (!reader.at_end()) {
    return fail(fmt::format("unexpected character {} after patch version number", shown(reader.peek())));
  }
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version without a pre-release is above the same version with one, so 1.0.0 is newer than
  // 1.0.0-rc.1. The list comparison alone would say the opposite.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre, b.pre); order != 0) return order;
  // Build metadata breaks the remaining tie, so 1.0.0+2 counts as newer than 1.0.0+1.
  return compare_identifiers(a.build, b.build);
}

}  // namespace torvane::backend
