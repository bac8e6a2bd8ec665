#include "torvane/backend/commands/start_launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "torvane/backend/state/snapshot.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;

// An environment variable set (or unset) for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every file and folder below `folder`, with their bytes for files.
std::set<std::string> listing_of(const fs::path& folder) {
  std::set<std::string> entries;
  if (!fs::exists(folder)) return entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    entries.insert(entry.is_regular_file() ? name + "=" + testkit::read_file(entry.path()) : name + "/");
  }
  return entries;
}

asio::awaitable<void> count_run(std::shared_ptr<int> runs) {
  ++*runs;
  co_return;
}

// A start-up on a temporary data folder. The background tasks are started
// on an io_context that runs only when the test polls it.
class StartLauncher : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "app.torvane.launcher"; }

  void write(std::string_view name, std::string_view bytes) { testkit::write_file(data() / name, bytes); }

  std::set<std::string> listing() const { return listing_of(data()); }

  Result<StartedLauncher, StartError> start(StartOverrides overrides = {}) {
    return start_launcher(services_on(io_), std::move(overrides));
  }

  Result<StartedLauncher, StartError> start_on(asio::io_context& io) { return start_launcher(services_on(io)); }

  LauncherServices services_on(asio::io_context& io) {
    LauncherServices services;
    services.version = "0.1.4";
    services.io = io.get_executor();
    services.blocking = blocking_.get_executor();
    services.clock = clock_;
    services.events = sink_;
    services.opener = std::make_shared<test::RecordingOpener>();
    // A lambda coroutine would outlive its captures; the count goes in by value.
    services.launcher_update_task = [runs = update_task_runs_](std::shared_ptr<LauncherState>) {
      return count_run(runs);
    };
    return services;
  }

  testkit::TempFolder home_;
  ScopedVariable xdg_{"XDG_DATA_HOME", home_.path().string()};
  ScopedVariable api_{"TORVANE_API", "http://127.0.0.1:9"};
  asio::io_context io_;
  asio::thread_pool blocking_{1};
  // The machine's clock: the tasks' sleeps are then the io_context's timers,
  // which go with it at the end.
  std::shared_ptr<runtime::Clock> clock_ = std::make_shared<runtime::SteadyClock>();
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::shared_ptr<int> update_task_runs_ = std::make_shared<int>(0);
};

struct FileCase {
  const char* name;
  std::optional<std::string> settings_file;  // none: no settings.json
  std::optional<std::string> session_file;   // none: no session.json
  std::optional<std::string> api_variable;   // none: TORVANE_API unset
  // What the launcher starts with.
  std::string api_url;
  std::uint64_t interval = 60;
  bool auto_download = true;
  std::vector<std::string> libraries = {};  // empty: the default library only
  bool signed_in = false;
  bool broken = false;  // settings.json was there but did not parse
};

const std::string SESSION_HERE = R"({"api":"http://127.0.0.1:9","token":"t","email":"a@example.com","name":"Ann"})";

