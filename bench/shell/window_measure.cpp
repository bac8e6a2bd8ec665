// shell_window_measure: the launcher's window against a local catalogue of
// 500 games, under the caller's X display (bench/shell/window.sh runs it in
// Xvfb). For each run, a fresh data folder and:
//   first snapshot  time from starting `torvane` until the page shows a
//                   snapshot (the account row of the sidebar is drawn);
//   500 games       until the sidebar lists the catalogue's games;
//   at rest         the PSS of the launcher with its web and network
//                   processes, REST seconds after the games are shown
//                   (the first refresh pass has ended by then).
// The same for shell_bare_window, a plain WebKitGTK window whose one-line
// page, from a URI scheme of its own, makes one call: time to that call's
// answer, and its PSS at rest. Medians of the runs, and the first snapshot's
// time over the bare window's.
//
// Usage: shell_window_measure TORVANE BARE_WINDOW
//   TORVANE_SHELL_BENCH_RUNS   runs of each (default 5)
//   TORVANE_SHELL_BENCH_GAMES  games in the catalogue (default 500)
//   TORVANE_SHELL_BENCH_REST   seconds before memory is read (default 10)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/publish.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace cs = torvane::catalogue_server;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& message) {
  fmt::print(stderr, "shell_window_measure: {}\n", message);
  std::exit(1);
}

std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoul(value, nullptr, 10) : fallback;
}

std::unique_ptr<cs::Server> serve_catalogue(const fs::path& folder, std::size_t games) {
  auto catalogue = cs::Catalogue::open(folder / "catalogue");
  if (!catalogue) die(catalogue.error());
  for (std::size_t i = 0; i < games; ++i) {
    cs::Game game;
    game.slug = fmt::format("game-{:03}", i);
    game.name = fmt::format("Game {:03}", i);
    if (auto added = (*catalogue)->add_game(game); !added) die(added.error());
    cs::Channel stable;
    stable.name = "stable";
    if (auto added = (*catalogue)->add_channel(game.slug, stable); !added) die(added.error());
    cs::PublishSpec spec;
    spec.folder = folder / "builds" / game.slug;
    spec.game = game.slug;
    spec.version = "1.0.0";
    if (auto published = cs::publish_files(**catalogue, spec, {{"game.bin", game.name}}); !published) {
      die(published.error());
    }
  }
  auto server = cs::Server::start(*catalogue);
  if (!server) die(server.error());
  return std::move(*server);
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Child spawn(const std::string& program, const std::vector<std::string>& environment) {
  std::vector<std::string> env;
  for (char** at = environ; *at; ++at) env.emplace_back(*at);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  Child child;
  // A session of its own, as a desktop starts a program: the kernel then
  // shares the processor between sessions first, so the catalogue server in
  // this process, which stands for a server elsewhere, takes nothing from the
  // window's share on a busy machine.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  if (posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv, envp.data()) != 0) {
    die("cannot start " + program);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

void end(Child& child) {
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  ::close(child.out);
  std::this_thread::sleep_for(300ms);  // its web processes follow
}

// The process and everything it started, from one /proc scan.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[at]) tree.push_back(pid);
    }
  }
  return tree;
}

// Megabytes of PSS of the process and everything it started, in all and
// by program name.
struct Memory {
  double total = 0;
  std::map<std::string, double> by_program;
};

Memory pss_of(pid_t root) {
  Memory memory;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::uint64_t kib = 0;
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) kib += std::strtoull(line.c_str() + 4, nullptr, 10);
    }
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    const double mb = static_cast<double>(kib) * 1024.0 / 1e6;
    memory.total += mb;
    memory.by_program[name] += mb;
  }
  return memory;
}

std::string breakdown(const Memory& memory) {
  std::string text;
  for (const auto& [name, mb] : memory.by_program) {
    if (mb >= 1) text += fmt::format("{}{} {:.0f}", text.empty() ? "" : ", ", name, mb);
  }
  return text;
}

class Screen {
 public:
  Screen() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) die("no X display (run it through bench/shell/window.sh)");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~Screen() { xcb_disconnect(connection_); }

  // The top-level window with this title, and its place on the screen.
  std::optional<std::pair<int, int>> find(const std::string& title) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto* name = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
      if (name) {
        const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                               static_cast<std::size_t>(xcb_get_property_value_length(name)));
        if (text == title) {
          auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
          if (geometry) found = std::pair<int, int>{geometry->x, geometry->y};
          std::free(geometry);
        }
        std::free(name);
      }
    }
    std::free(tree);
    return found;
  }

  // Whether a rectangle of the screen shows text on the page's light
  // background: enough dark pixels, and most of them light (a window not yet
  // drawn is black or white).
  bool shows_text(int x, int y, int width, int height, std::size_t min_dark) {
    auto* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!image) return false;
    const std::uint8_t* pixels = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    std::size_t dark = 0;
    std::size_t light = 0;
    std::size_t white = 0;
    for (int at = 0; at + 3 < length; at += 4) {
      const int sum = pixels[at] + pixels[at + 1] + pixels[at + 2];
      if (sum < 3 * 128) ++dark;
      if (sum > 3 * 200 && sum < 3 * 252) ++light;
      if (sum >= 3 * 252) ++white;
    }
    std::free(image);
    const std::size_t all = static_cast<std::size_t>(length / 4);
    return dark >= min_dark && light * 2 > all && white * 10 < all;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
};

