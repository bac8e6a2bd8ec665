#pragma once
// Semantic versions (2.0.0): strict parsing and their order, as the
// self-update compares a release with the running launcher.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"

namespace torvane::backend {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // "1.2.3-rc.1+b5": the form it was read from.
  std::string to_string() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// `text` without its leading "v" characters ("vv1.0" gives "1.0").
std::string_view without_leading_v(std::string_view text);

// Reads exactly one version, nothing around it; the error is the reason.
Result<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: major, minor, patch numerically; a version with a pre-release
// ranks below the same one without; identifiers compare numerically when both
// are numbers, numbers rank below other identifiers, and a longer list wins
// when one is a prefix of the other. Build metadata then orders the rest the
// same way (none ranks lowest), so only equal versions compare equal.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace torvane::backend
