#pragma once
// The two encodings the remote client checks server data with: the SHA-256
// digest of a manifest file, and the strict base64url of a grant's payload.

#include <optional>
#include <string>
#include <string_view>

namespace torvane::client {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Unpadded base64url (A-Z, a-z, 0-9, "-", "_"). Any other byte ("=", "+",
// "/", white space), a final group of a single character, or non-zero unused
// bits in the last character gives none.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace torvane::client
