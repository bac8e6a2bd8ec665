#pragma once
// A strictly parsed absolute http or https address. No scheme is guessed: a
// text without one, or with any other, is refused. Values from outside
// (slugs, channels, versions, platforms, hashes, manifest keys) go into
// request paths and queries percent-encoded, so that a value sent by a server
// or a user can never change which resource or query a request names.

#include <cstdint>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/http/error.hpp"

namespace torvane::http {

class Url {
 public:
  // Fails with ErrorKind::Build. The path is kept as written: "." and ".."
  // segments are sent as they are, never resolved.
  static Result<Url, Error> parse(std::string_view text);
  // `reference` read relative to `base` (a redirect's Location), dot segments
  // resolved; fails with ErrorKind::Redirect.
  static Result<Url, Error> resolve(const Url& base, std::string_view reference);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }  // "http" or "https"
  const std::string& host() const { return host_; }      // lower case
  std::uint16_t port() const { return port_; }           // the scheme's default when none is given

  bool same_origin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
  }

 private:
  friend class UrlParts;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
};

// Every byte outside A-Z, a-z, 0-9 and "-._~" becomes "%XX" (upper-case hex),
// "/" and "+" included. Slugs and hashes encode to themselves.
std::string percent_encode(std::string_view value);

// A "/"-separated key: each segment encoded as above, the "/" kept.
std::string percent_encode_path(std::string_view key);

}  // namespace torvane::http
