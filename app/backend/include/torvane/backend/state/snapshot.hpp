#pragma once
// The one object the page renders, rebuilt whole from EngineState after
// every change: copied under the engine lock, written outside it.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/engine_state.hpp"
#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/core/platform.hpp"

namespace torvane::backend {

struct ChannelView {
  std::string name;
  bool playable = true;
  bool can_join = false;
  std::string access;
};

struct JobView {
  JobKind kind = JobKind::Install;
  std::string_view phase;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  double rate = 0.0;  // null when not finite
};

struct GameView {
  std::string slug;
  std::string name;
  std::string channel;
  std::vector<ChannelView> channels;
  std::string visibility;
  bool locked = false;
  std::string_view status;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> staged_version;
  std::optional<std::string> install_dir;
  std::optional<std::string> library;
  std::uint64_t installed_size = 0;
  std::uint64_t latest_size = 0;
  std::optional<std::uint64_t> download_bytes;
  std::optional<std::uint64_t> needed_bytes;  // the free space installing or updating asks for
  bool can_play = false;
  bool running = false;
  std::string platform;
  std::vector<std::string> platforms;
  std::string_view native_platform = core::NATIVE_PLATFORM;
  bool available = true;
  std::optional<std::uint64_t> closing_since;
  std::optional<JobView> progress;
  std::optional<std::string> error;
  std::optional<std::string> notice;
};

struct Snapshot {
  std::vector<GameView> games;
  std::optional<std::uint64_t> last_checked_ms;
  bool checking = false;
  std::optional<std::string> server_error;
  Settings settings;
  std::optional<Account> account;
  std::optional<SignInPrompt> sign_in;
  std::optional<UserMessage> message;
  std::optional<PublishProgress> publish;
  std::string version;
  LauncherUpdateStatus launcher_update;
  std::vector<LibraryView> libraries;
};

// The view of one entry; the caller holds the engine lock.
GameView game_view(const GameEntry& entry);

// Copies under the engine lock; changes and signals nothing.
Snapshot build_snapshot(LauncherState& launcher);

// Compact JSON, keys in declared order, absent values as null.
std::string serialize_snapshot(const Snapshot& snapshot);

// The page command: the same object the `snapshot` event carries.
std::string get_snapshot(LauncherState& launcher);

// How long the emitter rests after each snapshot; changes made meanwhile
// leave together in the next one.
inline constexpr std::chrono::milliseconds SNAPSHOT_PAUSE{100};

// The emitter task: waits for `changed`, sends the `snapshot` event, rests.
// Runs until its executor stops.
asio::awaitable<void> emit_snapshots(std::shared_ptr<LauncherState> launcher);

}  // namespace torvane::backend
