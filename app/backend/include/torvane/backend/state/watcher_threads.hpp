#pragma once
// The watcher threads of running games: one plain thread per game, which
// ends when its game ends or when the launcher state shuts its watchers down,
// whichever comes first. Shutting down ends the watching only: the games go
// on running and their running.json stays for the next start to adopt.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace torvane::backend {

class WatcherThreads {
 public:
  WatcherThreads() = default;
  WatcherThreads(const WatcherThreads&) = delete;
  WatcherThreads& operator=(const WatcherThreads&) = delete;
  // Stops and joins what still runs (stop_all).
  ~WatcherThreads();

  // Runs `body` on a thread of its own; its token reports the shutdown.
  // False, with nothing started, after stop_all or when no thread can be made.
  bool start(std::function<void(std::stop_token)> body);

  // Asks every thread to stop and waits for each to end; later starts are
  // refused. Call it before the launcher state goes away. A thread whose
  // own teardown drops the last hold on the state ends up here on itself:
  // it is left to finish alone.
  void stop_all();

  // Threads whose body has not returned yet.
  std::size_t running() const;

 private:
  struct Watcher {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished();  // with lock_ held

  mutable std::mutex lock_;
  bool stopped_ = false;
  std::list<Watcher> watchers_;
};

}  // namespace torvane::backend
