// The memory a manifest costs while the remote client reads it: the growth
// of resident memory over one fetch_manifest (the body as it arrives, the
// records read from it, the validation) next to the document's size, for two
// shapes of large manifest:
//   - one million empty files;
//   - 1,000 files of 1,000 chunks each.
// The local catalogue server runs in a process of its own and each document
// is read in a fresh process, so neither the server's memory nor memory
// freed earlier is counted. Prints, per document, its size, the peak growth
// and their ratio (the aim: at most 3), and the processor time the reader
// spent. Run through compare.sh beside it.
// Usage: manifest_memory [empty-files|many-chunks]... (default: both)
//        manifest_memory --serve SHAPE, manifest_memory --read PORT (one side
//        each, for profilers)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "hex_hash.hpp"
#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/sys/allocator.hpp"

namespace {

namespace server = torvane::catalogue_server;
namespace client = torvane::client;
namespace core = torvane::core;
using torvane::bench::hex_hash;

struct Shape {
  std::string_view name;
  std::size_t files;
  std::size_t chunks_per_file;
};

constexpr Shape SHAPES[] = {{"empty-files", 1'000'000, 0}, {"many-chunks", 1'000, 1'000}};

// A valid manifest of the shape, so that the whole road runs, validation included.
core::Manifest make_manifest(const Shape& shape) {
  core::Manifest m;
  m.game = "memory";
  m.version = "1";
  m.files.reserve(shape.files);
  std::uint64_t seed = 0;
  for (std::size_t f = 0; f < shape.files; ++f) {
    core::FileEntry file;
    file.path = shape.chunks_per_file == 0 ? fmt::format("f{:06}", f) : fmt::format("data/pack_{:04}.pak", f);
    file.hash = hex_hash(seed++);
    for (std::size_t c = 0; c < shape.chunks_per_file; ++c) {
      const auto size = static_cast<std::uint32_t>(262'144 + (f * 7919 + c * 104729) % 3'932'160);
      file.chunks.push_back({hex_hash(seed++), file.size, size, size / 3 * 2});
      file.size += size;
    }
    m.files.push_back(std::move(file));
  }
  return m;
}

struct Served {
  int port = 0;
  std::size_t document_size = 0;
};

[[noreturn]] void give_up(std::string_view why) {
  fmt::print(stderr, "server: {}\n", why);
  std::_Exit(1);
}

// The server's process: publishes the document as the channel's build in
// `folder`, says where it listens on `report`, serves until `hold` closes,
// then removes the folder.
[[noreturn]] void serve(const Shape& shape, const std::filesystem::path& folder, int report, int hold) {
  auto catalogue = server::Catalogue::open(folder);
  if (!catalogue) give_up(catalogue.error());
  server::Game game{"memory", "Memory", "public", {}};
  game.channels["stable"] = server::Channel{"stable", "public", false, false, ""};
  if (!(*catalogue)->add_game(game)) give_up("add game");
  std::size_t size = 0;
  {
    const std::string document = core::manifest_to_json(make_manifest(shape));
    size = document.size();
    const std::string key = "manifests/memory/1.json";
    auto sha = (*catalogue)->store_manifest(key, document);
    if (!sha) give_up(sha.error());
    server::Build build{"memory", "1", "2024-01-01T00:00:00Z", false, {key, *sha, 0}, {}, false};
    if (!(*catalogue)->add_build(build, {})) give_up("add build");
    if (!(*catalogue)->point_channel("memory", "stable", "1")) give_up("point channel");
  }
  server::ServerOptions options;
  options.keep_request_log = false;
  auto started = server::Server::start(*catalogue, options);
  if (!started) give_up(started.error());
  const std::string line = fmt::format("{} {}\n", (*started)->port(), size);
  if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) give_up("report");
  ::close(report);
  char byte;
  while (::read(hold, &byte, 1) > 0) {
  }
  (*started)->stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::_Exit(0);
}

std::size_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// The processor time of this process's threads so far: the reader's own
// work, whatever the server and the machine's other work take.
double cpu_milliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <class T>
T run(torvane::runtime::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.io_executor(), std::move(task), asio::use_future).get();
}

