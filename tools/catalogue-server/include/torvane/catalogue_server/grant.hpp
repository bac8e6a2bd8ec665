#pragma once
// Download grants: "{payload}.{signature}", the payload the unpadded
// base64url of {"exp":..,"games":{slug:{channel:"play"}}}, the signature the
// unpadded base64url of HMAC-SHA-256 over the payload's text under a key
// made when the signer is built, or kept in a file of the data folder so that
// grants outlive a restart.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"

namespace torvane::catalogue_server {

enum class GrantRefusal { Missing, Invalid, Expired };

class GrantSigner {
 public:
  GrantSigner();

  // Signs with the key kept in `file`, made there (readable by its owner
  // only) when it is missing.
  Result<void, std::string> keep_key_in(const std::filesystem::path& file);

  std::string issue(const GrantScope& scope, std::uint64_t exp);
  // The scope of a token this signer issued whose exp lies after `now` (Unix seconds).
  Result<GrantScope, GrantRefusal> check(std::string_view token, std::uint64_t now) const;

 private:
  std::string signature(std::string_view payload_text) const;

  std::string key_;
  mutable std::mutex mutex_;
  // The payloads this signer wrote, by their encoded text: a token whose
  // signature holds names one of them, so nothing signed needs re-reading
  // (but those signed before a restart, read once).
  mutable std::map<std::string, std::pair<GrantScope, std::uint64_t>, std::less<>> issued_;
};

std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);
std::string random_base64url(std::size_t bytes);
std::uint64_t unix_now();

}  // namespace torvane::catalogue_server
