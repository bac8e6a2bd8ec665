// Publishing a whole build folder to the local catalogue server, as the
// launcher's publish task runs the pipeline:
//   publish_bench make-folder DIR [FILES [FILE_MIB]]
//       writes FILES files of FILE_MIB MiB (default 64 of 16): the first half
//       random bytes, the second half log-like text that compresses
//   publish_bench make-mixed DIR
//       writes a real game's mix of files: about 5,000 files, most under
//       64 KiB (median about 9 KiB), a few hundred between 64 KiB and 4 MiB
//       and a few tens of larger ones, half log-like text, half random bytes
//   publish_bench run DIR
//       publishes DIR as a new version, then again as another version with
//       nothing left to upload, and prints the times, the bytes per second and
//       the peak memory of the publishing process
// The server runs in a child process of its own, as the serve command runs
// it, so its memory and its copies of the uploads are not in the figures;
// the CPU time it takes on the same cores is printed beside them, as are
// the times of the publish's phases. Peak memory is given twice:
// anonymous memory (sampled every millisecond), and the whole resident set,
// which also counts the pages of the files mapped while they are chunked.
// TORVANE_BENCH_BLOCKING sets the threads of the blocking pool (default the
// launcher's).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "torvane/catalogue_server/server.hpp"
#include "torvane/publisher/publish.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace fs = std::filesystem;
namespace cs = torvane::catalogue_server;
namespace pub = torvane::publisher;
using namespace torvane;