struct LauncherRun {
  double first_snapshot = 0;
  double games_shown = 0;
  Memory memory;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::chrono::seconds rest() { return std::chrono::seconds(setting("TORVANE_SHELL_BENCH_REST", 10)); }

LauncherRun run_launcher(const std::string& program, const std::string& api, Screen& screen) {
  const torvane::testkit::TempFolder home;
  const auto start = Clock::now();
  Child launcher = spawn(program, {"XDG_DATA_HOME=" + home.path().string(), "TORVANE_API=" + api,
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1",
                                   "TORVANE_LAUNCHER_UPDATE_URL="});
  LauncherRun run;
  while (seconds_since(start) < 60) {
    const auto window = screen.find("Torvane");
    if (window) {
      const auto [x, y] = *window;
      // The sidebar's account row, then its list of games.
      if (run.first_snapshot == 0 && screen.shows_text(x + 60, y + 612, 170, 52, 40)) {
        run.first_snapshot = seconds_since(start);
      }
      if (run.first_snapshot != 0 && screen.shows_text(x + 16, y + 120, 216, 400, 800)) {
        run.games_shown = seconds_since(start);
        break;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  if (run.games_shown == 0) die("the launcher never showed the games");
  std::this_thread::sleep_for(rest());
  run.memory = pss_of(launcher.pid);
  end(launcher);
  return run;
}

struct BareRun {
  double answered = 0;
  Memory memory;
};

BareRun run_bare(const std::string& program) {
  const torvane::testkit::TempFolder home;
  const auto start = Clock::now();
  Child bare = spawn(program, {"XDG_DATA_HOME=" + home.path().string(), "XDG_CACHE_HOME=" + home.path().string(),
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1"});
  pollfd wait{bare.out, POLLIN, 0};
  BareRun run;
  if (::poll(&wait, 1, 60'000) == 1) run.answered = seconds_since(start);
  if (run.answered == 0) die("the bare window never answered");
  std::this_thread::sleep_for(rest());
  run.memory = pss_of(bare.pid);
  end(bare);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: shell_window_measure TORVANE BARE_WINDOW");
  const std::size_t runs = std::max<std::size_t>(1, setting("TORVANE_SHELL_BENCH_RUNS", 5));
  const std::size_t games = setting("TORVANE_SHELL_BENCH_GAMES", 500);
  const torvane::testkit::TempFolder folder;
  fmt::print("catalogue: {} games, each with a build\n", games);
  auto server = serve_catalogue(folder.path(), games);
  Screen screen;

  std::vector<double> first, shown, pss, bare_answer, bare_pss;
  for (std::size_t i = 0; i < runs; ++i) {
    const LauncherRun run = run_launcher(argv[1], server->base_url(), screen);
    fmt::print("  torvane run {}: first snapshot {:.3f} s, games shown {:.3f} s, at rest {:.0f} MB PSS ({})\n",
               i + 1, run.first_snapshot, run.games_shown, run.memory.total, breakdown(run.memory));
    first.push_back(run.first_snapshot);
    shown.push_back(run.games_shown);
    pss.push_back(run.memory.total);
    const BareRun bare = run_bare(argv[2]);
    fmt::print("  bare run {}: first call answered {:.3f} s, at rest {:.0f} MB PSS ({})\n", i + 1, bare.answered,
               bare.memory.total, breakdown(bare.memory));
    bare_answer.push_back(bare.answered);
    bare_pss.push_back(bare.memory.total);
  }
  fmt::print("torvane, median of {}: first snapshot shown {:.3f} s (aim: under 1.5 s), {} games shown {:.3f} s\n",
             runs, median(first), games, median(shown));
  fmt::print("bare WebKitGTK window: first page call answered {:.3f} s\n", median(bare_answer));
  fmt::print("first snapshot shown over the bare window's first answer: {:.2f} (aim: at most 1.4)\n",
             median(first) / median(bare_answer));
  fmt::print("memory at rest (PSS of program, web and network processes): torvane {:.0f} MB, bare window {:.0f} MB,"
             " ratio {:.2f}\n",
             median(pss), median(bare_pss), median(pss) / median(bare_pss));
  server->stop();
  return 0;
}
