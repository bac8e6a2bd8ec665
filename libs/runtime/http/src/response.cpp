/*
 * Looks up answer headers by name, ignoring ASCII case, and builds the error for a body that
 * cannot be decoded.
 */
#include "torvane/http/response.hpp"

#include <algorithm>

namespace torvane::http {

std::optional<std::string_view> Response::header(std::string_view name) const {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& h : headers_) {
    if (std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                   [&](char a, char b) { return fold(a) == fold(b); })) {
      // The first match wins. The view points into this response's headers and must not outlive
      // them.
      return std::string_view(h.value);
    }
  }
  return std::nullopt;
}

Error decode_error(const Url& url, std::string cause) {
  return Error(ErrorKind::Decode, "error decoding response body", url.text(), {std::move(cause)});
}

}  // namespace torvane::http
