#include "torvane/backend/account/session.hpp"

#include <asio/post.hpp>

#include <utility>

#include "torvane/backend/account/session_file.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/sys/app_data.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/sys/token_protection.hpp"

namespace torvane::backend {

namespace {

// The keyring item a saved text names goes on the blocking pool; nobody waits
// for it, and a plain token names none.
void forget_later(LauncherState& launcher, std::string saved) {
  if (!saved.starts_with(sys::SECRET_SERVICE_PREFIX)) return;
  asio::post(launcher.blocking_executor(), [saved = std::move(saved)] { sys::forget_token(saved); });
}

// What replacing the file did: the protected text now saved, and the one it
// replaced (empty when there was none).
struct SavedSession {
  std::string saved_token;
  std::string replaced_token;
};

Result<SavedSession, std::string> save_session_file(const std::filesystem::path& path, const Session& session) {
  std::optional<Session> previous = read_saved_session(path);
  Session saved = session;
  saved.token = sys::protect_token(session.token);
  auto written = sys::write_private_file(path, session_file_json(saved));
  if (!written) {
    // The new item would have no file naming it.
    sys::forget_token(saved.token);
    return fail(written.error().to_string());
  }
  return SavedSession{std::move(saved.token), previous ? std::move(previous->token) : std::string()};
}

// What follows forgetting the session in memory.
void finish_sign_out(LauncherState& launcher, std::string text) {
  std::optional<Session> saved = read_saved_session(launcher.session_path());
  static_cast<void>(sys::remove_file(launcher.session_path()));
  if (saved) forget_later(launcher, std::move(saved->token));
  if (auto remote = launcher.current_remote()) remote->set_grant(std::nullopt);
  launcher.with_engine([&](EngineState& engine) {
    engine.account.reset();
    post_message(engine, std::move(text));
  });
  launcher.notify_changed();
}

}  // namespace

Result<std::string, std::string> session_token(LauncherState& launcher) {
  auto token = launcher.session.with([](const std::optional<Session>& session) -> std::optional<std::string> {
    if (!session) return std::nullopt;
    return session->token;
  });
  if (!token) return fail(std::string(SIGN_IN_FIRST));
  return std::move(*token);
}

asio::awaitable<Result<void, std::string>> store_session(std::shared_ptr<LauncherState> launcher, Session session) {
  auto save = [path = launcher->session_path(), session] { return save_session_file(path, session); };
  auto saved = co_await runtime::run_blocking(launcher->blocking_executor(), std::move(save));
  if (!saved) co_return fail(std::move(saved).error().text);
  if (!*saved) co_return fail(std::move(*saved).error());

  Account account{session.email, session.name};
  launcher->session.set(std::move(session));
  launcher->with_engine([&](EngineState& engine) { engine.account = std::move(account); });
  launcher->notify_changed();
  if ((*saved)->replaced_token != (*saved)->saved_token) forget_later(*launcher, std::move((*saved)->replaced_token));
  co_return Result<void, std::string>();
}

void sign_out_with_message(LauncherState& launcher, std::string text) {
  launcher.session.set(std::nullopt);
  finish_sign_out(launcher, std::move(text));
}

bool sign_out_if_current(LauncherState& launcher, std::string_view token, std::string text) {
  const bool current = launcher.session.with([token](std::optional<Session>& session) {
    if (!session || session->token != token) return false;
    session.reset();
    return true;
  });
  if (current) finish_sign_out(launcher, std::move(text));
  return current;
}

}  // namespace torvane::backend
