#pragma once
// An answer received whole: status, headers, the address that answered
// (after redirects) and the body, already held to the request's size limit.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/status.hpp"
#include "torvane/http/url.hpp"

namespace torvane::http {

class Response {
 public:
  Response() = default;
  Response(int status, Url url, std::vector<Header> headers, std::string body)
      : status_(status), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)) {}

  int status() const { return status_; }
  std::string status_text() const { return http::status_text(status_); }
  bool is_success() const { return status_ >= 200 && status_ <= 299; }
  const Url& url() const { return url_; }

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  const std::vector<Header>& headers() const { return headers_; }

  const std::string& body() const& { return body_; }
  std::string take_body() { return std::move(body_); }

  // Decodes the body with `decode(std::string_view) -> Result<T, E>`, where E is
  // text or has to_string(). A failure becomes "error decoding response body"
  // with the decoder's message as its cause.
  template <class Decoder>
  auto json(Decoder&& decode) const;

 private:
  int status_ = 0;
  Url url_;
  std::vector<Header> headers_;
  std::string body_;
};

namespace detail {
template <class E>
std::string decode_error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else {
    return error.to_string();
  }
}
}  // namespace detail

Error decode_error(const Url& url, std::string cause);

template <class Decoder>
auto Response::json(Decoder&& decode) const {
  auto decoded = std::forward<Decoder>(decode)(std::string_view(body_));
  using Decoded = std::remove_cvref_t<decltype(decoded)>;
  using Value = typename Decoded::value_type;
  using Out = Result<Value, Error>;
  if (!decoded) return Out(fail(decode_error(url_, detail::decode_error_text(decoded.error()))));
  return Out(std::move(decoded).value());
}

}  // namespace torvane::http
