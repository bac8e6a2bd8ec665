#include "torvane/backend/state/watcher_threads.hpp"

#include <system_error>
#include <utility>

namespace torvane::backend {

WatcherThreads::~WatcherThreads() { stop_all(); }

bool WatcherThreads::start(std::function<void(std::stop_token)> body) {
  std::lock_guard hold(lock_);
  if (stopped_) return false;
  join_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    watchers_.push_back(Watcher{std::jthread([body = std::move(body), done](std::stop_token stop) {
                                  body(std::move(stop));
                                  done->store(true);
                                }),
                                done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WatcherThreads::stop_all() {
  std::list<Watcher> stopping;
  {
    std::lock_guard hold(lock_);
    stopped_ = true;
    stopping.swap(watchers_);
  }
  for (Watcher& watcher : stopping) watcher.thread.request_stop();
  for (Watcher& watcher : stopping) {
    // A body that drops the last hold on the state ends up here, in its own thread.
    if (watcher.thread.get_id() == std::this_thread::get_id()) {
      watcher.thread.detach();
    } else if (watcher.thread.joinable()) {
      watcher.thread.join();
    }
  }
}

std::size_t WatcherThreads::running() const {
  std::lock_guard hold(lock_);
  std::size_t count = 0;
  for (const Watcher& watcher : watchers_) count += watcher.done->load() ? 0 : 1;
  return count;
}

void WatcherThreads::join_finished() {
  for (auto at = watchers_.begin(); at != watchers_.end();) {
    if (at->done->load()) {
      at->thread.join();
      at = watchers_.erase(at);
    } else {
      ++at;
    }
  }
}

}  // namespace torvane::backend
