#include "torvane/client/launcher_version.hpp"

#include <atomic>
#include <mutex>

namespace torvane::client {
namespace {

// Written once under the once_flag, then only read: readers need no lock,
// just the release/acquire pair on `recorded`.
std::once_flag record_once;
std::string recorded_version;
std::atomic<bool> recorded{false};

}  // namespace

void set_launcher_version(std::string_view version) {
  std::call_once(record_once, [version] {
    recorded_version = std::string(version);
    recorded.store(true, std::memory_order_release);
  });
}

std::string launcher_version() {
  if (!recorded.load(std::memory_order_acquire)) return "unknown";
  return recorded_version;
}

}  // namespace torvane::client
