#include "torvane/backend/account/apply_settings.hpp"

#include <utility>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/account/settings_rules.hpp"

namespace torvane::backend {

Result<void, std::string> apply_settings(LauncherState& launcher, Settings settings) {
  settings = normalize_settings(std::move(settings));
  if (settings.api_url.empty()) return fail(std::string("Enter the server address."));
  TORVANE_TRY_VOID(write_launcher_settings(launcher, settings));

  const bool address_changed =
      launcher.with_engine([&](EngineState& engine) { return engine.settings.api_url != settings.api_url; });
  // Also for the same address: the new client starts without a grant and
  // with its default CDN. Work under way keeps the client it took.
  client::RemoteClientOptions options;
  options.clock = launcher.shared_clock();
  launcher.replace_remote(client::build_remote_client(launcher.io_executor(), settings.api_url, options));

  if (address_changed && launcher.session.get()) {
    sign_out_with_message(launcher, std::string(SIGNED_OUT_SERVER_CHANGED));
  }
  launcher.catalogue_fetched_at.set(std::nullopt);
  launcher.with_engine([&](EngineState& engine) { engine.settings = std::move(settings); });
  launcher.notify_changed();
  launcher.refresh_requested.signal();
  return {};
}

}  // namespace torvane::backend
