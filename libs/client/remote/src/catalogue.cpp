#include "torvane/client/remote/catalogue.hpp"

#include <fmt/format.h>

#include "torvane/client/remote/records_json.hpp"
#include "torvane/client/remote/requests.hpp"
#include "torvane/client/remote/url.hpp"

namespace torvane::client {
namespace {

enum class Lookup { Fresh, Cached };

// The address of a pointer lookup, chosen once from the grant held now.
std::string pointer_address(const RemoteClient& client, std::string_view slug, std::string_view channel,
                            Lookup lookup) {
  const auto game = percent_encode(slug);
  const auto name = percent_encode(channel);
  if (client.grant_covers(slug, channel)) {
    return fmt::format("{}/api/private/channels/{}/{}{}", client.api(), game, name,
                       lookup == Lookup::Fresh ? "?fresh=1" : "");
  }
  if (lookup == Lookup::Fresh) return fmt::format("{}/api/games/{}/channels/{}", client.api(), game, name);
  return fmt::format("{}/channels/{}/{}.json", client.cdn_base(), game, name);
}

asio::awaitable<Result<ChannelPointer, ClientError>> lookup_pointer(const RemoteClient& client,
                                                                    std::string_view slug,
                                                                    std::string_view channel, Lookup lookup) {
  auto request = client.with_grant_header(http::Request::get(pointer_address(client, slug, channel, lookup)));
  const auto context = fmt::format("{}/{}", slug, channel);
  co_return co_await send_json_request(client, std::move(request), context, parse_channel_pointer);
}

}  // namespace

asio::awaitable<Result<std::vector<GameInfo>, ClientError>> list_games(RemoteClient& client,
                                                                       std::optional<std::string_view> token) {
  auto request = http::Request::get(client.api() + "/api/games");
  if (token) request.bearer_auth(*token);
  auto games = co_await send_json_request(client, std::move(request), "game list", parse_games);
  if (!games) co_return fail(std::move(games).error());
  client.set_cdn(games->cdn ? std::optional<std::string_view>(*games->cdn) : std::nullopt);
  co_return std::move(games->games);
}

asio::awaitable<Result<std::vector<GameInfo>, ClientError>> request_access_grant(RemoteClient& client,
                                                                                 std::string_view token) {
  auto request = http::Request::post(client.api() + "/api/access/grant");
  request.bearer_auth(token);
  request.header("Origin", client.api());
  auto answer = co_await send_json_request(client, std::move(request), "access grant", parse_grant_response);
  if (!answer) co_return fail(std::move(answer).error());
  client.set_grant(answer->grant);
  client.set_cdn(answer->cdn ? std::optional<std::string_view>(*answer->cdn) : std::nullopt);
  co_return std::move(answer->games);
}

asio::awaitable<Result<ChannelPointer, ClientError>> fetch_channel_pointer(const RemoteClient& client,
                                                                           std::string_view slug,
                                                                           std::string_view channel) {
  return lookup_pointer(client, slug, channel, Lookup::Fresh);
}

asio::awaitable<Result<ChannelPointer, ClientError>> fetch_cached_channel_pointer(const RemoteClient& client,
                                                                                  std::string_view slug,
                                                                                  std::string_view channel) {
  return lookup_pointer(client, slug, channel, Lookup::Cached);
}

}  // namespace torvane::client
