#pragma once
// A launcher for the account tests: the fixture's hand-polled io_context and
// test clock, its settings and session files in a private folder of its own,
// and a remote client for the settings' address (no server answers there).

#include <asio/co_spawn.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/sys/app_data.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend::test {

// A grant token the client can read (the server's signature is not its business).
inline constexpr std::string_view READABLE_GRANT =
    "eyJleHAiOjQxMDI0NDQ4MDAsImdhbWVzIjp7ImciOnsic3RhYmxlIjoicGxheSJ9fX0.signature";

struct AccountLauncher {
  LauncherFixture fixture;
  testkit::TempFolder home;
  std::filesystem::path data = home / "data";

  AccountLauncher() { EXPECT_TRUE(sys::create_private_folder(data)); }

  std::shared_ptr<LauncherState> make(Settings settings, std::optional<Session> session = {},
                                      bool settings_file_broken = false) {
    LauncherSetup setup;
    setup.io = fixture.io.get_executor();
    setup.blocking = fixture.blocking.get_executor();
    setup.clock = fixture.clock;
    setup.events = fixture.sink;
    setup.opener = fixture.opener;
    setup.job_body = idle_job;
    setup.after_exit = idle_after_exit;
    setup.settings_path = data / "settings.json";
    setup.session_path = data / "session.json";
    setup.session = std::move(session);
    setup.settings_file_broken = settings_file_broken;
    setup.remote = client::build_remote_client(fixture.io.get_executor(), settings.api_url);
    setup.settings = std::move(settings);
    return LauncherState::create(std::move(setup));
  }

  // Runs a task on the fixture's io_context until it ends.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> result;
    asio::co_spawn(fixture.io, std::move(task), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      result.emplace(std::move(value));
    });
    fixture.poll_until([&] { return result.has_value(); });
    return std::move(*result);
  }

  // Whether a signal waits on the notifier (consuming it).
  bool signalled(runtime::Notifier& notifier) {
    bool woke = false;
    asio::co_spawn(fixture.io, notifier.wait(), [&](std::exception_ptr) { woke = true; });
    fixture.io.poll();
    const bool was_signalled = woke;
    if (!was_signalled) {
      notifier.signal();  // ends the wait just begun
      fixture.io.poll();
    }
    return was_signalled;
  }
};

}  // namespace torvane::backend::test
