/*
 * Starts, cancels and ends a user's session, and opens web addresses. The sign-in address in the
 * engine state and the cancel flag in the launcher tie the calls together: sign_in reuses a
 * pending address or starts a task, and cancel_sign_in drops both. Sign-out takes the session away
 * first, then tells the server, then refreshes.
 */
#include "torvane/backend/commands/account_commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/catalogue/sign_in.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/client/remote/account.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::backend {

Result<void, std::string> sign_in(const std::shared_ptr<LauncherState>& launcher) {
  // The address is copied out so that it is opened after the engine callback has returned.
  auto shown = launcher->with_engine([](EngineState& engine) -> std::optional<std::string> {
    if (!engine.sign_in) return std::nullopt;
    return engine.sign_in->url;
  });
  if (shown) return open_web_address(*launcher, *shown);

  runtime::CancelFlag fresh;
  // An earlier attempt is cancelled before its flag is replaced, otherwise nothing here could
  // reach it any more.
  launcher->sign_in_cancel.with([&](std::optional<runtime::CancelFlag>& flag) {
    if (flag) flag->cancel();
    flag = fresh;
  });
  runtime::spawn_detached(launcher->io_executor(), sign_in_task(launcher, std::move(fresh)), "sign_in_task");
  return {};
}

void cancel_sign_in(LauncherState& launcher) {
  // Taking the flag out means a second cancel finds none, though it still clears the address and
  // notifies.
  auto flag = launcher.sign_in_cancel.with([](std::optional<runtime::CancelFlag>& held) {
    return std::exchange(held, std::nullopt);
  });
  if (flag) flag->cancel();
  launcher.with_engine([](EngineState& engine) { engine.sign_in.reset(); });
  launcher.notify_changed();
}

asio::awaitable<void> sign_out(std::shared_ptr<LauncherState> launcher) {
  // Forgotten before the server revokes it, so a refresh meeting the revoked
  // token finds it no longer current and leaves the message to this sign-out.
  const std::optional<Session> session =
      launcher->session.with([](std::optional<Session>& held) { return std::exchange(held, std::nullopt); });
  if (session) {
    const auto remote = launcher->current_remote();
    // The server's result is dropped on purpose: the local sign-out goes on even when the request
    // fails.
    static_cast<void>(co_await client::request_sign_out(*remote, session->token));
    // It deletes session.json: file work, so not on the runtime's threads.
    auto forget = [launcher, text = fmt::format("Signed out {}.", session->email)] {
      sign_out_with_message(*launcher, text);
    };
    static_cast<void>(co_await runtime::run_blocking(launcher->blocking_executor(), std::move(forget)));
  }
  co_await run_refresh(launcher, true);
}

Result<void, std::string> open_url(LauncherState& launcher, std::string_view url) {
  return open_web_address(launcher, url);
}

}  // namespace torvane::backend