TEST_F(StartLauncher, TheUsersFilesAreReadLenientlyAndLeftAsTheyAre) {
  const std::string local = "http://127.0.0.1:9";
  const FileCase cases[] = {
      {"no files", {}, {}, local, local},
      {"no files, no TORVANE_API", {}, {}, {}, "https://catalogue.torvane.example"},
      {"no files, empty TORVANE_API", {}, {}, "", ""},
      {"only an interval below the range", R"({"check_interval_secs": 5})", {}, local, local, 30},
      {"the file's address wins", R"({"api_url": " http://127.0.0.1:8/// "})", {}, local, "http://127.0.0.1:8"},
      {"a key twice", R"({"api_url": "http://a", "api_url": "http://b"})", {}, local, local, 60, true, {}, false,
       true},
      {"a trailing comma", R"({"check_interval_secs": 45,})", {}, local, local, 60, true, {}, false, true},
      {"a byte-order mark", "\xEF\xBB\xBF{\"check_interval_secs\": 45}", {}, local, local, 60, true, {}, false, true},
      {"a wrong type", R"({"check_interval_secs": "45"})", {}, local, local, 60, true, {}, false, true},
      {"the array form", R"(["http://127.0.0.1:7", ["/games"], 45, false])", {}, local, "http://127.0.0.1:7", 45,
       false, {"/games"}},
      {"unknown keys", R"({"theme": {"dark": [1, 2]}, "check_interval_secs": 500, "future": null})", {}, local,
       local, 120},
      {"libraries trimmed and unique", R"({"libraries": ["/a", " /a ", "  ", "/b"]})", {}, local, local, 60, true,
       {"/a", "/b"}},
      {"a folder of that name", std::nullopt, {}, local, local},
      {"the session for this address", {}, SESSION_HERE, local, local, 60, true, {}, true},
      {"a session for another address", {}, SESSION_HERE, "http://127.0.0.1:8", "http://127.0.0.1:8"},
      {"a session whose address ends in /", {},
       R"({"api":"http://127.0.0.1:9/","token":"t","email":"a@example.com","name":"Ann"})", local, local},
      {"a null session", {}, "null", local, local},
      {"a session without a name", {}, R"({"api":"http://127.0.0.1:9","token":"t","email":"a@example.com"})",
       local, local},
      {"a session with unknown keys", {},
       R"({"api":"http://127.0.0.1:9","token":"t","email":"a@example.com","name":"Ann","x":[1]})", local, local,
       60, true, {}, true},
      {"a session as an array", {}, R"(["http://127.0.0.1:9","t","a@example.com","Ann"])", local, local, 60, true,
       {}, true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const testkit::TempFolder home;
    const ScopedVariable xdg("XDG_DATA_HOME", home.path().string());
    const ScopedVariable api("TORVANE_API", c.api_variable);
    const fs::path folder = home.path() / "app.torvane.launcher";
    if (std::string_view(c.name) == "a folder of that name") fs::create_directories(folder / "settings.json");
    if (c.settings_file) testkit::write_file(folder / "settings.json", *c.settings_file);
    if (c.session_file) testkit::write_file(folder / "session.json", *c.session_file);
    const std::set<std::string> before = listing_of(folder);

    asio::io_context io;
    auto started = start_on(io);
    ASSERT_TRUE(started) << started.error().text;
    const EngineState engine = started->state->with_engine([](EngineState& e) { return e; });
    EXPECT_EQ(engine.settings.api_url, c.api_url);
    EXPECT_EQ(engine.settings.check_interval_secs, c.interval);
    EXPECT_EQ(engine.settings.auto_download, c.auto_download);
    const std::vector<std::string> libraries =
        c.libraries.empty() ? std::vector<std::string>{(folder / "library").string()} : c.libraries;
    EXPECT_EQ(engine.settings.libraries, libraries);
    EXPECT_EQ(engine.account.has_value(), c.signed_in);
    EXPECT_EQ(started->state->session.get().has_value(), c.signed_in);
    EXPECT_EQ(started->state->settings_file_broken.get(), c.broken);
    EXPECT_EQ(engine.launcher_update.phase, "");
    // Nothing written: the lock file is all that is new.
    std::set<std::string> after = listing_of(folder);
    EXPECT_EQ(after.erase(std::string(INSTANCE_LOCK_NAME) + "="), 1u);
    EXPECT_EQ(after, before);
  }
}

TEST_F(StartLauncher, TheDataFolderIsMadeTheUsersAloneAndLocked) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().text;
  struct stat info {};
  ASSERT_EQ(::stat(data().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(started->instance_lock.held());
  EXPECT_EQ(listing(), (std::set<std::string>{std::string(INSTANCE_LOCK_NAME) + "="}));
  EXPECT_EQ(started->state->settings_path(), data() / "settings.json");
  EXPECT_EQ(started->state->session_path(), data() / "session.json");
}

TEST_F(StartLauncher, ASecondLauncherOnTheFolderIsTurnedAway) {
  auto first = start();
  ASSERT_TRUE(first);
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, StartError::Kind::AlreadyRunning);
  EXPECT_EQ(second.error().text,
            "Torvane is already running with the data folder " + data().string() + ".");
}

// The command-line tool's start: its own folder and server address.
TEST_F(StartLauncher, OverridesTakeThePlaceOfTheUsersFolderAndAddress) {
  const fs::path chosen = home_.path() / "elsewhere" / "data";
  testkit::write_file(chosen / "settings.json", R"({"api_url": "http://127.0.0.1:8", "check_interval_secs": 45})");
  testkit::write_file(chosen / "session.json",
                      R"({"api":"http://127.0.0.1:7/","token":"t","email":"a@example.com","name":"Ann"})");
  auto started = start(StartOverrides{chosen, "http://127.0.0.1:7/"});
  ASSERT_TRUE(started) << started.error().text;
  const EngineState engine = started->state->with_engine([](EngineState& e) { return e; });
  // The address as it was given; the rest from the folder's settings.
  EXPECT_EQ(engine.settings.api_url, "http://127.0.0.1:7/");
  EXPECT_EQ(engine.settings.check_interval_secs, 45u);
  EXPECT_EQ(engine.settings.libraries, std::vector<std::string>{(chosen / "library").string()});
  // The session is kept for the given address, not the settings' one.
  EXPECT_TRUE(engine.account.has_value());
  EXPECT_EQ(started->state->settings_path(), chosen / "settings.json");
  EXPECT_EQ(started->state->session_path(), chosen / "session.json");
  EXPECT_TRUE(fs::exists(chosen / INSTANCE_LOCK_NAME));
  EXPECT_FALSE(fs::exists(data()));

  auto second = start(StartOverrides{chosen, {}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, StartError::Kind::AlreadyRunning);
  EXPECT_EQ(second.error().text, "Torvane is already running with the data folder " + chosen.string() + ".");
  // Another folder is another launcher's.
  EXPECT_TRUE(start());
}

TEST_F(StartLauncher, TheTasksStartInTheirOrderAndTheUpdateTaskOnlyWhenThereIsOne) {
  for (const bool updates : {true, false}) {
    SCOPED_TRACE(updates);
    const testkit::TempFolder folder;
    std::vector<std::string> names;
    LauncherServices services = services_on(io_);
    if (!updates) services.launcher_update_task = nullptr;
    services.start_task = [&names](asio::awaitable<void>, std::string name) { names.push_back(std::move(name)); };
    ASSERT_TRUE(start_launcher(std::move(services), StartOverrides{folder.path(), {}}));
    std::vector<std::string> expected = {"emit_snapshots", "refresh_loop"};
    if (updates) expected.push_back("launcher_update_task");
    EXPECT_EQ(names, expected);
  }
}

TEST_F(StartLauncher, AFolderThatCannotBeMadeFailsTheStartWithTheSystemsText) {
  testkit::write_file(home_.path() / "file", "");
  const ScopedVariable xdg("XDG_DATA_HOME", (home_.path() / "file").string());
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, StartError::Kind::Failed);
  EXPECT_FALSE(started.error().text.empty());
}

// The tasks are started, not run: this io_context runs only when polled
// (the window tests see them run).
TEST_F(StartLauncher, UntilTheTasksRunTheSnapshotShowsTheStartValues) {
  auto started = start();
  ASSERT_TRUE(started);
  EXPECT_EQ(*update_task_runs_, 0);
  const std::string snapshot = get_snapshot(*started->state);
  EXPECT_NE(snapshot.find(R"("launcher_update":{"phase":"","version":null,"notes":null,"done_bytes":0,)"
                          R"("total_bytes":null,"error":null,"checked_ms":null})"),
            std::string::npos)
      << snapshot;
  EXPECT_NE(snapshot.find(R"("version":"0.1.4")"), std::string::npos);
  EXPECT_NE(snapshot.find(R"("games":[],"last_checked_ms":null,"checking":false,"server_error":null)"),
            std::string::npos);
}

}  // namespace
}  // namespace torvane::backend
