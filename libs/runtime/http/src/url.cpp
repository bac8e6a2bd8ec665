#include "torvane/http/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace torvane::http {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

Result<std::string, std::string> part(CURLU* handle, CURLUPart which, unsigned flags) {
  CurlText out;
  if (CURLUcode code = curl_url_get(handle, which, &out.text, flags); code != CURLUE_OK) {
    return fail(std::string(curl_url_strerror(code)));
  }
  return std::string(out.text);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Reads the parts of a handle that holds a parsed address.
class UrlParts {
 public:
  static Result<Url, std::string> read(CURLU* handle) {
    Url url;
    auto scheme = part(handle, CURLUPART_SCHEME, 0);
    if (!scheme) return fail(std::move(scheme).error());
    url.scheme_ = lower(*scheme);
    if (url.scheme_ != "http" && url.scheme_ != "https") return fail("unsupported scheme `" + *scheme + "`");
    auto host = part(handle, CURLUPART_HOST, 0);
    if (!host) return fail(std::move(host).error());
    if (host->empty()) return fail(std::string("empty host"));
    url.host_ = lower(*host);
    auto port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return fail(std::move(port).error());
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535) {
      return fail(std::string("invalid port"));
    }
    url.port_ = static_cast<std::uint16_t>(value);
    auto text = part(handle, CURLUPART_URL, 0);
    if (!text) return fail(std::move(text).error());
    url.text_ = std::move(*text);
    return url;
  }
};

namespace {

// Control bytes and blanks never belong in an address; curl would percent-encode some of them.
bool has_forbidden_byte(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}
}  // namespace

Result<Url, Error> Url::parse(std::string_view text) {
  auto refuse = [&](std::string why) {
    return fail(Error(ErrorKind::Build, "could not build the request", std::string(text),
                      {"invalid URL: " + std::move(why)}));
  };
  if (has_forbidden_byte(text)) return refuse("forbidden character");
  UrlHandle handle(curl_url());
  if (!handle) return refuse("out of memory");
  // A NUL inside the view would cut the text short; the check above refused it.
  std::string owned(text);
  // The path stays as it was built: a dot segment taken from a server's name
  // must not move the request to another path.
  if (CURLUcode code =
          curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
      code != CURLUE_OK) {
    return refuse(curl_url_strerror(code));
  }
  auto url = UrlParts::read(handle.get());
  if (!url) return refuse(std::move(url).error());
  return std::move(*url);
}

// A redirect's target is resolved as a browser would, dot segments removed.
Result<Url, Error> Url::resolve(const Url& base, std::string_view reference) {
  auto refuse = [&](std::string why) {
    return fail(Error(ErrorKind::Redirect, "invalid redirect location", base.text(), {std::move(why)}));
  };
  if (has_forbidden_byte(reference)) return refuse("forbidden character");
  UrlHandle handle(curl_url());
  if (!handle) return refuse("out of memory");
  std::string owned(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, base.text().c_str(), 0) != CURLUE_OK) {
    return refuse("unusable base address");
  }
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return refuse(curl_url_strerror(code));
  }
  auto url = UrlParts::read(handle.get());
  if (!url) return refuse(std::move(url).error());
  return std::move(*url);
}

}  // namespace torvane::http
