#pragma once
// A request being built. Building never fails on the spot: a bad address or
// header value puts the request into a failed state that later steps leave
// alone, and sending it gives that error at once, with no network traffic.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/url.hpp"

namespace torvane::http {

// An HTTP method: one of the standard ones (`Method::Put` names one), or any
// other token, which is sent exactly as written, letter case kept.
class Method {
 public:
  enum Standard : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Trace, Connect };
  // Implicit, so that `Method::Put` serves wherever a method is asked for.
  constexpr Method(Standard standard) : standard_(standard) {}

  // A standard name (in upper case) or another token; none for an empty
  // name or one with a byte that a token does not allow.
  static std::optional<Method> from_name(std::string_view name);

  // None for a method that is none of the standard ones.
  std::optional<Standard> standard() const;
  std::string_view name() const;

  friend bool operator==(const Method&, const Method&) = default;

 private:
  explicit Method(std::string extension) : extension_(std::move(extension)) {}

  Standard standard_ = Get;  // not looked at when extension_ is set
  std::string extension_;
};
std::string_view method_name(const Method& method);

enum class Sensitive { No, Yes };

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown, never carried to another origin
};

// Receives the body of a 2xx answer piece by piece instead of collecting it
// (other answers are still collected, for the caller to read). It runs on the
// client's strand, inside libcurl, so it must be quick and never block; an
// error text ends the transfer as a body failure carrying that text.
using BodySink = std::function<Result<void, std::string>(std::string_view piece)>;

// Sees the headers of a 2xx answer once its head has arrived, before any of
// its body; on the client's strand, like a body sink.
using HeadSink = std::function<void(const std::vector<Header>& headers)>;

// A transfer that receives fewer than `bytes_per_second` for `window` on end
// fails as a time-out. With `bytes_per_second` 0 it fails once no byte at all
// has arrived for `window` (told within about a second), its cause saying so.
struct StallLimit {
  std::uint32_t bytes_per_second = 0;
  std::chrono::seconds window{0};

  static StallLimit silence(std::chrono::seconds window) { return StallLimit{0, window}; }
};

// A body read whole is capped by default at the limit for manifests and JSON answers.
inline constexpr std::uint64_t DEFAULT_BODY_LIMIT = std::uint64_t{256} << 20;

class Request {
 public:
  Request(Method method, std::string_view url);
  static Request get(std::string_view url) { return Request(Method::Get, url); }
  static Request post(std::string_view url) { return Request(Method::Post, url); }

  // Appends a header. Authorization, Proxy-Authorization and Cookie are always sensitive.
  Request& header(std::string_view name, std::string_view value, Sensitive sensitive = Sensitive::No) &;
  Request&& header(std::string_view name, std::string_view value, Sensitive sensitive = Sensitive::No) &&;
  // Authorization "Bearer {token}", sensitive.
  Request& bearer_auth(std::string_view token) &;
  Request&& bearer_auth(std::string_view token) &&;
  // The body bytes as they are sent; no Content-Type is implied.
  Request& body(std::string bytes) &;
  Request&& body(std::string bytes) &&;
  // The same bytes shared, not copied: a large body that several requests
  // send (attempts of one upload) is held once however many are in flight.
  Request& body(std::shared_ptr<const std::string> bytes) &;
  Request&& body(std::shared_ptr<const std::string> bytes) &&;
  // The most body bytes accepted, enforced while receiving ("body too large").
  Request& body_limit(std::uint64_t bytes) &;
  Request&& body_limit(std::uint64_t bytes) &&;
  // Replaces the client's whole-request time limit for this request.
  Request& timeout(std::chrono::milliseconds limit) &;
  Request&& timeout(std::chrono::milliseconds limit) &&;
  // No whole-request time limit at all (the connect limit stays): for a
  // download that may take as long as the link needs, ended by a stall limit.
  Request& no_time_limit() &;
  Request&& no_time_limit() &&;
  // Streams the body to `sink`; the answer then holds no body.
  Request& sink(BodySink sink) &;
  Request&& sink(BodySink sink) &&;
  // The answer's body is received into `buffer` (emptied first), whose room
  // is kept: a caller that hands each answer's body back for the next request
  // receives into memory that is already there.
  Request& receive_into(std::string buffer) &;
  Request&& receive_into(std::string buffer) &&;
  Request& head_sink(HeadSink sink) &;
  Request&& head_sink(HeadSink sink) &&;
  Request& stall_limit(StallLimit limit) &;
  Request&& stall_limit(StallLimit limit) &&;
  // Asks for the body in one of the listed content codings ("gzip, zstd"),
  // which libcurl decodes: sinks, the body and its size limit see decoded bytes.
  Request& accept_encoding(std::string_view codings) &;
  Request&& accept_encoding(std::string_view codings) &&;
  // Sends only to an https address, and follows redirects only to one.
  Request& https_only() &;
  Request&& https_only() &&;

  bool failed() const { return error_.has_value(); }
  const Error* error() const { return error_ ? &*error_ : nullptr; }

  const Method& method() const { return method_; }
  const Url& url() const { return url_; }
  const std::vector<Header>& headers() const { return headers_; }
  // The body, or null when there is none.
  const std::shared_ptr<const std::string>& body_bytes() const { return body_; }
  std::uint64_t limit() const { return body_limit_; }
  std::optional<std::chrono::milliseconds> time_limit() const { return timeout_; }
  bool unlimited_time() const { return unlimited_time_; }
  const std::string& accepted_encodings() const { return accept_encoding_; }
  const BodySink& body_sink() const { return sink_; }
  // The buffer for the answer's body, handed over once.
  std::string take_receive_buffer() { return std::move(receive_buffer_); }
  const HeadSink& answer_head_sink() const { return head_sink_; }
  const std::optional<StallLimit>& stall() const { return stall_; }
  bool only_https() const { return https_only_; }

  // "GET http://host/path [name: value, auth: <sensitive>]" for logs.
  std::string describe() const;

 private:
  friend class Redirects;

  Method method_;
  Url url_;
  std::vector<Header> headers_;
  std::shared_ptr<const std::string> body_;
  std::uint64_t body_limit_ = DEFAULT_BODY_LIMIT;
  std::optional<std::chrono::milliseconds> timeout_;
  bool unlimited_time_ = false;
  std::string accept_encoding_;  // empty: no coding asked for
  BodySink sink_;
  std::string receive_buffer_;
  HeadSink head_sink_;
  std::optional<StallLimit> stall_;
  bool https_only_ = false;
  std::optional<Error> error_;
};

// A header value is valid when no byte is below 0x20 other than tab, and none is 0x7F.
bool valid_header_value(std::string_view value);
// A header name is a non-empty token.
bool valid_header_name(std::string_view name);

}  // namespace torvane::http
