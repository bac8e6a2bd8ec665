// torvane-catalogue-server: serves a data folder on loopback, publishes a
// folder of files into one, or writes its public content for a static server.

#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "demo.hpp"
#include "torvane/catalogue_server/publish.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/sys/allocator.hpp"

namespace cs = torvane::catalogue_server;

namespace {

constexpr std::string_view USAGE = R"(usage:
  torvane-catalogue-server [serve] [--data DIR] [--port N] [--host ADDR] [--cdn URL] [--demo] [--log]
      Serves DIR (default: catalogue-data) on ADDR (default: 127.0.0.1), port N (default: any).
      --cdn hands out URL as the CDN base, in place of the server's own /cdn.
      --demo makes the demo catalogue in an empty folder and approves every sign-in
      as the demo user. --log prints one line per request.
  torvane-catalogue-server write-cdn --data DIR
      Writes the public channel files, manifests and chunks into DIR/cdn, laid out
      as below the CDN base, for a static web server to serve (never DIR itself:
      it holds the grant key and the private builds). From then on every change
      of the catalogue keeps DIR/cdn current.
  torvane-catalogue-server publish --data DIR --game SLUG --version V --folder SRC
      [--channel C] [--platform P]... [--any-platform] [--launch PATH] [--name NAME] [--private]
      Publishes SRC as version V of SLUG on channel C (default: stable) for each
      platform P (default: linux-x86_64), or as one build for every platform.
      A missing game or channel is made (private with --private).
)";

// The defaults serve on loopback at a port the system picks, since port 0 asks for any free one.
// Platforms given by flag gather apart from publish.platforms, so that they replace its default
// list and don't add to it.
struct Options {
  std::string command = "serve";
  std::string data = "catalogue-data";
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<std::string> cdn;
  bool demo = false;
  bool log = false;
  cs::PublishSpec publish;
  bool any_platform = false;
  std::vector<std::string> platforms;
  std::string name;
  bool is_private = false;
};

// Ends the process with status 2, which sets a wrong command line apart from the status 1 of
// failed work. Because it never returns, callers need no path after it.
[[noreturn]] void usage_error(std::string_view message) {
  fmt::print(stderr, "{}\n{}", message, USAGE);
  std::exit(2);
}

// 0 to 65535, in decimal digits only.
int port_number(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses text after the digits: 80x stops at the x. 70000 parses but is out of
  // range, -1 parses and is negative, and an empty text sets error.
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    usage_error(fmt::format("--port needs a number from 0 to 65535, not {}", text));
  }
  return port;
}

// An http or https address; the client removes trailing "/" itself.
std::string cdn_base(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    usage_error(fmt::format("--cdn needs an http:// or https:// address, not {}", text));
  }
  return std::string(text);
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  // With no argument, or a flag in first place, the command stays serve: --port 8080 alone starts
  // the server.
  if (i < argc && argv[i][0] != '-') options.command = argv[i++];
  if (options.command != "serve" && options.command != "publish" && options.command != "write-cdn") {
    usage_error("unknown command");
  }
  auto value = [&](std::string_view flag) -> std::string {
    if (i + 1 >= argc) usage_error(fmt::format("{} needs a value", flag));
    // Moves i onto the value, and the loop's own step then goes past it. With --port 8080 at 1 and
    // 2, i becomes 2 here and 3 for the next flag.
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--data") options.data = value(flag);
    else if (flag == "--host") options.host = value(flag);
    else if (flag == "--port") options.port = port_number(value(flag));
    else if (flag == "--cdn") options.cdn = cdn_base(value(flag));
    else if (flag == "--demo") options.demo = true;
    else if (flag == "--log") options.log = true;
    else if (flag == "--game") options.publish.game = value(flag);
    else if (flag == "--version") options.publish.version = value(flag);
    else if (flag == "--folder") options.publish.folder = value(flag);
    else if (flag == "--channel") options.publish.channel = value(flag);
    else if (flag == "--platform") options.platforms.push_back(value(flag));
    else if (flag == "--any-platform") options.any_platform = true;
    else if (flag == "--launch") options.publish.launch = value(flag);
    else if (flag == "--name") options.name = value(flag);
    else if (flag == "--private") options.is_private = true;
    else if (flag == "--help" || flag == "-h") usage_error("");
    else usage_error(fmt::format("unknown option {}", flag));
  }
  return options;
}

