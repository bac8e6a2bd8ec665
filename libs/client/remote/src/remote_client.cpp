#include "torvane/client/remote/remote_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "torvane/base/panic.hpp"
#include "torvane/client/launcher_version.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/base/text.hpp"

namespace torvane::client {

struct RemoteClient::Private {};

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The operating system's name, from the one build-time platform constant.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Whether an address starts with "{scheme}:", in any letter case.
bool has_scheme(std::string_view address, std::string_view scheme) {
  return address.size() > scheme.size() && address[scheme.size()] == ':' &&
         ascii_equal_ignoring_case(address.substr(0, scheme.size()), scheme);
}

std::string_view native_os() {
  return core::NATIVE_PLATFORM.substr(0, core::NATIVE_PLATFORM.find('-'));
}

}  // namespace

std::string launcher_user_agent() {
  return fmt::format("torvane-launcher/{} ({})", launcher_version(), native_os());
}

RemoteClient::RemoteClient(Private, std::string api, http::Client http, std::shared_ptr<runtime::Clock> clock,
                           std::optional<std::uint64_t> throttle_rate, std::chrono::seconds stall_limit,
                           std::string json_encodings)
    : api_(std::move(api)),
      http_(std::move(http)),
      clock_(std::move(clock)),
      throttle_(throttle_rate ? std::make_unique<Throttle>(*throttle_rate, clock_->now()) : nullptr),
      stall_limit_(stall_limit),
      json_encodings_(std::move(json_encodings)),
      cdn_(default_cdn()) {}

std::string RemoteClient::cdn_base() const {
  std::shared_lock lock(cdn_mutex_);
  return cdn_;
}

void RemoteClient::set_cdn(std::optional<std::string_view> text) {
  std::string next;
  std::string_view trimmed = text ? trim_unicode_white_space(*text) : std::string_view();
  if (trimmed.empty()) {
    next = default_cdn();
  } else {
    next = std::string(without_trailing_slashes(trimmed));  // may leave nothing: an empty base
  }
  std::unique_lock lock(cdn_mutex_);
  cdn_ = std::move(next);
}

void RemoteClient::set_grant(std::optional<std::string_view> token) {
  std::shared_ptr<const Grant> next;
  if (token) {
    if (auto grant = read_grant_token(*token)) next = std::make_shared<const Grant>(std::move(*grant));
  }
  std::unique_lock lock(grant_mutex_);
  grant_ = std::move(next);
}

std::shared_ptr<const Grant> RemoteClient::current_grant() const {
  std::shared_lock lock(grant_mutex_);
  return grant_;
}

bool RemoteClient::grant_covers(std::string_view slug, std::string_view channel) const {
  auto grant = current_grant();
  return grant && grant->covers(slug, channel);
}

http::Request RemoteClient::with_grant_header(http::Request request) const {
  if (auto grant = current_grant()) {
    request.header(GRANT_HEADER, grant->token, http::Sensitive::Yes);
  }
  return request;
}

std::optional<http::Error> RemoteClient::grant_refusal(const http::Request& request) const {
  if (request.failed() || !has_scheme(api_, "https") || request.url().scheme() == "https") return std::nullopt;
  const auto& headers = request.headers();
  const bool carries_grant = std::any_of(headers.begin(), headers.end(), [](const http::Header& h) {
    return ascii_equal_ignoring_case(h.name, GRANT_HEADER);
  });
  if (!carries_grant) return std::nullopt;
  return http::Error(http::ErrorKind::Connect, fmt::format("could not connect to {}", request.url().text()),
                     request.url().text(), {"the download grant is sent only over https, as the server's address uses"});
}

asio::awaitable<Result<http::Response, http::Error>> RemoteClient::send(http::Request request, Fetch fetch) const {
  if (auto refused = grant_refusal(request)) co_return fail(std::move(*refused));
  request.stall_limit(http::StallLimit::silence(stall_limit_));
  if (fetch != Fetch::Json) request.no_time_limit();
  if (fetch != Fetch::Chunk && !json_encodings_.empty()) request.accept_encoding(json_encodings_);
  co_return co_await http_.send(std::move(request));
}

std::shared_ptr<RemoteClient> build_remote_client(asio::any_io_executor executor, std::string_view api,
                                                  RemoteClientOptions options) {
  http::ClientOptions http_options;
  http_options.user_agent = launcher_user_agent();
  http_options.connect_timeout = options.connect_timeout;
  http_options.timeout = options.timeout;
  auto http = http::Client::create(std::move(executor), std::move(http_options));
  if (!http) panic("http client");
  // The process's real clock lives forever: an owner-less handle suffices.
  auto clock = options.clock ? std::move(options.clock)
                             : std::shared_ptr<runtime::Clock>(std::shared_ptr<void>(), &runtime::steady_clock());
  return std::make_shared<RemoteClient>(RemoteClient::Private{}, std::string(without_trailing_slashes(api)),
                                        std::move(*http), std::move(clock), throttle_rate_from_environment(),
                                        options.stall_limit, std::move(options.json_encodings));
}

}  // namespace torvane::client
