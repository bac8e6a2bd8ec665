#pragma once
// The rule a downloaded release must pass before it is kept: its signature
// verifies the whole file against the release key, and names the version
// the update manifest announced.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "torvane/backend/update/minisign.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// The trusted comment, split at tabs, must hold a field that begins with
// "version:"; the first one decides. The text after it and the announced
// version, both without leading "v", are equal as semantic versions, or as
// texts when either is no semantic version.
Result<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view announced_version);

// `signature_base64` is the base64 of a minisign signature file. The error is
// the text the user sees after "Couldn't download Torvane {}: ".
Result<void, std::string> verify_release(const MinisignKey& key, std::span<const std::uint8_t> installer,
                                         std::string_view signature_base64, std::string_view announced_version);

}  // namespace torvane::backend
