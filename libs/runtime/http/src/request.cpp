/*
 * Collects what a request needs, through setters that can be chained. Nothing here throws for bad
 * input: the first error is stored in the request, after which headers and bodies are ignored
 * while the other setters still store their values. Each setter does its work in the overload for
 * lvalues, and the one for temporaries forwards to it. Methods and header names are checked
 * against the same set of token bytes.
 */
#include "torvane/http/request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace torvane::http {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(x) == fold(y);
  });
}

bool always_sensitive(std::string_view name) {
  static constexpr std::array<std::string_view, 3> NAMES{"authorization", "proxy-authorization", "cookie"};
  return std::any_of(NAMES.begin(), NAMES.end(), [&](auto known) { return equals_ignoring_case(known, name); });
}

bool token_byte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps A-Z onto a-z (0x41 to 0x61). Bytes from 0x80 up keep their high bit and
  // stay outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The order must match the enumerators of Method::Standard: from_name casts an index to the enum
// and name() indexes with it.
constexpr std::array<std::string_view, 9> STANDARD_NAMES{"GET",   "HEAD",    "POST",  "PUT",    "DELETE",
                                                         "PATCH", "OPTIONS", "TRACE", "CONNECT"};

}  // namespace

std::optional<Method> Method::from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 0; i < STANDARD_NAMES.size(); ++i) {
    // The comparison is case-sensitive, so "get" is not Method::Get but becomes an extension
    // method with that spelling.
    if (name == STANDARD_NAMES[i]) return Method(static_cast<Standard>(i));
  }
  if (!std::all_of(name.begin(), name.end(), [](char c) { return token_byte(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return Method(std::string(name));
}

std::optional<Method::Standard> Method::standard() const {
  // A non-empty extension_ marks a method outside the standard table; from_name refuses empty
  // names, so the mark is unambiguous.
  if (!extension_.empty()) return std::nullopt;
  return standard_;
}

std::string_view Method::name() const {
  if (!extension_.empty()) return extension_;
  return STANDARD_NAMES[standard_];
}

std::string_view method_name(const Method& method) { return method.name(); }

// Refusing control bytes, CR and LF among them, keeps a value from starting a header line of its
// own. Tab and bytes from 0x80 up are accepted.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool valid_header_name(std::string_view name) {
  // all_of is true for an empty range, hence the separate check.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return token_byte(static_cast<unsigned char>(c));
  });
}

Request::Request(Method method, std::string_view url) : method_(std::move(method)) {
  if (auto parsed = Url::parse(url)) {
    url_ = std::move(*parsed);
  } else {
    error_ = std::move(parsed).error();
  }
}

Request& Request::header(std::string_view name, std::string_view value, Sensitive sensitive) & {
  // Keeps the first error, which a later bad header would otherwise replace.
  if (failed()) return *this;
  // The value may be a token: the error names the header only.
  if (!valid_header_name(name)) {
    error_ = Error(ErrorKind::Build, "could not build the request", url_.text(), {"invalid header name"});
  } else if (!valid_header_value(value)) {
    error_ = Error(ErrorKind::Build, "could not build the request", url_.text(),
                   {fmt::format("invalid value for header `{}`", name)});
  } else {
    // Well-known credential headers are marked sensitive whatever the caller passed; the mark
    // hides the value in describe() and drops the header on a redirect to another origin.
    headers_.push_back(Header{std::string(name), std::string(value),
                              sensitive == Sensitive::Yes || always_sensitive(name)});
  }
  return *this;
}

Request& Request::bearer_auth(std::string_view token) & {
  return header("Authorization", fmt::format("Bearer {}", token), Sensitive::Yes);
}

Request& Request::body(std::string bytes) & {
  // An empty string still gives a non-null pointer, so it counts as a body, unlike a request where
  // none was set.
  return body(std::make_shared<const std::string>(std::move(bytes)));
}

Request& Request::body(std::shared_ptr<const std::string> bytes) & {
  if (!failed()) body_ = std::move(bytes);
  return *this;
}

Request& Request::body_limit(std::uint64_t bytes) & {
  // The limit is inclusive: with 10, a body of 10 bytes passes and the 11th byte fails the
  // transfer.
  body_limit_ = bytes;
  return *this;
}

Request& Request::timeout(std::chrono::milliseconds limit) & {
  // This and no_time_limit() undo each other, so the last call wins. With neither, the client's
  // own timeout applies.
  timeout_ = limit;
  unlimited_time_ = false;
  return *this;
}

Request& Request::no_time_limit() & {
  unlimited_time_ = true;
  timeout_.reset();
  return *this;
}

Request& Request::accept_encoding(std::string_view codings) & {
  accept_encoding_ = std::string(codings);
  return *this;
}

Request& Request::sink(BodySink sink) & {
  // The sink gets the body of 2xx answers only; other bodies are kept in the response.
  sink_ = std::move(sink);
  return *this;
}

Request& Request::receive_into(std::string buffer) & {
  receive_buffer_ = std::move(buffer);
  return *this;
}

Request& Request::head_sink(HeadSink sink) & {
  head_sink_ = std::move(sink);
  return *this;
}

Request& Request::stall_limit(StallLimit limit) & {
  // A rate of 0 bytes per second asks for a silence limit: the transfer ends once nothing has
  // arrived for the whole window.
  stall_ = limit;
  return *this;
}

Request& Request::https_only() & {
  // Applies to the first address and to every redirect target, which Redirects::next checks.
  https_only_ = true;
  return *this;
}

Request&& Request::header(std::string_view name, std::string_view value, Sensitive sensitive) && {
  // Inside this overload *this is still an lvalue, so the call picks the & overload and does not
  // recurse. The same holds for the forwarders below.
  return std::move(header(name, value, sensitive));
}
Request&& Request::bearer_auth(std::string_view token) && { return std::move(bearer_auth(token)); }
Request&& Request::body(std::string bytes) && { return std::move(body(std::move(bytes))); }
Request&& Request::body(std::shared_ptr<const std::string> bytes) && { return std::move(body(std::move(bytes))); }
Request&& Request::body_limit(std::uint64_t bytes) && { return std::move(body_limit(bytes)); }
Request&& Request::timeout(std::chrono::milliseconds limit) && { return std::move(timeout(limit)); }
Request&& Request::no_time_limit() && { return std::move(no_time_limit()); }
Request&& Request::accept_encoding(std::string_view codings) && { return std::move(accept_encoding(codings)); }
Request&& Request::sink(BodySink sink) && { return std::move(this->sink(std::move(sink))); }
Request&& Request::receive_into(std::string buffer) && { return std::move(receive_into(std::move(buffer))); }
Request&& Request::head_sink(HeadSink sink) && { return std::move(this->head_sink(std::move(sink))); }
Request&& Request::stall_limit(StallLimit limit) && { return std::move(stall_limit(limit)); }
Request&& Request::https_only() && { return std::move(https_only()); }

std::string Request::describe() const {
  std::string text = fmt::format("{} {}", method_name(method_), failed() ? "<invalid>" : url_.text());
  // Opens the list before the first header and turns into a comma after it, giving "GET url [A: 1,
  // B: 2]"; without headers there are no brackets.
  const char* separator = " [";
  for (const auto& h : headers_) {
    text += fmt::format("{}{}: {}", separator, h.name, h.sensitive ? "<sensitive>" : h.value);
    separator = ", ";
  }
  if (!headers_.empty()) text += "]";
  return text;
}

}  // namespace torvane::http