namespace {

constexpr std::string_view EMAIL = "bench@example.com";

// Lines of a server log: distinct everywhere, so no chunk repeats, and about
// as compressible as real text.
std::string log_text(std::size_t size, std::uint64_t seed) {
  static constexpr const char* WORDS[] = {"request", "served", "chunk", "cache", "miss", "hit", "player", "level",
                                          "loaded", "texture", "shader", "audio", "stream", "frame", "update", "error",
                                          "warning", "config", "profile", "session", "network", "latency", "retry",
                                          "timeout", "world", "entity", "spawned", "saved", "slot", "input"};
  constexpr std::size_t COUNT = sizeof(WORDS) / sizeof(WORDS[0]);
  std::string text;
  text.reserve(size + 256);
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (std::uint64_t line = 0; text.size() < size; ++line) {
    const std::uint64_t r = next();
    text += fmt::format("2026-01-{:02} {:02}:{:02}:{:02}.{:03} [{}] {}:", 1 + r % 28, r >> 8 & 15, r >> 16 & 63,
                        r >> 24 & 63, r >> 32 & 1023, WORDS[r >> 42 & 15], WORDS[next() % COUNT]);
    const std::uint64_t words = 4 + next() % 9;
    for (std::uint64_t w = 0; w < words; ++w) {
      const std::uint64_t pick = next();
      text += ' ';
      text += WORDS[pick % COUNT];
      if (pick >> 60 == 0) text += fmt::format("={}", pick >> 20 & 0xfffff);
    }
    text += '\n';
  }
  text.resize(size);
  return text;
}

int make_folder(const fs::path& dir, int files, int file_mib) {
  fs::create_directories(dir / "data");
  const std::size_t size = static_cast<std::size_t>(file_mib) << 20;
  for (int i = 0; i < files; ++i) {
    std::string bytes;
    if (i < files / 2) {
      auto random = testkit::pseudo_random(size, 1000 + static_cast<std::uint64_t>(i));
      bytes.assign(reinterpret_cast<const char*>(random.data()), random.size());
    } else {
      bytes = log_text(size, static_cast<std::uint64_t>(i));
    }
    std::ofstream(dir / "data" / fmt::format("file{:02}.{}", i, i < files / 2 ? "bin" : "log"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}

// Seeded sizes: 4,700 small files (lognormal around 9 KiB, at most 64 KiB),
// 300 of 64 KiB to 4 MiB (log-uniform), 30 of 4 to 12 MiB (about 650 MB in all); every other file random bytes,
// the rest text, in folders of 20 files, five to a folder above them.
int make_mixed(const fs::path& dir) {
  std::uint64_t state = 0x5eed;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  auto uniform = [&] { return static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53); };
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 4700; ++i) {
    // exp of a sum of uniforms: a rough lognormal with its median at 9 KiB.
    const double spread = (uniform() + uniform() + uniform() - 1.5) * 2.2;
    sizes.push_back(std::clamp<std::size_t>(static_cast<std::size_t>(9216.0 * std::exp(spread)), 100, 65535));
  }
  for (int i = 0; i < 300; ++i) sizes.push_back(static_cast<std::size_t>(65536.0 * std::exp(uniform() * std::log(64.0))));
  for (int i = 0; i < 30; ++i) sizes.push_back((4u << 20) + next() % (8u << 20));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const fs::path folder = dir / "data" / fmt::format("part{:02}", i / 100) / fmt::format("set{}", i % 100 / 20);
    fs::create_directories(folder);
    const bool random = i % 2 == 0;
    std::string bytes;
    if (random) {
      auto noise = testkit::pseudo_random(sizes[i], 5000 + i);
      bytes.assign(reinterpret_cast<const char*>(noise.data()), noise.size());
    } else {
      bytes = log_text(sizes[i], 7000 + i);
    }
    std::ofstream(folder / fmt::format("file{:04}.{}", i, random ? "bin" : "txt"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += sizes[i];
  }
  fmt::print("{} files, {} bytes\n", sizes.size(), total);
  return 0;
}

// --- the server in a child process -----------------------------------------

struct ServedChild {
  pid_t pid = -1;
  int hold = -1;  // closing it stops the server
  std::string api;
  std::string token;
};

[[noreturn]] void serve_child(const fs::path& data, int report, int hold) {
  auto fail_child = [](const std::string& why) {
    fmt::print(stderr, "server: {}\n", why);
    _exit(1);
  };
  auto catalogue = cs::Catalogue::open(data);
  if (!catalogue) fail_child(catalogue.error());
  cs::Game game{"bench-game", "Bench Game", "public", {}};
  if (auto added = (*catalogue)->add_game(game); !added) fail_child(added.error());
  if (auto added = (*catalogue)->add_user(std::string(EMAIL), "Bench"); !added) fail_child(added.error());
  if (auto added = (*catalogue)->add_studio(cs::Studio{"bench", "Bench", {{std::string(EMAIL), cs::StudioRole::Owner}}});
      !added) {
    fail_child(added.error());
  }
  if (auto given = (*catalogue)->set_game_studio("bench-game", "bench"); !given) fail_child(given.error());
  cs::ServerOptions options;
  options.keep_request_log = false;  // as the serve command runs it
  auto server = cs::Server::start(*catalogue, options);
  if (!server) fail_child(server.error());
  const std::string line = fmt::format("{} {}\n", (*server)->base_url(), (*server)->sign_in(EMAIL));
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail_child("report");
  close(report);
  char byte = 0;
  while (read(hold, &byte, 1) > 0) {
  }
  (*server)->stop();
  _exit(0);
}

// Forks before any thread of this process exists.
ServedChild start_server(const fs::path& data) {
  int report[2];
  int hold[2];
  if (pipe(report) != 0 || pipe(hold) != 0) std::abort();
  ServedChild child;
  child.pid = fork();
  if (child.pid == 0) {
    close(report[0]);
    close(hold[1]);
    serve_child(data, report[1], hold[0]);
  }
  close(report[1]);
  close(hold[0]);
  child.hold = hold[1];
  std::string line;
  char byte = 0;
  while (read(report[0], &byte, 1) == 1 && byte != '\n') line += byte;
  close(report[0]);
  const auto blank = line.find(' ');
  if (blank == std::string::npos) {
    fmt::print(stderr, "the server did not start\n");
    std::exit(1);
  }
  child.api = line.substr(0, blank);
  child.token = line.substr(blank + 1);
  return child;
}

void stop_server(ServedChild& child) {
  close(child.hold);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

// --- memory -----------------------------------------------------------------

// A kB field of /proc/self/status, 0 when missing.
std::uint64_t status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  return 0;
}

class AnonymousPeak {
 public:
  AnonymousPeak()
      : sampler_([this] {
          while (!stop_) {
            const std::uint64_t now = status_kib("RssAnon:");
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~AnonymousPeak() {
    stop_ = true;
    sampler_.join();
  }
  std::uint64_t kib() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread sampler_;
};

// User and system time of this process (the server's child not included).
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of another process of this user, from /proc; 0 when unreadable.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text;
  std::getline(in, text);
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  // After the name: state is the 3rd field of the line, utime the 14th, stime the 15th.
  for (int number = 3; number < 14 && fields >> field; ++number) {
  }
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// --- publishing ---------------------------------------------------------------

struct Run {
  double seconds = 0;
  pub::PublishOutcome outcome;
  // Seconds from the start to the end of the scan and the missing-chunk
  // queries (Counted), and to the commit's start (Committing).
  double counted = 0;
  double committing = 0;
};

Run publish_once(runtime::Runtime& runtime, const pub::PublisherClient& client, const fs::path& dir,
                 const std::string& version) {
  pub::PublishOptions options;
  options.dir = dir;
  options.game = "bench-game";
  options.version = version;
  options.platforms = {"linux-x86_64"};
  const runtime::CancelFlag cancel;
  const auto start = std::chrono::steady_clock::now();
  auto since_start = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::atomic<double> counted{0};
  std::atomic<double> committing{0};
  const pub::ProgressFn progress = [&](const pub::PublishEvent& event) {
    if (std::holds_alternative<pub::Counted>(event)) counted = since_start();
    if (std::holds_alternative<pub::Committing>(event)) committing = since_start();
  };
  auto published = runtime::block_on(
      runtime.io_executor(), pub::publish_build_folder(client, options, progress, cancel, runtime.blocking_executor()));
  const double seconds = since_start();
  if (!published) {
    fmt::print(stderr, "publish failed: {}\n", published.error().full());
    std::exit(1);
  }
  return Run{seconds, std::move(*published), counted, committing};
}

int run(const fs::path& dir) {
  const fs::path data = dir.parent_path() / (dir.filename().string() + "-server");
  fs::remove_all(data);
  ServedChild child = start_server(data);
  {
    runtime::RuntimeOptions runtime_options;  // the launcher's defaults
    if (const char* threads = std::getenv("TORVANE_BENCH_BLOCKING")) runtime_options.blocking_threads = std::stoul(threads);
    runtime::Runtime runtime(runtime_options);
    runtime.start();
    pub::PublisherClientSettings settings;
    settings.api_url = child.api;
    settings.token = child.token;
    settings.user_agent = "torvane-bench/1";
    const pub::PublisherClient client = pub::create_publisher_client(runtime.io_executor(), settings);
    Run first;
    std::uint64_t anon_kib = 0;
    const double cpu_before = process_cpu_seconds();
    const double server_cpu_before = process_cpu_seconds(child.pid);
    {
      AnonymousPeak peak;
      first = publish_once(runtime, client, dir, "1.0");
      anon_kib = peak.kib();
    }
    const double cpu_seconds = process_cpu_seconds() - cpu_before;
    const double server_cpu_seconds = process_cpu_seconds(child.pid) - server_cpu_before;
    const std::uint64_t hwm_kib = status_kib("VmHWM:");
    const Run again = publish_once(runtime, client, dir, "1.1");
    const auto& o = first.outcome;
    fmt::print("publish:   {:.0f} MB/s ({:.2f} s for {} files, {} bytes; {} of {} chunks uploaded, {} bytes compressed)\n",
               static_cast<double>(o.bytes) / first.seconds / 1e6, first.seconds, o.files, o.bytes, o.uploaded_chunks,
               o.unique_chunks, o.uploaded_bytes);
    fmt::print("peak memory: {:.0f} MB anonymous, {:.0f} MB resident with the mapped files' pages\n",
               static_cast<double>(anon_kib) * 1024 / 1e6, static_cast<double>(hwm_kib) * 1024 / 1e6);
    fmt::print("phases: {:.2f} s to scan and query, {:.2f} s to upload, {:.2f} s to commit; "
               "the server's CPU {:.1f} s\n",
               first.counted, first.committing - first.counted, first.seconds - first.committing, server_cpu_seconds);
    fmt::print("republish: {:.2f} s ({} chunks uploaded)\n", again.seconds, again.outcome.uploaded_chunks);
    fmt::print("RESULT bytes={} seconds={:.4f} anon_kib={} hwm_kib={} republish_seconds={:.4f} compressed={} cpu_seconds={:.3f}\n",
               o.bytes, first.seconds, anon_kib, hwm_kib, again.seconds, o.uploaded_bytes, cpu_seconds);
    runtime.stop();
    runtime.join();
  }
  stop_server(child);
  fs::remove_all(data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make-folder" && argc >= 3) {
    return make_folder(argv[2], argc > 3 ? std::atoi(argv[3]) : 64, argc > 4 ? std::atoi(argv[4]) : 16);
  }
  if (command == "make-mixed" && argc == 3) return make_mixed(argv[2]);
  if (command == "run" && argc == 3) return run(argv[2]);
  fmt::print(stderr, "usage: publish_bench make-folder DIR [FILES [FILE_MIB]] | make-mixed DIR | run DIR\n");
  return 2;
}
