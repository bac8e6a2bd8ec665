// Bytes on the wire of a small update to a game of 4,000 files: the fresh
// channel lookup, the new manifest and the chunks the old build lacks, fetched
// through the remote client from the local catalogue server, once asking for
// no content coding (as the client did before) and once as it does now.
// A loopback relay between them counts every byte the server sends, head
// and body. Prints both totals and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "torvane/catalogue_server/publish.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/runtime/runtime.hpp"

namespace {

namespace server = torvane::catalogue_server;
namespace client = torvane::client;

constexpr int FILES = 4000;
// Files 0, 1 and 2 differ between the two versions; see the seed in write_build.
constexpr int CHANGED = 3;

// Forwards loopback connections to `target_port` and counts the bytes that come back.
class CountingRelay {
 public:
  explicit CountingRelay(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("relay: can't listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because accept_loop uses the listener and the members declared after
    // acceptor_, which all exist by the time the constructor body runs.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~CountingRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Shutting the listener down makes the blocked accept fail, which ends accept_loop. After this
    // join no connection or pump can be added, so the steps below see the complete sets.
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      // Wakes the pumps blocked in read; without it the joins below could wait for as long as a
      // peer keeps its connection open.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& pump : pumps_) pump.join();
  }

  int port() const { return port_; }
  // Reads and clears in one step, so the next pass counts from zero and no byte added meanwhile is
  // lost.
  std::uint64_t take_count() { return returned_.exchange(0); }

 private:
  void accept_loop() {
    for (;;) {
      int near = ::accept(listener_, nullptr, nullptr);
      if (near < 0) return;
      int far = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(target_port_));
      // If the target refuses, only this connection is dropped and the relay goes on accepting.
      if (::connect(far, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(near);
        ::close(far);
        continue;
      }
      std::lock_guard lock(mutex_);
      open_.insert(near);
      open_.insert(far);
      // One thread per direction, since each blocks in read. Only the one from far to near, the
      // server's answers, gets the counter; requests pass uncounted.
      pumps_.emplace_back([this, near, far] { pump(near, far, nullptr); });
      pumps_.emplace_back([this, near, far] { pump(far, near, &returned_); });
    }
  }

  // Copies one direction until end of stream or an error, then shuts only the sending side of
  // `to`. The peer thus sees the end of the data while the opposite direction can still finish.
  void pump(int from, int to, std::atomic<std::uint64_t>* count) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      ssize_t got = ::read(from, buffer.data(), buffer.size());
      if (got <= 0) break;
      // Counted before being passed on, so the bytes of an answer are in the total by the time the
      // client has received it.
      if (count) count->fetch_add(static_cast<std::uint64_t>(got));
      // A write may accept fewer bytes than offered, so the rest is sent from where it stopped.
      for (ssize_t sent = 0; sent < got;) {
        ssize_t wrote = ::write(to, buffer.data() + sent, static_cast<std::size_t>(got - sent));
        if (wrote <= 0) break;
        sent += wrote;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the pumps of several connections add to it while the main thread takes the
  // count.
  std::atomic<std::uint64_t> returned_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> pumps_;
};

// A game's data folder in small: nested folders, text-like and binary-like files of a few KiB.
void write_build(const std::filesystem::path& folder, int version) {
  for (int i = 0; i < FILES; ++i) {
    // The folders follow from the index alone, so both versions use the same paths: file 200 is
    // data/zone_16/area_030/asset_00200.dat.
    auto path = folder / fmt::format("data/zone_{:02}/area_{:03}/asset_{:05}.dat", i % 23, i % 170, i);
    std::filesystem::create_directories(path.parent_path());
    std::string bytes;
    // The seed depends on the index, and on the version only for the first CHANGED files; the
    // others come out byte for byte the same in both builds. File 0 starts from 1 in version 1 and
    // from 2 in version 2, giving target sizes of 601 and 602 bytes. The unsigned arithmetic wraps
    // by definition.
    std::uint32_t state = static_cast<std::uint32_t>(i) * 2654435761u + (i < CHANGED ? version : 0);
    const std::size_t size = 600 + (state % 4000);
    // Whole lines are appended, so a file may end a little past its target size.
    while (bytes.size() < size) {
      state = state * 1103515245u + 12345u;
      bytes += fmt::format("key_{} = {};\n", state % 97, state >> 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

// Blocks the calling thread until the task is done and rethrows what it threw. The runtime must
// already be started, and the caller must not be one of its threads, which could wait for itself.
template <class T>
T run(torvane::runtime::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.io_executor(), std::move(task), asio::use_future).get();
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("torvane-bench-wire-{}", ::getpid());
  std::filesystem::remove_all(folder);
  auto catalogue = server::Catalogue::open(folder / "server");
  if (!catalogue) throw std::runtime_error(catalogue.error());
  server::Game game{"wire", "Wire", "public", {}};
  game.channels["stable"] = server::Channel{"stable", "public", false, false, ""};
  if (!(*catalogue)->add_game(game)) throw std::runtime_error("add game");
  std::vector<server::Published> builds;
  for (int version = 1; version <= 2; ++version) {
    // Version 2 is written over version 1 in the same folder, so this must come after version 1
    // has been published.
    write_build(folder / "build", version);
    server::PublishSpec spec;
    spec.folder = folder / "build";
    spec.game = "wire";
    spec.version = std::to_string(version);
    spec.level = 3;
    auto published = server::publish_folder(**catalogue, spec);
    if (!published) throw std::runtime_error(published.error());
    builds.push_back(std::move(*published));
  }
  std::set<std::string> old_chunks;
  for (const auto& file : builds[0].manifest.files) {
    for (const auto& chunk : file.chunks) old_chunks.insert(chunk.hash);
  }
  std::set<std::string> new_chunks;
  for (const auto& file : builds[1].manifest.files) {
    for (const auto& chunk : file.chunks) {
      // Chunks are matched by hash, so content that merely moved to another file is not new, and a
      // chunk used twice is fetched once.
      if (!old_chunks.contains(chunk.hash)) new_chunks.insert(chunk.hash);
    }
  }

  auto started = server::Server::start(*catalogue);
  if (!started) throw std::runtime_error(started.error());
  torvane::runtime::Runtime runtime{torvane::runtime::RuntimeOptions{2, 2}};
  runtime.start();
  // Index 0 is the pass without content coding, index 1 the pass with the client's default
  // options.
  std::uint64_t figures[2] = {};
  std::uint64_t manifest_bytes = 0;
  {
    // The relay lives in this block so that its connections and threads are gone before the
    // runtime and the server stop.
    CountingRelay relay((*started)->port());
    const auto api = fmt::format("http://127.0.0.1:{}", relay.port());
    for (int after = 0; after <= 1; ++after) {
      client::RemoteClientOptions options;
      if (!after) options.json_encodings.clear();
      // Each pass builds its own client, so the second can't reuse connections or other state the
      // first client held. Its address is the relay's port, not the server's.
      auto remote = client::build_remote_client(runtime.io_executor(), api, options);
      auto pointer = run(runtime, client::fetch_channel_pointer(*remote, "wire", "stable"));
      if (!pointer) throw std::runtime_error(pointer.error().to_string());
      auto manifest = run(runtime, client::fetch_manifest(*remote, *pointer, torvane::core::NATIVE_PLATFORM));
      if (!manifest) throw std::runtime_error(manifest.error().to_string());
      // Chunks are fetched one after another: the result is a byte count, so speed doesn't matter
      // here.
      for (const auto& hash : new_chunks) {
        auto chunk = run(runtime, client::fetch_chunk(*remote, hash, std::nullopt));
        if (!chunk) throw std::runtime_error(chunk.error().to_string());
      }
      remote.reset();
      figures[after] = relay.take_count();
      // Size of the manifest written out as JSON here, not a count from the relay; it gives the
      // printed totals a scale.
      manifest_bytes = torvane::core::manifest_to_json(*manifest).size();
    }
  }
  runtime.stop();
  runtime.join();
  (*started)->stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);

  fmt::print("update of a {}-file game ({} files changed, {} new chunks, manifest {} bytes)\n", FILES, CHANGED,
             new_chunks.size(), manifest_bytes);
  fmt::print("bytes on the wire, no coding asked (before): {}\n", figures[0]);
  fmt::print("bytes on the wire, gzip or zstd (now):       {}\n", figures[1]);
  // Above 1 means coding saved bytes: 1000 before and 250 now would print 4.00.
  fmt::print("ratio before / now:                          {:.2f}\n",
             static_cast<double>(figures[0]) / static_cast<double>(figures[1]));
  return 0;
}
