#pragma once
// Serving the embedded page under our own scheme (torvane://app/...): each
// file decompressed when asked for, with its content type, and every answer,
// a missing file's too, with the page's policy extended by its script hashes
// (a document that came without one would run whatever script it was given).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/shell/page_assets.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace torvane::shell {

struct AssetResponse {
  int status = 200;
  std::string_view reason = "OK";
  std::string_view content_type;
  std::string content_security_policy;
  std::vector<std::uint8_t> body;
};

// The content type of a file by its extension.
std::string_view content_type_for(std::string_view path);

// The policy header of an answer: the page's policy with a script-src
// directive of 'self', the page's module hashes and, for an HTML file, its
// inline ones.
std::string page_policy(const PageAssets& assets, const PageAsset* html = nullptr);

// The answer to a request for `path` on `host`; anything not embedded is 404.
AssetResponse serve_page_file(const PageAssets& assets, std::string_view host, std::string_view path);

// Registers the scheme on the context: secure (so the page is a secure
// context) and CORS-enabled (so its module script loads).
void register_asset_scheme(WebKitWebContext* context, const PageAssets& assets);

}  // namespace torvane::shell
