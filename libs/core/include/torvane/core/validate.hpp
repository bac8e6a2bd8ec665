#pragma once
// The one check that decides whether a manifest is acceptable, and the text
// tests it is made of.

#include <cstdint>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/core/error.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::core {

// The largest chunk a manifest may name: the chunker's largest is 4 MiB, and
// a chunk's size decides how much memory its decompression may take.
inline constexpr std::uint32_t MAX_CHUNK_SIZE = std::uint32_t{64} << 20;

// Success, or InvalidManifest naming the first rule that failed.
Result<void, CoreError> validate_manifest(const Manifest& manifest);

// A relative "/"-separated path with no empty, "." or ".." component and
// none of the bytes that would reach outside the folder on some system.
bool is_safe_path(std::string_view path);

// Folds only "A" to "Z"; every other byte is kept.
std::string lowercase_ascii(std::string_view text);

// The slug rule: 1 to 64 bytes of a-z, 0-9 and "-", not starting with "-".
bool is_valid_slug(std::string_view slug);

// The version rule: 1 to 64 bytes of A-Z, a-z, 0-9 and "+-._", not starting with ".".
bool is_valid_version(std::string_view version);

// 64 lower-case hexadecimal digits.
bool is_content_hash(std::string_view text);

}  // namespace torvane::core
