// torvane-commands: the launcher engine without its window, for development
// and tests. It starts the engine as the window does, on a data folder
// against a server address and under the folder's lock (libraries loaded,
// the snapshot emitter and the refresh loop running, no self-update), and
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

#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/backend/commands/start_launcher.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/backend/update/build_settings.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/runtime/cancellation.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"

namespace backend = torvane::backend;
namespace json = torvane::json;
namespace runtime = torvane::runtime;

namespace {

constexpr std::string_view USAGE = R"(usage:
  torvane-commands --data DIR --api URL
      Runs the launcher engine on the data folder DIR (made 0700 when
      missing; refused while another launcher runs on it) against the
      server at URL, and one page command per line of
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

// The launcher of the window, on the given folder and server, without the
// self-update: its tasks are the tool's to end.
torvane::Result<backend::StartedLauncher, backend::StartError> start_engine(runtime::Runtime& rt,
                                                                          const Options& options,
                                                                          const std::shared_ptr<PrintingShell>& shell,
                                                                          BackgroundTasks& background) {
  backend::LauncherServices services;
  services.version = backend::launcher_build_version();
  services.io = rt.io_executor();
  services.blocking = rt.blocking_executor();
  services.clock = std::make_shared<runtime::SteadyClock>();
  services.events = shell;
  services.opener = shell;
  services.start_task = [&background](asio::awaitable<void> task, std::string) { background.spawn(std::move(task)); };
  return backend::start_launcher(std::move(services), backend::StartOverrides{options.data, options.api});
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

// Runs the lines of standard input until they end or a wait fails; the
// status of the program.
int run_session(const std::shared_ptr<backend::LauncherState>& launcher, const std::shared_ptr<PrintingShell>& shell,
                const std::shared_ptr<Output>& out) {
  backend::CommandContext context = backend::command_context(launcher);
  context.dialogs = shell;
  context.restart = [out] { out->line("restart", "launcher", ""); };
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    for (const std::string_view wait : {"wait ", "wait-not "}) {
      if (!line.starts_with(wait)) continue;
      const std::string_view text = std::string_view(line).substr(wait.size());
      if (!wait_for_snapshot(*launcher, text, wait == "wait ")) {
        out->line("error", wait.substr(0, wait.size() - 1), fmt::format("the snapshot never came to that: {}", text));
        return 1;
      }
      line.clear();
    }
    if (!line.empty()) run_command(context, *out, line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  auto out = std::make_shared<Output>();
  auto shell = std::make_shared<PrintingShell>(out);
  runtime::Runtime rt;
  rt.start();
  int status = 1;
  {
    BackgroundTasks background(rt.io_executor());
    auto started = start_engine(rt, options, shell, background);
    if (!started) {
      // The window's own words when another launcher holds the folder.
      if (started.error().kind == backend::StartError::Kind::AlreadyRunning) {
        fmt::print(stderr, "{}\n", started.error().text);
      } else {
        fmt::print(stderr, "can't use {}: {}\n", options.data, started.error().text);
      }
    } else {
      status = run_session(started->state, shell, out);
    }
    background.end();
  }
  rt.stop();
  rt.join();
  return status;
}
