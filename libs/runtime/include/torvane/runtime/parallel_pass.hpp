#pragma once
// The per-file parallel pass (chunking, rebuilding, verifying): the list is
// split recursively in halves over the data-parallel pool's workers (further
// when idle workers take work over), each piece is worked through in list
// order by one worker, and the results come back in list order whatever the
// timing. The first failing file raises a stop flag: no file starts after it,
// files already started run to their end. Which error the pass returns is
// the caller's choice (ErrorRule).
//
// Call it from a blocking-pool thread; it returns when every started file is
// done. A Panic (or any exception) in a per-file function or hook stops the
// pass and comes out of it unchanged, so run_blocking reports the breakdown.

#include "torvane/base/panic.hpp"
#include "torvane/base/result.hpp"
#include "torvane/runtime/data_parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace torvane::runtime {

enum class ErrorRule {
  // A failing file stores its error only if the slot is empty and its lock is
  // free at that moment (a non-waiting attempt); otherwise the error is dropped.
  FirstStored,
  // The error of the earliest failing file in list order wins.
  EarliestInList,
};

struct PassOptions {
  ErrorRule rule = ErrorRule::FirstStored;
  DataParallelPool* pool = nullptr;  // none: the process's pool
  // The pass raises this flag at the first failure; a caller may watch it.
  // None: the pass keeps its own.
  std::atomic<bool>* stop = nullptr;
};

// The hook run before each file when the caller has none.
struct NoFileHook {};

namespace detail {

template <class R>
struct ResultParts;
template <class T, class E>
struct ResultParts<Result<T, E>> {
  using value = T;
  using error = E;
};

// The try-lock slot. An atomic exchange, because std::mutex::try_lock may fail
// spuriously, which could drop the only error of a pass and report success.
template <class E>
class FirstErrorSlot {
 public:
  void offer(std::size_t, E&& error) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return;
    if (!error_) error_.emplace(std::move(error));
    busy_.store(false, std::memory_order_release);
  }
  std::optional<E> take() { return std::move(error_); }

 private:
  std::atomic<bool> busy_{false};
  std::optional<E> error_;
};

template <class E>
class EarliestErrorSlot {
 public:
  void offer(std::size_t index, E&& error) {
    std::lock_guard lock(mutex_);
    if (!error_ || index < index_) {
      index_ = index;
      error_.emplace(std::move(error));
    }
  }
  std::optional<E> take() { return std::move(error_); }

 private:
  std::mutex mutex_;
  std::size_t index_ = 0;
  std::optional<E> error_;
};

// Holds one result per file until the pass is over.
template <class T>
struct ResultSlots {
  explicit ResultSlots(std::size_t count) : slots(count) {}
  void put(std::size_t index, T&& value) { slots[index].emplace(std::move(value)); }
  std::vector<T> collect() {
    std::vector<T> out;
    out.reserve(slots.size());
    for (auto& slot : slots) {
      if (!slot) panic("parallel pass stopped without an error");
      out.push_back(std::move(*slot));
    }
    return out;
  }
  std::vector<std::optional<T>> slots;
};

template <>
struct ResultSlots<void> {
  explicit ResultSlots(std::size_t) {}
};

template <class Slot, class T, class E, class Range, class PerFile, class Hook>
Result<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>, E> run_pass(
    Range& items, DataParallelPool& pool, std::atomic<bool>& stop, PerFile& per_file, Hook& before_file) {
  const std::size_t count = static_cast<std::size_t>(std::ranges::size(items));
  auto first = std::ranges::begin(items);
  Slot error_slot;
  ResultSlots<T> results(count);

  auto run_one = [&](std::size_t index) -> bool {
    auto&& item = first[static_cast<std::ptrdiff_t>(index)];
    if constexpr (!std::is_same_v<std::remove_cvref_t<Hook>, NoFileHook>) {
      if (auto allowed = before_file(); !allowed) {
        error_slot.offer(index, std::move(allowed).error());
        return false;
      }
    }
    auto outcome = per_file(item);
    if (!outcome) {
      error_slot.offer(index, std::move(outcome).error());
      return false;
    }
    if constexpr (!std::is_void_v<T>) results.put(index, std::move(outcome).value());
    return true;
  };

  auto run_piece = [&](const tbb::blocked_range<std::size_t>& piece) {
    try {
      for (std::size_t index = piece.begin(); index != piece.end(); ++index) {
        if (stop.load(std::memory_order_acquire)) return;
        if (!run_one(index)) {
          stop.store(true, std::memory_order_release);
          return;
        }
      }
    } catch (...) {
      stop.store(true, std::memory_order_release);
      throw;
    }
  };

  if (count > 0) {
    pool.run([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), run_piece, tbb::auto_partitioner());
    });
  }
  if (auto error = error_slot.take()) return fail(std::move(*error));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return results.collect();
  }
}

}  // namespace detail

// per_file(item) returns Result<T, E> for one element of `items` (which it may
// move from); the pass gives the list of T in list order (nothing for
// T = void) or one error. before_file() returns Result<void, E>: called once
// before each file on the file's worker, an error there fails that file
// (a job's CancelFlag goes here).
template <std::ranges::random_access_range Range, class PerFile, class Hook = NoFileHook>
auto parallel_file_pass(Range&& items, PassOptions options, PerFile&& per_file, Hook&& before_file = {}) {
  using Outcome = std::invoke_result_t<PerFile&, std::ranges::range_reference_t<Range>>;
  using T = typename detail::ResultParts<std::remove_cvref_t<Outcome>>::value;
  using E = typename detail::ResultParts<std::remove_cvref_t<Outcome>>::error;
  DataParallelPool& pool = options.pool ? *options.pool : default_data_parallel_pool();
  std::atomic<bool> own_stop{false};
  std::atomic<bool>& stop = options.stop ? *options.stop : own_stop;
  if (options.rule == ErrorRule::FirstStored) {
    return detail::run_pass<detail::FirstErrorSlot<E>, T, E>(items, pool, stop, per_file, before_file);
  }
  return detail::run_pass<detail::EarliestErrorSlot<E>, T, E>(items, pool, stop, per_file, before_file);
}

}  // namespace torvane::runtime
