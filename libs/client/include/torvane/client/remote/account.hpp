#pragma once
// Device-code sign-in and the requests of a signed-in account.

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/remote/records.hpp"
#include "torvane/client/remote/remote_client.hpp"

namespace torvane::client {

// The outcome of one poll of the device-code sign-in.
struct DeviceTokenPoll {
  struct Pending {};   // the user has not confirmed yet
  struct SlowDown {};  // poll less often
  struct Token {
    std::string access_token;
  };
  struct Denied {};
  struct Expired {};
  using Outcome = std::variant<Pending, SlowDown, Token, Denied, Expired>;
  Outcome outcome;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(outcome);
  }
};

// The signed-in user; a text the server's answer lacks is empty.
struct Account {
  std::string email;
  std::string name;
};

inline constexpr std::string_view CLIENT_ID = "torvane-launcher";

asio::awaitable<Result<DeviceCode, ClientError>> request_device_code(const RemoteClient& client);
asio::awaitable<Result<DeviceTokenPoll, ClientError>> poll_device_token(const RemoteClient& client,
                                                                        std::string_view device_code);
asio::awaitable<Result<Account, ClientError>> fetch_account(const RemoteClient& client, std::string_view token);
asio::awaitable<Result<void, ClientError>> request_sign_out(const RemoteClient& client, std::string_view token);
asio::awaitable<Result<void, ClientError>> request_join_channel(const RemoteClient& client, std::string_view token,
                                                                std::string_view slug, std::string_view channel);

// The outcome of a token-poll answer: its status and its whole body.
Result<DeviceTokenPoll, ClientError> classify_token_poll(int status, std::string_view body);

}  // namespace torvane::client
