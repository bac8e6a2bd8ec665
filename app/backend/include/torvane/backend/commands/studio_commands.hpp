#pragma once
// The studio screens' requests to the server's studio API, and cancelling
// and clearing a publish. (publish_build is the studio concern's
// start_publish itself.)

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"
#include "torvane/json/value.hpp"

namespace torvane::backend {

inline constexpr std::string_view NOT_AN_API_PATH = "Not an API path.";
inline constexpr std::string_view INVALID_HTTP_METHOD = "invalid HTTP method";

// Begins with "/api/" and holds no "..", no encoded dot ("%2E", "%2e"), no
// backslash, "#", control byte or white space: joined to the server's
// address it can name nothing but a path of the server's API.
bool is_api_path(std::string_view path);

// In this order: the path, the method (a standard name or any other token,
// sent as written), the signed-in user. Then the request goes with the
// user's token; with `expose`, versions the server asks for are exposed
// first (the message "Copying {} {} to the public CDN…" posted once) and
// the request sent again. The server's JSON answer, or the short form of
// the error.
asio::awaitable<Result<json::Value, std::string>> studio_request(std::shared_ptr<LauncherState> launcher,
                                                                 std::string method, std::string path,
                                                                 std::optional<json::Value> body, bool expose);

// Sets the last publish's cancel flag, if there ever was one.
void cancel_publish(LauncherState& launcher);

// Removes a publish record that is done or failed; signals a change in every case.
void clear_publish(LauncherState& launcher);

}  // namespace torvane::backend
