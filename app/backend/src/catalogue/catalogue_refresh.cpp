#include "torvane/backend/catalogue/catalogue_refresh.hpp"

#include <utility>
#include <vector>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/catalogue/catalogue_merge.hpp"
#include "torvane/backend/catalogue/latest_pointers.hpp"
#include "torvane/backend/state/error_message.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::backend {

namespace {

using client::ClientError;
using Catalogue = std::vector<client::GameInfo>;

std::optional<std::string> current_token(LauncherState& launcher) {
  return launcher.session.with([](const std::optional<Session>& session) -> std::optional<std::string> {
    if (!session) return std::nullopt;
    return session->token;
  });
}

// The catalogue through the grant when signed in, else the public list. A
// grant refused as unauthorised signs the user out (unless that session has
// already ended or been replaced) and falls back to the public list; any
// other failure is the pass's sentence.
asio::awaitable<Result<Catalogue, std::string>> fetch_catalogue(LauncherState& launcher, client::RemoteClient& remote,
                                                                std::optional<std::string> token) {
  if (token) {
    auto granted = co_await client::request_access_grant(remote, *token);
    if (granted) co_return std::move(*granted);
    if (!granted.error().is<ClientError::Unauthorized>()) co_return fail(error_message(granted.error()));
    // It deletes session.json: file work, so on the blocking pool.
    auto sign_out = [&launcher, &token] {
      sign_out_if_current(launcher, *token, std::string(SIGNED_OUT_UNAUTHORIZED));
    };
    static_cast<void>(co_await runtime::run_blocking(launcher.blocking_executor(), std::move(sign_out)));
  }
  auto listed = co_await client::list_games(remote, std::nullopt);
  if (!listed) co_return fail(error_message(listed.error()));
  co_return std::move(*listed);
}

// What an installed game's install record should say of it.
struct RecordCheck {
  client::GameDirs dirs;
  std::string channel;
  std::string name;
};

std::vector<RecordCheck> record_checks(LauncherState& launcher) {
  return launcher.with_engine([](EngineState& engine) {
    std::vector<RecordCheck> checks;
    for (const GameEntry& game : engine.games) {
      if (auto dirs = installed_dirs(game)) checks.push_back({std::move(*dirs), game.channel, game.name});
    }
    return checks;
  });
}

// Writes the catalogue's name back into install records of the same channel.
// Every failure is passed over: the record is only a convenience.
void update_install_names(const std::vector<RecordCheck>& checks) {
  for (const RecordCheck& check : checks) {
    auto record = client::read_install_state(check.dirs);
    if (!record || !*record) continue;
    const client::InstallState& state = **record;
    if (state.channel != check.channel || state.name == check.name) continue;
    static_cast<void>(client::write_install_state(check.dirs, state.game, check.channel, check.name, std::nullopt));
  }
}

}  // namespace

bool catalogue_due(bool forced, std::optional<MonotonicInstant> fetched_at, MonotonicInstant now, bool has_token,
                   std::optional<std::uint64_t> grant_exp, std::uint64_t now_unix_secs) {
  if (forced || !fetched_at || now - *fetched_at > CATALOGUE_MAX_AGE) return true;
  if (!has_token) return false;
  if (!grant_exp) return true;
  const std::uint64_t left = *grant_exp > now_unix_secs ? *grant_exp - now_unix_secs : 0;
  return left < GRANT_RENEWAL_SECS;
}

asio::awaitable<std::optional<std::string>> refresh_catalogue(std::shared_ptr<LauncherState> launcher, bool forced) {
  const std::shared_ptr<client::RemoteClient> remote = launcher->current_remote();
  std::optional<std::string> token = current_token(*launcher);

  std::optional<std::uint64_t> grant_exp;
  if (auto grant = remote->current_grant()) grant_exp = grant->exp;
  const bool due = catalogue_due(forced, launcher->catalogue_fetched_at.get(), launcher->clock().now(),
                                 token.has_value(), grant_exp, sys::unix_time_millis() / 1000);
  if (due) {
    auto fetched = co_await fetch_catalogue(*launcher, *remote, std::move(token));
    if (!fetched) co_return std::move(fetched).error();
    launcher->catalogue_fetched_at.set(launcher->clock().now());
    const Catalogue catalogue = usable_catalogue(std::move(*fetched));
    launcher->with_engine([&](EngineState& engine) { merge_catalogue(engine, catalogue); });
    launcher->notify_changed();

    auto names = [checks = record_checks(*launcher)] { update_install_names(checks); };
    static_cast<void>(co_await runtime::run_blocking(launcher->blocking_executor(), std::move(names)));
  }
  co_return co_await update_latest_pointers(launcher, remote, forced);
}

}  // namespace torvane::backend
