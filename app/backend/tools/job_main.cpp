// torvane-job: runs one install, update, repair or uninstall of one game
// against a catalogue server, in a process of its own, the way the launcher
// would. For crash tests and whole-job benchmarks.

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "torvane/backend/jobs/install_job.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/error_message.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/uninstall.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/allocator.hpp"

namespace backend = torvane::backend;
namespace client = torvane::client;
namespace runtime = torvane::runtime;

namespace {

constexpr std::string_view DEFAULT_CHANNEL = "stable";

constexpr std::string_view USAGE = R"(usage:
  torvane-job --api URL --library DIR --game SLUG --kind install|update|repair|uninstall
      [--channel C] [--delete-extras] [--stats]
      Runs one job of SLUG with DIR as the only library. The channel is the
      installed game's, else stable; --channel C switches an installed game
      to C first, as the launcher's branch choice does. An uninstall keeps
      the files the game does not own unless --delete-extras is given. With
      a session token in TORVANE_JOB_TOKEN (kept out of the command line,
      which every user can read) it first asks for the access grant, else a job
      first fetches the game list; either gives the CDN base. --stats
      prints the job's time and the process's peak memory to stderr.
      Exits 0 when the job succeeds, 1 when it fails (its error on stderr).
)";

// An uninstall is no job of the launcher's: it is a command of its own.
enum class Work { Job, Uninstall };

struct Options {
  std::string api;
  std::string library;
  std::string game;
  std::optional<std::string> channel;  // none: the installed game's, else stable
  std::string token;
  Work work = Work::Job;
  backend::JobKind kind = backend::JobKind::Install;
  client::ExtraFiles extras = client::ExtraFiles::Keep;
  bool stats = false;
};

[[noreturn]] void usage_error(std::string_view message) {
  fmt::print(stderr, "{}\n{}", message, USAGE);
  std::exit(2);
}

void set_kind(Options& options, std::string_view name) {
  if (name == "install") options.kind = backend::JobKind::Install;
  else if (name == "update") options.kind = backend::JobKind::Update;
  else if (name == "repair") options.kind = backend::JobKind::Repair;
  else if (name == "uninstall") options.work = Work::Uninstall;
  else usage_error("unknown kind");
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(fmt::format("{} needs a value", flag));
      return argv[++i];
    };
    if (flag == "--api") options.api = value();
    else if (flag == "--library") options.library = value();
    else if (flag == "--game") options.game = value();
    else if (flag == "--channel") options.channel = value();
    else if (flag == "--kind") set_kind(options, value());
    else if (flag == "--delete-extras") options.extras = client::ExtraFiles::Delete;
    else if (flag == "--stats") options.stats = true;
    else usage_error(fmt::format("unknown flag {}", flag));
  }
  if (options.api.empty() || options.library.empty() || options.game.empty()) usage_error("missing flag");
  if (const char* token = std::getenv("TORVANE_JOB_TOKEN")) options.token = token;
  return options;
}

// Nobody listens: the job's outcome is read from the game's entry.
class Silent final : public backend::EventSink, public backend::Opener {
 public:
  torvane::Result<void, std::string> emit(std::string_view, std::string_view) override { return {}; }
  torvane::Result<void, std::string> open(std::string_view) override { return {}; }
};

std::shared_ptr<backend::LauncherState> launcher_for(runtime::Runtime& rt, const Options& options) {
  auto silent = std::make_shared<Silent>();
  backend::LauncherSetup setup;
  setup.io = rt.io_executor();
  setup.blocking = rt.blocking_executor();
  setup.clock = std::make_shared<runtime::SteadyClock>();
  setup.events = silent;
  setup.opener = silent;
  setup.job_body = backend::run_install_job;
  setup.after_exit = backend::apply_after_exit_task;
  setup.settings.api_url = options.api;
  setup.settings.libraries = {options.library};
  setup.remote = client::build_remote_client(rt.io_executor(), options.api);
  auto launcher = backend::LauncherState::create(std::move(setup));
  const std::string channel = options.channel.value_or(std::string(DEFAULT_CHANNEL));
  launcher->with_engine([&](backend::EngineState& engine) {
    backend::GameEntry game;
    game.slug = options.game;
    game.name = options.game;
    game.channel = channel;
    // The catalogue would list the channel; nothing else is known of it here.
    game.channels[channel] = client::ChannelInfo{};
    engine.games.push_back(std::move(game));
  });
  // An installed game's folder and channel come from its library.
  backend::load_libraries(*launcher);
  return launcher;
}

