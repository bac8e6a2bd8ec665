#pragma once
// The HTTP client's error: a kind that callers test (never the text), the
// address it concerned, and the chain of a display text and its causes.
// Nothing here ever holds a header value, so no diagnostic can show a token.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/error_chain.hpp"

namespace torvane::http {

enum class ErrorKind {
  Build,     // the request could not be built: bad address, bad header value
  Connect,   // no connection came about: refused, name look-up, TLS handshake or verification
  Timeout,   // the connect or whole-request time limit ran out
  Send,      // any other failure before the answer's head arrived
  Body,      // receiving the body failed, or it grew past its size limit
  Decode,    // the body arrived but did not decode
  Redirect,  // too many redirects, or one to an unusable address
  Aborted,   // the send was cancelled
};

class Error {
 public:
  Error(ErrorKind kind, std::string message, std::string url = {}, std::vector<std::string> causes = {})
      : kind_(kind), url_(std::move(url)), chain_(std::move(message), std::move(causes)) {}

  // A body past the request's size limit (kind Body): the same answer would
  // come again, so it is not worth another attempt.
  static Error body_too_large(std::string url, std::uint64_t limit);

  ErrorKind kind() const { return kind_; }
  bool is_connect() const { return kind_ == ErrorKind::Connect; }
  bool is_timeout() const { return kind_ == ErrorKind::Timeout; }
  bool is_body() const { return kind_ == ErrorKind::Body; }
  bool is_decode() const { return kind_ == ErrorKind::Decode; }
  bool is_build() const { return kind_ == ErrorKind::Build; }
  bool is_aborted() const { return kind_ == ErrorKind::Aborted; }
  bool is_too_large() const { return too_large_; }

  // The address the failure concerned; empty when there was none to parse.
  const std::string& url() const { return url_; }
  const std::string& message() const { return chain_.message(); }
  const std::vector<std::string>& causes() const { return chain_.causes(); }
  const ErrorChain& chain() const { return chain_; }

  std::string to_string() const { return chain_.to_string(); }  // the display text
  std::string full() const { return chain_.full(); }             // "message: cause: root"

  Error&& caused_by(std::string cause) && {
    chain_.caused_by(std::move(cause));
    return std::move(*this);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  bool too_large_ = false;
  std::string url_;
  ErrorChain chain_;
};

}  // namespace torvane::http