// Makes what is missing in order, first the game, then the channel in it, then the build. Options
// come by value because the spec inside is changed.
int publish(cs::Catalogue& catalogue, Options options) {
  auto& spec = options.publish;
  // Checked here and not in parse, since the other commands do without these three.
  if (spec.game.empty() || spec.version.empty() || spec.folder.empty()) usage_error("publish needs --game, --version and --folder");
  // An empty list stands for one build for every platform, so --any-platform wins over any
  // --platform given; with neither flag the spec's own default stays.
  if (options.any_platform) spec.platforms.clear();
  else if (!options.platforms.empty()) spec.platforms = options.platforms;
  if (!catalogue.has_game(spec.game)) {
    // For the game, --name and --private count only when it is made here; one that exists keeps
    // what it has. Without --name the slug serves as the name.
    cs::Game game{spec.game, options.name.empty() ? spec.game : options.name,
                  options.is_private ? "private" : "public", {}};
    if (auto made = catalogue.add_game(game); !made) {
      fmt::print(stderr, "{}\n", made.error());
      return 1;
    }
  }
  if (!catalogue.channel_restricted(spec.game, spec.channel)) {
    cs::Channel channel{spec.channel, options.is_private ? "private" : "public", options.is_private, false, ""};
    if (auto made = catalogue.add_channel(spec.game, channel); !made) {
      fmt::print(stderr, "{}\n", made.error());
      return 1;
    }
  }
  auto published = cs::publish_folder(catalogue, spec);
  if (!published) {
    fmt::print(stderr, "{}\n", published.error());
    return 1;
  }
  fmt::print("published {} {} on {}: {} files, {} chunks ({} new)\n", spec.game, spec.version, spec.channel,
             published->manifest.files.size(), published->chunks_total, published->chunks_stored);
  return 0;
}

int write_cdn(const cs::Catalogue& catalogue) {
  auto written = catalogue.write_cdn_folder();
  if (!written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  fmt::print("Wrote the public content into {}\n", written->string());
  return 0;
}

// Returns only after a signal or a failed start. Demo data is made before the server starts, so no
// request meets a half-made catalogue.
int serve(std::shared_ptr<cs::Catalogue> catalogue, const Options& options) {
  if (options.demo && catalogue->empty()) {
    fmt::print("Making the demo catalogue in {}...\n", options.data);
    if (auto made = cs::make_demo_content(*catalogue); !made) {
      fmt::print(stderr, "{}\n", made.error());
      return 1;
    }
  } else if (options.demo) {
    if (auto added = cs::add_missing_demo_studio(*catalogue); !added) {
      fmt::print(stderr, "{}\n", added.error());
      return 1;
    }
  }
  // Handler threads inherit this mask, so only the main thread takes the signals.
  sigset_t signals;
  // SIGINT is Ctrl-C and SIGTERM the usual stop request; unblocked, either would end the process
  // at once, before stop() could run.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  cs::ServerOptions server_options;
  server_options.host = options.host;
  server_options.port = options.port;
  server_options.print_requests = options.log;
  server_options.keep_request_log = false;
  if (options.demo) {
    // Set in demo mode only, as it lets every sign-in through as the demo user, a platform admin.
    server_options.device.auto_approve_email = std::string(cs::DEMO_EMAIL);
    server_options.device.interval = std::chrono::seconds(1);
  }
  auto server = cs::Server::start(catalogue, server_options);
  if (!server) {
    fmt::print(stderr, "{}\n", server.error());
    return 1;
  }
  // Needs the running server, but comes before its address is printed, so whoever waits for that
  // line gets the right CDN base.
  if (options.cdn) (*server)->set_cdn(options.cdn);
  fmt::print("Catalogue server at {}\n", (*server)->base_url());
  if (options.cdn) fmt::print("CDN base: {}\n", *options.cdn);
  if (options.demo) fmt::print("Demo mode: every sign-in approves itself as {}.\n", cs::DEMO_EMAIL);
  fmt::print("Use {} as the server address. Ctrl-C stops it.\n", (*server)->base_url());
  // Output to a pipe or file is buffered in full, and the wait below blocks; without the flush a
  // reader would not see the address until the server stops.
  std::fflush(stdout);
  int received = 0;
  // Takes a blocked signal as a plain return, so stop() runs on this thread and not in a signal
  // handler.
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  torvane::sys::configure_allocator();
  Options options = parse(argc, argv);
  auto catalogue = cs::Catalogue::open(options.data);
  if (!catalogue) {
    fmt::print(stderr, "{}\n", catalogue.error());
    return 1;
  }
  if (options.command == "publish") return publish(**catalogue, std::move(options));
  if (options.command == "write-cdn") return write_cdn(**catalogue);
  // serve gets the shared pointer to pass on to Server::start; the other commands borrow the
  // catalogue for one call.
  return serve(*catalogue, options);
}
