#pragma once
// The one shared state of the running launcher. EngineState sits behind the
// engine lock; the few things used on their own sit beside it, each behind
// its own small lock. Locks of this record are taken one at a time, never
// across a request, a wait on another task or blocking work. Every change to
// EngineState is followed by notify_changed once the lock is released.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

#include "torvane/backend/state/engine_state.hpp"
#include "torvane/backend/state/job_progress.hpp"
#include "torvane/backend/state/launcher_update.hpp"
#include "torvane/backend/state/seams.hpp"
#include "torvane/backend/state/session.hpp"
#include "torvane/backend/state/shell.hpp"
#include "torvane/backend/state/watch_services.hpp"
#include "torvane/backend/state/watcher_threads.hpp"
#include "torvane/base/guarded.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/runtime/cancel_flag.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/notifier.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::backend {

// What the launcher state is built from.
struct LauncherSetup {
  asio::any_io_executor io;            // tasks run here
  runtime::BlockingExecutor blocking;  // the blocking pool: file work runs here
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Opener> opener;
  JobBody job_body;
  AfterExitTask after_exit;
  std::filesystem::path settings_path;
  std::filesystem::path session_path;
  Settings settings;
  std::optional<Session> session;  // used only when its api is settings.api_url exactly
  bool settings_file_broken = false;  // settings.json was there but did not parse
  std::shared_ptr<client::RemoteClient> remote;
  WatchServices watch;  // the machine's own unless a test says otherwise
};

class LauncherState : public std::enable_shared_from_this<LauncherState> {
  struct Private {};

 public:
  // The start-up values: the given settings and session (its account
  // shown), no games, no libraries, nothing pending.
  static std::shared_ptr<LauncherState> create(LauncherSetup setup);
  LauncherState(Private, LauncherSetup setup);
  LauncherState(const LauncherState&) = delete;
  LauncherState& operator=(const LauncherState&) = delete;

  // The engine lock held for one short section.
  class EngineLock {
   public:
    EngineState& operator*() const { return *engine_; }
    EngineState* operator->() const { return engine_; }

   private:
    friend class LauncherState;
    EngineLock(std::mutex& mutex, EngineState& engine) : lock_(mutex), engine_(&engine) {}
    std::unique_lock<std::mutex> lock_;
    EngineState* engine_;
  };
  EngineLock lock_engine() { return EngineLock(engine_mutex_, engine_); }
  template <class F>
  decltype(auto) with_engine(F&& fn) {
    std::lock_guard lock(engine_mutex_);
    return std::forward<F>(fn)(engine_);
  }

  // Signals `changed`; call it after releasing the engine lock.
  void notify_changed() { changed.signal(); }

  // A clone of the current client's handle, to use without any lock held.
  std::shared_ptr<client::RemoteClient> current_remote() const;
  void replace_remote(std::shared_ptr<client::RemoteClient> remote);

  const std::filesystem::path& settings_path() const { return settings_path_; }
  // The library start-up gives the settings when they name none: the folder
  // "library" in the application data folder, beside settings.json.
  std::string builtin_library() const { return backend::builtin_library(settings_path_.parent_path()); }
  const std::filesystem::path& session_path() const { return session_path_; }
  asio::any_io_executor io_executor() const { return io_; }
  runtime::BlockingExecutor blocking_executor() const { return blocking_; }
  runtime::Clock& clock() const { return *clock_; }
  const std::shared_ptr<runtime::Clock>& shared_clock() const { return clock_; }
  EventSink& events() const { return *events_; }
  Opener& opener() const { return *opener_; }
  const JobBody& job_body() const { return job_body_; }
  const AfterExitTask& after_exit_task() const { return after_exit_; }
  const WatchServices& watch_services() const { return watch_; }

  runtime::Notifier changed;            // wakes the snapshot emitter
  runtime::Notifier refresh_requested;  // wakes the refresh loop early
  Guarded<std::optional<MonotonicInstant>> catalogue_fetched_at;
  Guarded<std::optional<Session>> session;
  Guarded<std::optional<runtime::CancelFlag>> sign_in_cancel;
  Guarded<std::optional<runtime::CancelFlag>> publish_cancel;
  Guarded<std::optional<PendingLauncherUpdate>> pending_update;
  std::atomic<bool> focused{true};
  // Whether settings.json was there at start-up but did not parse, so that
  // the first write keeps it aside. Its lock is held by every write of the
  // file, also under the engine lock (it takes no other lock itself).
  Guarded<bool> settings_file_broken;
  // One per running game. Stop them (watchers.stop_all()) before the state
  // goes away: each holds the state until its game ends.
  WatcherThreads watchers;
  // The games whose running.json a task on the blocking pool is due to write.
  Guarded<std::set<std::string, std::less<>>> records_due;
  // Held across every write of a running.json, so that two never overlap and
  // the last one written holds the newest state; it takes the engine lock
  // inside, never the other way round.
  std::mutex records_lock;

 private:
  const asio::any_io_executor io_;
  const runtime::BlockingExecutor blocking_;
  const std::shared_ptr<runtime::Clock> clock_;
  const std::shared_ptr<EventSink> events_;
  const std::shared_ptr<Opener> opener_;
  const JobBody job_body_;
  const AfterExitTask after_exit_;
  const WatchServices watch_;
  const std::filesystem::path settings_path_;
  const std::filesystem::path session_path_;

  std::mutex engine_mutex_;
  EngineState engine_;
  mutable std::shared_mutex remote_mutex_;
  std::shared_ptr<client::RemoteClient> remote_;
};

}  // namespace torvane::backend
