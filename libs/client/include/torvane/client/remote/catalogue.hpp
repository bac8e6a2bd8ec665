#pragma once
// The requests with which the launcher learns what the server offers: the
// game list, the access grant of a signed-in user, and channel pointers.
// The game list and the grant also keep the client's CDN base and grant
// current.

#include <asio/awaitable.hpp>

#include <optional>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/remote/records.hpp"
#include "torvane/client/remote/remote_client.hpp"

namespace torvane::client {

// GET "{api}/api/games"; on success sets the CDN base from the answer's `cdn`
// (none restores the default).
asio::awaitable<Result<std::vector<GameInfo>, ClientError>> list_games(RemoteClient& client,
                                                                       std::optional<std::string_view> token);

// POST "{api}/api/access/grant"; on success sets the grant, then the CDN base,
// and gives the games the user may see. A failure leaves the client untouched.
asio::awaitable<Result<std::vector<GameInfo>, ClientError>> request_access_grant(RemoteClient& client,
                                                                                 std::string_view token);

// The API's fresh pointer: the private route when the grant covers the
// channel, else the public one.
asio::awaitable<Result<ChannelPointer, ClientError>> fetch_channel_pointer(const RemoteClient& client,
                                                                           std::string_view slug,
                                                                           std::string_view channel);

// The cached pointer: the private route when the grant covers the channel,
// else the channel file below the CDN base.
asio::awaitable<Result<ChannelPointer, ClientError>> fetch_cached_channel_pointer(const RemoteClient& client,
                                                                                  std::string_view slug,
                                                                                  std::string_view channel);

}  // namespace torvane::client
