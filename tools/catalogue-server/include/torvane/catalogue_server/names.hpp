#pragma once
// Checks that every slug, channel, version, platform, hash and manifest key
// taken from a request passes before it names a file or a record.

#include <string_view>

namespace torvane::catalogue_server {

// 1-64 bytes of a-z, 0-9 and "-", not starting with "-".
bool is_slug(std::string_view text);
// 1-64 bytes of A-Z, a-z, 0-9, "+", "-", "." and "_", not starting with ".".
// Versions, channel names and platform identifiers share this rule.
bool is_label(std::string_view text);
// 64 lower-case hexadecimal characters.
bool is_content_hash(std::string_view text);
// "/"-separated labels below "manifests/", ending in ".json".
bool is_manifest_key(std::string_view key);

}  // namespace torvane::catalogue_server