// The reader's process: the peak growth of resident memory over one
// fetch_manifest in bytes and the processor time it took in milliseconds, on
// `report`.
[[noreturn]] void measure(int port, int report) {
  torvane::runtime::Runtime runtime{torvane::runtime::RuntimeOptions{2, 2}};
  runtime.start();
  auto remote = client::build_remote_client(runtime.io_executor(), fmt::format("http://127.0.0.1:{}", port));
  auto pointer = run(runtime, client::fetch_channel_pointer(*remote, "memory", "stable"));
  if (!pointer) {
    fmt::print(stderr, "pointer: {}\n", pointer.error().to_string());
    std::_Exit(1);
  }
  const std::size_t before = status_kib("VmRSS:");
  // Resets the peak to the resident size of now.
  std::ofstream("/proc/self/clear_refs") << "5";
  std::size_t peak = 0;
  const double start = cpu_milliseconds();
  {
    auto manifest = run(runtime, client::fetch_manifest(*remote, *pointer, core::NATIVE_PLATFORM));
    peak = status_kib("VmHWM:");
    if (!manifest) {
      fmt::print(stderr, "manifest: {}\n", manifest.error().to_string());
      std::_Exit(1);
    }
  }
  const std::string line = fmt::format("{} {:.0f}\n", (peak - before) * 1024, cpu_milliseconds() - start);
  if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
  std::_Exit(0);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

bool waited_well(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Forks `body(write end)` and gives its pid and the read end.
template <class Body>
std::pair<pid_t, int> spawn(Body body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    body(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

std::filesystem::path scratch_folder() {
  return std::filesystem::temp_directory_path() / fmt::format("torvane-bench-manifest-memory-{}", ::getpid());
}

bool run_shape(const Shape& shape) {
  const auto folder = scratch_folder();
  std::filesystem::remove_all(folder);
  int hold[2];
  if (::pipe(hold) != 0) return false;
  auto [server_pid, server_report] = spawn([&](int report) {
    ::close(hold[1]);
    serve(shape, folder, report, hold[0]);
  });
  ::close(hold[0]);
  Served served;
  const bool up = std::sscanf(read_all(server_report).c_str(), "%d %zu", &served.port, &served.document_size) == 2;
  std::optional<std::size_t> growth;
  double milliseconds = 0;
  if (up) {
    auto [reader_pid, reader_report] = spawn([&](int report) { measure(served.port, report); });
    const std::string text = read_all(reader_report);
    std::size_t bytes = 0;
    if (waited_well(reader_pid) && std::sscanf(text.c_str(), "%zu %lf", &bytes, &milliseconds) == 2) growth = bytes;
  }
  ::close(hold[1]);
  const bool server_ok = waited_well(server_pid);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!growth || !server_ok) {
    fmt::print("{}: the measurement failed\n", shape.name);
    return false;
  }
  fmt::print("{:<12} document {:6.1f} MB, peak growth {:6.1f} MB, ratio {:.2f} (aim: at most 3), {:.0f} ms of processor time\n",
             shape.name, static_cast<double>(served.document_size) / 1e6, static_cast<double>(*growth) / 1e6,
             static_cast<double>(*growth) / static_cast<double>(served.document_size), milliseconds);
  std::fflush(stdout);
  return true;
}

const Shape* shape_named(std::string_view name) {
  for (const Shape& shape : SHAPES) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  torvane::sys::configure_allocator();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // For profilers, which follow one process: the server alone (its port and
  // the document's size on standard output, serving until standard input
  // closes), or the reader alone (the growth in bytes, the milliseconds).
  if (args.size() == 2 && args[0] == "--serve" && shape_named(args[1])) {
    serve(*shape_named(args[1]), scratch_folder(), 1, 0);
  }
  if (args.size() == 2 && args[0] == "--read") measure(std::atoi(argv[2]), 1);
  std::vector<const Shape*> chosen;
  for (const std::string_view arg : args) {
    chosen.push_back(shape_named(arg));
    if (chosen.back() == nullptr) {
      fmt::print(stderr, "usage: manifest_memory [empty-files|many-chunks]...\n"
                         "       manifest_memory --serve empty-files|many-chunks\n"
                         "       manifest_memory --read PORT\n");
      return 2;
    }
  }
  if (chosen.empty()) {
    for (const Shape& shape : SHAPES) chosen.push_back(&shape);
  }
  bool ok = true;
  for (const Shape* shape : chosen) ok = run_shape(*shape) && ok;
  return ok ? 0 : 1;
}
