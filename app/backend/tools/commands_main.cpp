// torvane-commands: the launcher engine without its window, for development
// and tests. It starts the engine on a data folder against a server address
// (libraries loaded, the snapshot emitter and the refresh loop running) and
// runs the page's commands from standard input, one a line, printing every
// answer and every event on standard output.

#include <unistd.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "torvane/backend/account/session_file.hpp"
#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/backend/jobs/install_job.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/runtime/cancellation.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/sys/app_data.hpp"

namespace backend = torvane::backend;
namespace client = torvane::client;
namespace json = torvane::json;
namespace runtime = torvane::runtime;

namespace {

constexpr std::string_view USAGE = R"(usage:
  torvane-commands --data DIR --api URL
      Runs the launcher engine on the data folder DIR (made 0700 when
      missing) against the server at URL, and one page command per line of
      standard input: its name, then optionally its JSON arguments
      ("install {"slug":"demo"}"). Each answer is printed as
      "answer NAME JSON" or "error NAME TEXT", each event as
      "event NAME JSON", each address or folder the engine opens as
      "open TARGET"; dialogs answer null. Two more lines help scripts:
      "wait TEXT" waits (up to a minute) until the snapshot contains TEXT,
      "wait-not TEXT" until it no longer does. Ends at the end of input.
)";
constexpr auto WAIT_LIMIT = std::chrono::seconds(60);

struct Options {
  std::string data;
  std::string api;
};

[[noreturn]] void usage_error(std::string_view message) {
  fmt::print(stderr, "{}\n{}", message, USAGE);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage_error(fmt::format("{} needs a value", flag));
    if (flag == "--data") {
      options.data = argv[++i];
    } else if (flag == "--api") {
      options.api = argv[++i];
    } else {
      usage_error(fmt::format("unknown flag {}", flag));
    }
  }
  if (options.data.empty() || options.api.empty()) usage_error("missing flag");
  return options;
}

// Lines from several threads never mix.
class Output {
 public:
  void line(std::string_view kind, std::string_view name, std::string_view text) {
    std::lock_guard lock(mutex_);
    fmt::print("{} {} {}\n", kind, name, text);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class PrintingShell final : public backend::EventSink, public backend::Opener, public backend::Dialogs {
 public:
  explicit PrintingShell(std::shared_ptr<Output> out) : out_(std::move(out)) {}
  torvane::Result<void, std::string> emit(std::string_view event, std::string_view payload) override {
    out_->line("event", event, payload);
    return {};
  }
  torvane::Result<void, std::string> open(std::string_view target) override {
    out_->line("open", target, "");
    return {};
  }
  void pick_folder(Answer done) override { done(std::nullopt); }
  void save_file(std::string, Answer done) override { done(std::nullopt); }

 private:
  std::shared_ptr<Output> out_;
};

// Waits for the one answer of a call.
class AwaitedAnswer final : public backend::PageAnswer {
 public:
  struct Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::pair<bool, std::string>> answer;
  };
  explicit AwaitedAnswer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json) override { put(true, std::move(json)); }
  void reject(std::string text) override { put(false, std::move(text)); }

 private:
  void put(bool ok, std::string text) {
    std::lock_guard lock(slot_->mutex);
    slot_->answer.emplace(ok, std::move(text));
    slot_->changed.notify_all();
  }
  std::shared_ptr<Slot> slot_;
};

// The engine's own tasks, ended before the program ends: each holds the
// launcher while it waits, so none may be left behind.
class BackgroundTasks {
 public:
  explicit BackgroundTasks(asio::any_io_executor io) : io_(std::move(io)) {}

