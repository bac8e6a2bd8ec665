#include "torvane/backend/studio/publisher_client.hpp"

#include "torvane/backend/account/session.hpp"
#include "torvane/client/remote/remote_client.hpp"

namespace torvane::backend {

Result<publisher::PublisherClient, std::string> make_publisher_client(const std::shared_ptr<LauncherState>& launcher,
                                                                     const TokenProvider& session_token) {
  auto token = session_token(*launcher);
  if (!token) return fail(std::move(token).error());
  publisher::PublisherClientSettings settings;
  settings.api_url = launcher->with_engine([](EngineState& engine) { return engine.settings.api_url; });
  settings.token = std::move(*token);
  settings.user_agent = client::launcher_user_agent();
  // The clock belongs to the launcher, which the handle keeps alive.
  settings.clock = std::shared_ptr<runtime::Clock>(launcher, &launcher->clock());
  return publisher::create_publisher_client(launcher->io_executor(), std::move(settings));
}

Result<publisher::PublisherClient, std::string> make_publisher_client(const std::shared_ptr<LauncherState>& launcher) {
  return make_publisher_client(launcher, &session_token);
}

}  // namespace torvane::backend
