#pragma once
// The launcher's connection to one catalogue and content server: the API
// base, the CDN base the server may move, the download grant, the optional
// bandwidth throttle and one HTTP client shared by every request. Shared by
// reference counting, so a request in flight keeps the client it started
// with even after the launcher has replaced it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/remote/grant.hpp"
#include "torvane/client/remote/throttle.hpp"
#include "torvane/http/client.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"
#include "torvane/runtime/clock.hpp"

namespace torvane::client {

// The header that carries the grant token; sensitive like Authorization.
inline constexpr std::string_view GRANT_HEADER = "x-torvane-grant";

struct RemoteClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // The whole-request limit of API answers; content downloads have none.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Every request fails once no byte has arrived for this long.
  std::chrono::seconds stall_limit{20};
  // The content codings asked for where the answer is JSON (a manifest, the
  // catalogue, every other API answer), which the HTTP client decodes; never
  // for chunks, which are zstd frames already. Empty: none asked for.
  std::string json_encodings = "gzip, zstd";
  // Retry waits and throttle sleeps go through it; tests pass a test clock.
  std::shared_ptr<runtime::Clock> clock;
};

// What a request fetches, which sets its limits. Every kind fails once no
// byte has arrived for the client's stall limit.
enum class Fetch {
  Json,      // an API answer or a channel file: the whole-request limit; JSON codings
  Manifest,  // no whole-request limit, however slow the link; JSON codings
  Chunk,     // no whole-request limit; no coding asked for
};

class RemoteClient {
 public:
  struct Private;  // construction goes through build_remote_client
  RemoteClient(Private, std::string api, http::Client http, std::shared_ptr<runtime::Clock> clock,
               std::optional<std::uint64_t> throttle_rate, std::chrono::seconds stall_limit,
               std::string json_encodings);
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  const std::string& api() const { return api_; }
  const http::Client& http() const { return http_; }
  runtime::Clock& clock() const { return *clock_; }
  // Present only when TORVANE_THROTTLE_BPS asked for a rate at building.
  Throttle* throttle() const { return throttle_.get(); }

  // The CDN base address, without trailing "/".
  std::string cdn_base() const;
  // A text trimmed of white space and then of trailing "/"; none or a blank
  // text restores the default "{api}/cdn".
  void set_cdn(std::optional<std::string_view> text);

  // The grant read from the token, or none (also for an unreadable token).
  void set_grant(std::optional<std::string_view> token);
  // A handle that stays consistent while held, whatever replaces the grant.
  std::shared_ptr<const Grant> current_grant() const;
  bool grant_covers(std::string_view slug, std::string_view channel) const;
  // Adds the grant header when a grant is held.
  http::Request with_grant_header(http::Request request) const;
  // The refusal of a request that carries the grant to a plain http address
  // while the API address is https: the grant never travels unencrypted
  // where the server itself is reached encrypted. A Connect error, so the
  // launcher says it can't reach the server.
  std::optional<http::Error> grant_refusal(const http::Request& request) const;

  // Every request of the client goes through here: the limits of its kind,
  // and the grant refusal before anything is sent.
  asio::awaitable<Result<http::Response, http::Error>> send(http::Request request, Fetch fetch) const;

 private:
  std::string default_cdn() const { return api_ + "/cdn"; }

  const std::string api_;
  const http::Client http_;
  const std::shared_ptr<runtime::Clock> clock_;
  const std::unique_ptr<Throttle> throttle_;
  const std::chrono::seconds stall_limit_;
  const std::string json_encodings_;
  mutable std::shared_mutex cdn_mutex_;
  std::string cdn_;
  mutable std::shared_mutex grant_mutex_;
  std::shared_ptr<const Grant> grant_;
};

// `api` loses every trailing "/" and nothing else. The HTTP client carries the
// user agent "torvane-launcher/{version} ({os})". A client that cannot be
// built is a broken invariant ("http client").
std::shared_ptr<RemoteClient> build_remote_client(asio::any_io_executor executor, std::string_view api,
                                                  RemoteClientOptions options = {});

// "torvane-launcher/{version} ({os})".
std::string launcher_user_agent();

}  // namespace torvane::client
