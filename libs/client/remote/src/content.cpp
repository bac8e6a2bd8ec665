#include "torvane/client/remote/content.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include "torvane/client/remote/digest.hpp"
#include "torvane/client/remote/requests.hpp"
#include "torvane/client/remote/url.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::client {
namespace {

Result<std::string, ClientError> manifest_address(const RemoteClient& client, const ChannelPointer& pointer,
                                                  const PlatformBuild& build, std::string_view platform) {
  const auto game = percent_encode(pointer.game);
  const auto version = percent_encode(pointer.version);
  if (pointer.is_private) {
    if (pointer.platforms.empty()) return fmt::format("{}/api/private/manifests/{}/{}.json", client.api(), game, version);
    return fmt::format("{}/api/private/manifests/{}/{}/{}.json", client.api(), game, version,
                       percent_encode(platform));
  }
  if (!is_safe_manifest_key(build.manifest_key)) {
    return fail(ClientError::integrity(fmt::format("unsafe manifest key {}", build.manifest_key)));
  }
  return fmt::format("{}/{}", client.cdn_base(), percent_encode_path(build.manifest_key));
}

std::string chunk_address(const RemoteClient& client, std::string_view hash,
                          const std::optional<PrivateBuildScope>& scope) {
  if (!scope) return fmt::format("{}/chunks/{}.zst", client.cdn_base(), percent_encode(hash));
  return fmt::format("{}/api/private/chunks/{}.zst?game={}&version={}", client.api(), percent_encode(hash),
                     percent_encode(scope->game), percent_encode(scope->version));
}

bool is_retried_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

// One attempt: the body, the final error (given at once), or an error worth
// another attempt.
struct Attempt {
  std::optional<std::string> body;
  std::optional<ClientError> error;
  bool retry = false;
};

asio::awaitable<Attempt> attempt_chunk(const RemoteClient& client, const std::string& address,
                                       std::string buffer) {
  auto request = client.with_grant_header(http::Request::get(address));
  request.body_limit(chunk_body_limit());
  request.receive_into(std::move(buffer));
  // Asked again, the grant would be refused again.
  if (auto refused = client.grant_refusal(request)) {
    co_return Attempt{std::nullopt, ClientError(std::move(*refused)), false};
  }
  auto sent = co_await client.send(std::move(request), Fetch::Chunk);
  if (!sent) {
    // Neither our own cancellation nor an answer too large to take is a transient failure.
    const bool retry = !sent.error().is_aborted() && !sent.error().is_too_large();
    co_return Attempt{std::nullopt, ClientError(std::move(sent).error()), retry};
  }
  const int status = sent->status();
  if (is_retried_status(status)) {
    co_return Attempt{std::nullopt, ClientError::server(fmt::format("chunk download failed ({})", sent->status_text())),
                      true};
  }
  auto checked = check_response(std::move(sent).value(), "chunk");
  if (!checked) co_return Attempt{std::nullopt, std::move(checked).error(), false};
  co_return Attempt{checked->take_body(), std::nullopt, false};
}

// Books the body on the client's line and waits until the booking has run out.
asio::awaitable<void> throttle(const RemoteClient& client, std::uint64_t bytes) {
  Throttle* line = client.throttle();
  if (line == nullptr) co_return;
  const auto now = client.clock().now();
  const auto until = line->book(now, bytes);
  if (until > now) co_await client.clock().sleep_for(until - now);
}

}  // namespace

std::uint64_t chunk_body_limit() { return ZSTD_COMPRESSBOUND(std::uint64_t{16} << 20); }

std::chrono::milliseconds chunk_retry_wait(int attempt) { return std::chrono::milliseconds(200) * (1 << attempt); }

bool is_safe_manifest_key(std::string_view key) {
  return core::is_safe_path(key) && key.find_first_of("?#") == std::string_view::npos;
}

asio::awaitable<Result<core::Manifest, ClientError>> fetch_manifest(const RemoteClient& client,
                                                                    const ChannelPointer& pointer,
                                                                    std::string_view platform) {
  auto build = build_for_platform(pointer, platform);
  if (!build) co_return fail(ClientError::no_build(pointer.version, std::string(platform)));
  auto address = manifest_address(client, pointer, *build, platform);
  if (!address) co_return fail(std::move(address).error());

  auto sent = co_await client.send(client.with_grant_header(http::Request::get(*address)), Fetch::Manifest);
  if (!sent) co_return fail(ClientError(std::move(sent).error()));
  auto checked = check_response(std::move(sent).value(), "manifest");
  if (!checked) co_return fail(std::move(checked).error());
  std::string body = checked->take_body();

  const auto digest = sha256_hex(body);
  if (digest != build->manifest_sha256) {
    co_return fail(ClientError::integrity(fmt::format("manifest digest {} != {}", digest, build->manifest_sha256)));
  }
  auto manifest = core::parse_manifest_document(body);
  // The records take about the document's room again; its bytes go before
  // validation asks for more.
  std::string().swap(body);
  if (!manifest) co_return fail(ClientError(core::CoreError::json(std::move(manifest).error())));
  if (auto valid = core::validate_manifest(*manifest); !valid) co_return fail(ClientError(std::move(valid).error()));
  if (manifest->game != pointer.game || manifest->version != pointer.version) {
    co_return fail(ClientError::integrity("manifest doesn't match its pointer"));
  }
  co_return std::move(manifest).value();
}

asio::awaitable<Result<std::string, ClientError>> fetch_chunk(const RemoteClient& client, std::string hash,
                                                              std::optional<PrivateBuildScope> scope,
                                                              std::string buffer) {
  // Fixed for every attempt: a CDN base changed meanwhile does not move the retries.
  const std::string address = chunk_address(client, hash, scope);
  for (int attempt = 1;; ++attempt) {
    Attempt outcome = co_await attempt_chunk(client, address, std::move(buffer));
    if (outcome.body) {
      co_await throttle(client, outcome.body->size());
      co_return std::move(*outcome.body);
    }
    if (!outcome.retry || attempt == CHUNK_ATTEMPTS) co_return fail(std::move(*outcome.error));
    co_await client.clock().sleep_for(chunk_retry_wait(attempt));
  }
}

}  // namespace torvane::client
