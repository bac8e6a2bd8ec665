#include "torvane/shell/asset_scheme.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "torvane/shell/app_context.hpp"

namespace torvane::shell {

namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeByExtension, 10> CONTENT_TYPES{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".txt", "text/plain"},
}};

AssetResponse not_found(const PageAssets& assets) {
  AssetResponse response;
  response.content_security_policy = page_policy(assets);
  response.status = 404;
  response.reason = "Not Found";
  response.content_type = "text/plain";
  constexpr std::string_view TEXT = "Not found";
  response.body.assign(TEXT.begin(), TEXT.end());
  return response;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const PageAssets*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  const char* path = parsed ? g_uri_get_path(parsed) : nullptr;
  AssetResponse answer = serve_page_file(assets, host ? host : "", path ? path : "");

  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  const auto size = static_cast<gint64>(body->size());
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
      body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, size);
  const std::string reason(answer.reason);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason.c_str());
  const std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  for (const TypeByExtension& entry : CONTENT_TYPES) {
    if (path.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::string page_policy(const PageAssets& assets, const PageAsset* html) {
  std::string policy = fmt::format("{}; script-src 'self'", CONTENT_SECURITY_POLICY);
  for (std::string_view hash : assets.script_hashes) fmt::format_to(std::back_inserter(policy), " {}", hash);
  if (!html) return policy;
  for (std::string_view hash : html->inline_script_hashes) fmt::format_to(std::back_inserter(policy), " {}", hash);
  return policy;
}

AssetResponse serve_page_file(const PageAssets& assets, std::string_view host, std::string_view path) {
  if (host != PAGE_HOST) return not_found(assets);
  const PageAsset* asset = find_asset(assets, path);
  if (!asset) return not_found(assets);
  auto bytes = decompress(*asset);
  if (!bytes) {
    AssetResponse broken;
    broken.status = 500;
    broken.reason = "Internal Server Error";
    broken.content_type = "text/plain";
    broken.content_security_policy = page_policy(assets);
    broken.body.assign(bytes.error().begin(), bytes.error().end());
    return broken;
  }
  AssetResponse response;
  response.content_type = content_type_for(asset->path);
  response.content_security_policy = page_policy(assets, response.content_type == "text/html" ? asset : nullptr);
  response.body = std::move(*bytes);
  return response;
}

void register_asset_scheme(WebKitWebContext* context, const PageAssets& assets) {
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request,
                                         const_cast<PageAssets*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace torvane::shell