  void spawn(asio::awaitable<void> task) {
    scopes_.emplace_back(io_);
    ++*running_;
    asio::co_spawn(scopes_.back().executor(), std::move(task),
                   scopes_.back().bind([running = running_](std::exception_ptr) { --*running; }));
  }
  void end() {
    for (const runtime::CancelScope& scope : scopes_) scope.cancel();
    const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (*running_ > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  asio::any_io_executor io_;
  std::vector<runtime::CancelScope> scopes_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

std::shared_ptr<backend::LauncherState> start_engine(runtime::Runtime& rt, const Options& options,
                                                     const std::shared_ptr<PrintingShell>& shell,
                                                     BackgroundTasks& background) {
  const std::filesystem::path data = options.data;
  if (auto made = torvane::sys::create_private_folder(data); !made) {
    fmt::print(stderr, "can't use {}: {}\n", options.data, made.error().describe());
    std::exit(1);
  }
  backend::LoadedSettings loaded = backend::load_startup_settings(data);
  loaded.settings.api_url = options.api;
  backend::LauncherSetup setup;
  setup.io = rt.io_executor();
  setup.blocking = rt.blocking_executor();
  setup.clock = std::make_shared<runtime::SteadyClock>();
  setup.events = shell;
  setup.opener = shell;
  setup.job_body = backend::run_install_job;
  setup.after_exit = backend::apply_after_exit_task;
  setup.settings_path = data / backend::SETTINGS_FILE_NAME;
  setup.session_path = data / "session.json";
  setup.session = backend::load_session_file(setup.session_path, options.api);
  setup.settings_file_broken = loaded.broken;
  setup.remote = client::build_remote_client(rt.io_executor(), options.api);
  setup.settings = std::move(loaded.settings);
  auto launcher = backend::LauncherState::create(std::move(setup));
  backend::load_libraries(*launcher);
  background.spawn(backend::emit_snapshots(launcher));
  background.spawn(backend::refresh_loop(launcher));
  return launcher;
}

void run_command(const backend::CommandContext& context, Output& out, std::string_view line) {
  const std::size_t space = line.find(' ');
  const std::string name(line.substr(0, space));
  const std::string_view text = space == std::string_view::npos ? std::string_view("{}") : line.substr(space + 1);
  auto arguments = json::parse<json::Value>(text);
  if (!arguments) {
    out.line("error", name, fmt::format("arguments: {}", arguments.error().to_string()));
    return;
  }
  auto slot = std::make_shared<AwaitedAnswer::Slot>();
  backend::PageCall call{name, std::move(*arguments), std::make_unique<AwaitedAnswer>(slot)};
  if (!backend::dispatch_command(context, std::move(call))) {
    out.line("error", name, fmt::format("Command {} not found", name));
    return;
  }
  std::unique_lock lock(slot->mutex);
  slot->changed.wait(lock, [&] { return slot->answer.has_value(); });
  out.line(slot->answer->first ? "answer" : "error", name, slot->answer->second);
}

// False when the snapshot never came to (or left) holding the text.
bool wait_for_snapshot(backend::LauncherState& launcher, std::string_view text, bool present) {
  const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while ((backend::get_snapshot(launcher).find(text) != std::string::npos) != present) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto out = std::make_shared<Output>();
  auto shell = std::make_shared<PrintingShell>(out);
  runtime::Runtime rt;
  rt.start();
  int status = 0;
  {
    BackgroundTasks background(rt.io_executor());
    auto launcher = start_engine(rt, options, shell, background);
    backend::CommandContext context = backend::command_context(launcher);
    context.dialogs = shell;
    context.restart = [out] { out->line("restart", "launcher", ""); };
    for (std::string line; status == 0 && std::getline(std::cin, line);) {
      if (line.empty()) continue;
      for (const std::string_view wait : {"wait ", "wait-not "}) {
        if (!line.starts_with(wait)) continue;
        const std::string_view text = std::string_view(line).substr(wait.size());
        if (!wait_for_snapshot(*launcher, text, wait == "wait ")) {
          out->line("error", wait.substr(0, wait.size() - 1), fmt::format("the snapshot never came to that: {}", text));
          status = 1;
        }
        line.clear();
      }
      if (!line.empty()) run_command(context, *out, line);
    }
    background.end();
  }
  rt.stop();
  rt.join();
  return status;
}
