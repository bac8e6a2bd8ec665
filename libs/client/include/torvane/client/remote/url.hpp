#pragma once
// Values from outside (slugs, channels, versions, platforms, hashes, manifest
// keys) go into request paths and queries percent-encoded, so that a value
// sent by a server can never change which resource or query a request names.

#include <string>
#include <string_view>

namespace torvane::client {

// Every byte outside A-Z, a-z, 0-9 and "-._~" becomes "%XX" (upper-case hex),
// "/" and "+" included. Slugs and hashes encode to themselves.
std::string percent_encode(std::string_view value);

// A "/"-separated key: each segment encoded as above, the "/" kept.
std::string percent_encode_path(std::string_view key);

}  // namespace torvane::client
