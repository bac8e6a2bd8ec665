#pragma once
// Minisign signatures, verified with libsodium: the public key as the build
// holds it, and one signature file checked against it. The key is always a
// parameter, so tests and tools verify against keys of their own.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::backend {

namespace minisign_error {
inline constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";
inline constexpr std::string_view OTHER_KEY = "The signature was created with a different key than the one provided";
inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";
}  // namespace minisign_error

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key line of a public-key file: base64 of "Ed", the key id and the key.
Result<MinisignKey, std::string> read_minisign_key_line(std::string_view line);
// The whole public-key file (a comment line, then the key line) as base64
// text, the form the build setting holds.
Result<MinisignKey, std::string> read_minisign_public_key(std::string_view file_base64);

// Standard base64 with padding; the error names the first offending byte.
Result<std::string, std::string> decode_base64(std::string_view text);

// Checks one signature file (its four lines: untrusted comment, signature,
// trusted comment, global signature) over `file`: the key id, the signature
// over the file ("Ed") or over its BLAKE2b-512 hash ("ED"), then the global
// signature over the 64 signature bytes followed by the trusted comment.
// Gives the trusted comment's text, which only then can be relied on.
Result<std::string, std::string> verify_minisign(const MinisignKey& key, std::span<const std::uint8_t> file,
                                                 std::string_view signature_file);

}  // namespace torvane::backend