// A channel asked for moves an installed game to it, install.json and all,
// as choosing a branch in the launcher does.
bool follow_channel(backend::LauncherState& launcher, const Options& options) {
  if (!options.channel) return true;
  auto switched = backend::switch_channel(launcher, options.game, *options.channel);
  if (!switched) fmt::print(stderr, "{}\n", switched.error());
  return static_cast<bool>(switched);
}

bool sign_in(runtime::Runtime& rt, backend::LauncherState& launcher, const std::string& token) {
  auto granted = runtime::block_on(rt.io_executor(), client::request_access_grant(*launcher.current_remote(), token));
  if (!granted) fmt::print(stderr, "access grant: {}\n", granted.error().to_string());
  return static_cast<bool>(granted);
}

// The launcher reads the catalogue before it runs a job, and so learns the
// CDN base the server hands out; the access grant does the same for a session.
bool list_games(runtime::Runtime& rt, backend::LauncherState& launcher) {
  auto listed = runtime::block_on(rt.io_executor(), client::list_games(*launcher.current_remote(), std::nullopt));
  if (!listed) fmt::print(stderr, "game list: {}\n", listed.error().to_string());
  return static_cast<bool>(listed);
}

struct Outcome {
  std::optional<std::string> error;
  std::optional<std::string> notice;
};

Outcome uninstall(runtime::Runtime& rt, backend::LauncherState& launcher, const Options& options) {
  auto dirs = launcher.with_engine([&](backend::EngineState& engine) {
    return backend::installed_dirs(*engine.find_game(options.game));
  });
  if (!dirs) return {std::string(backend::NOT_INSTALLED), {}};
  auto task = [dirs = std::move(*dirs), extras = options.extras] { return client::uninstall_task(dirs, extras); };
  auto removed = runtime::block_on(rt.io_executor(), runtime::run_blocking(rt.blocking_executor(), std::move(task)));
  if (!removed) return {"uninstall task panicked", {}};
  if (!*removed) return {backend::error_message(removed->error()), {}};
  backend::load_libraries(launcher);
  return {};
}

// A staged update that the library load found is applied first, as the
// launcher does before it offers the game again.
void wait_for_apply_at_load(backend::LauncherState& launcher, const Options& options) {
  for (;;) {
    const bool applying = launcher.with_engine([&](backend::EngineState& engine) {
      const backend::GameEntry* game = engine.find_game(options.game);
      return game->location && game->staged_version && !game->watch && !game->error;
    });
    if (!applying) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Outcome run_job(const std::shared_ptr<backend::LauncherState>& launcher, const Options& options) {
  if (auto begun = backend::begin_job(launcher, options.game, options.kind); !begun) return {begun.error(), {}};
  for (;;) {
    auto done = launcher->with_engine([&](backend::EngineState& engine) -> std::optional<Outcome> {
      const backend::GameEntry* game = engine.find_game(options.game);
      if (game->job) return std::nullopt;
      return Outcome{game->error, game->notice};
    });
    if (done) return *done;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  torvane::sys::configure_allocator();
  const Options options = parse(argc, argv);
  runtime::Runtime rt;
  rt.start();
  auto launcher = launcher_for(rt, options);
  if (!follow_channel(*launcher, options)) return 1;
  if (!options.token.empty() && !sign_in(rt, *launcher, options.token)) return 1;
  if (options.token.empty() && options.work == Work::Job && !list_games(rt, *launcher)) return 1;

  wait_for_apply_at_load(*launcher, options);
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = options.work == Work::Uninstall ? uninstall(rt, *launcher, options) : run_job(launcher, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (options.stats) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    fmt::print(stderr, "seconds={:.3f} peak_rss_kib={}\n", took.count(), usage.ru_maxrss);
  }
  if (outcome.notice) fmt::print("{}\n", *outcome.notice);
  if (outcome.error) fmt::print(stderr, "{}\n", *outcome.error);
  launcher.reset();
  rt.stop();
  rt.join();
  return outcome.error ? 1 : 0;
}
