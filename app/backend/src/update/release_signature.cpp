/*
 * Decides whether a downloaded installer may be accepted. The base64 signature is decoded and
 * verified against the installer's bytes, and only then is the trusted comment that verification
 * returns searched for the version it was signed for. That version must match the announced one,
 * so a valid signature of another release is refused.
 */
#include "torvane/backend/update/release_signature.hpp"

#include <fmt/format.h>

#include <optional>

#include "torvane/backend/update/semver.hpp"
#include "torvane/base/text.hpp"

namespace torvane::backend {

namespace {

constexpr std::string_view VERSION_FIELD = "version:";

std::optional<std::string_view> signed_version_field(std::string_view comment) {
  for (;;) {
    const std::size_t tab = comment.find('\t');
    // Without a tab, substr takes the whole rest, so the last field is examined before the search
    // gives up. For "a:1\tversion:1.2.0" the second pass returns "1.2.0".
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(VERSION_FIELD)) return field.substr(VERSION_FIELD.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

bool same_version(std::string_view a, std::string_view b) {
  a = without_leading_v(a);
  b = without_leading_v(b);
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  // Parsed versions compare by their parts. If either side doesn't parse, the texts must be
  // identical once leading v's are gone.
  if (va && vb) return *va == *vb;
  return a == b;
}

// Lossy decoding replaces malformed sequences, so only valid UTF-8 comes back unchanged.
bool is_utf8(std::string_view bytes) { return decode_utf8_lossy(bytes) == bytes; }

}  // namespace

Result<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view announced_version) {
  auto signed_version = signed_version_field(trusted_comment);
  if (!signed_version) {
    return fail(std::string(
        "The signature doesn't name the version it was signed for, and only releases signed for their version "
        "are accepted."));
  }
  if (!same_version(*signed_version, announced_version)) {
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The endpoint response "
        "may have been tampered with to force installing a different release.",
        *signed_version, announced_version));
  }
  return {};
}

Result<void, std::string> verify_release(const MinisignKey& key, std::span<const std::uint8_t> installer,
                                         std::string_view signature_base64, std::string_view announced_version) {
  TORVANE_TRY(const std::string signature_file, decode_base64(signature_base64));
  if (!is_utf8(signature_file)) {
    return fail(fmt::format(
        "The signature {} could not be decoded as text. It must be the contents of the release's .minisig file, "
        "as valid base64.",
        signature_base64));
  }
  TORVANE_TRY(const std::string trusted_comment, verify_minisign(key, installer, signature_file));
  return check_signed_version(trusted_comment, announced_version);
}

}  // namespace torvane::backend
