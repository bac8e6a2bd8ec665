#include "torvane/runtime/parallel_pass.hpp"

#include "torvane/base/panic.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/runtime/cancel_flag.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace torvane::runtime {
namespace {

using namespace std::chrono_literals;

struct Failed {
  std::size_t index;
  friend bool operator==(const Failed&, const Failed&) = default;
};

std::vector<std::size_t> numbers(std::size_t count) {
  std::vector<std::size_t> out(count);
  std::iota(out.begin(), out.end(), std::size_t{0});
  return out;
}

// Waits, with a limit generous enough for a loaded machine, so that a broken
// pass fails the test instead of hanging it.
bool wait_until(const std::atomic<bool>& flag) {
  for (auto waited = 0ms; waited < 60s; waited += 1ms) {
    if (flag.load()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(ParallelPassTest, ResultsKeepListOrderUnderSkewedWork) {
  DataParallelPool pool(4);
  auto files = numbers(64);
  std::vector<std::atomic<int>> runs(files.size());
  // Early files take longest, so they finish after later ones.
  auto outcome = parallel_file_pass(files, PassOptions{.pool = &pool}, [&](std::size_t file) -> Result<std::size_t, Failed> {
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (files.size() - file)));
    runs[file].fetch_add(1);
    return file * 2;
  });
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ((*outcome)[i], i * 2);
    EXPECT_EQ(runs[i].load(), 1) << "file " << i;
  }
}

TEST(ParallelPassTest, EmptyListGivesEmptyResult) {
  std::vector<std::size_t> none;
  auto outcome = parallel_file_pass(none, PassOptions{}, [](std::size_t) -> Result<int, Failed> { return 1; });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->empty());
}

// File 1 fails first; file 0, already running on the other worker, fails
// once the pass has raised its stop flag. The rule decides which error wins.
TEST(ParallelPassTest, ErrorRuleDecidesBetweenTwoFailures) {
  struct Case {
    ErrorRule rule;
    std::size_t expected;
  };
  for (const Case& c : {Case{ErrorRule::FirstStored, 1}, Case{ErrorRule::EarliestInList, 0}}) {
    DataParallelPool pool(2);
    std::atomic<bool> stop{false}, zero_started{false};
    auto outcome = parallel_file_pass(numbers(2), PassOptions{.rule = c.rule, .pool = &pool, .stop = &stop},
                                      [&](std::size_t file) -> Result<void, Failed> {
                                        if (file == 0) {
                                          zero_started = true;
                                          EXPECT_TRUE(wait_until(stop));
                                        } else {
                                          EXPECT_TRUE(wait_until(zero_started));
                                        }
                                        return fail(Failed{file});
                                      });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Failed{c.expected});
  }
}

// One worker takes the files in list order, so the stop flag is seen exactly
// after the failing file; the hook runs before every file that starts.
TEST(ParallelPassTest, NoFileStartsAfterTheFirstFailure) {
  for (ErrorRule rule : {ErrorRule::FirstStored, ErrorRule::EarliestInList}) {
    DataParallelPool pool(1);
    std::vector<std::size_t> started, hooked;
    auto outcome = parallel_file_pass(
        numbers(10), PassOptions{.rule = rule, .pool = &pool},
        [&](std::size_t file) -> Result<std::size_t, Failed> {
          started.push_back(file);
          if (file == 3) return fail(Failed{file});
          return file;
        },
        [&]() -> Result<void, Failed> {
          hooked.push_back(hooked.size());
          return {};
        });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Failed{3});
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(hooked.size(), 4u);
  }
}

// A file started on another worker when the first one fails runs to its end.
TEST(ParallelPassTest, StartedFilesFinishAfterTheStop) {
  DataParallelPool pool(2);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, finished{0};
  auto outcome = parallel_file_pass(numbers(200), PassOptions{.pool = &pool, .stop = &stop},
                                    [&](std::size_t file) -> Result<void, Failed> {
                                      ++started;
                                      if (file == 0) {
                                        for (auto waited = 0ms; started.load() < 2 && waited < 60s; waited += 1ms) {
                                          std::this_thread::sleep_for(1ms);
                                        }
                                        ++finished;
                                        return fail(Failed{0});
                                      }
                                      EXPECT_TRUE(wait_until(stop));
                                      ++finished;
                                      return {};
                                    });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), Failed{0});
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(finished.load(), 2);
}

// The hook is where a job's CancelFlag is read: a flag raised by one file
// fails the next file to start.
TEST(ParallelPassTest, HookErrorFailsTheFileAboutToStart) {
  DataParallelPool pool(1);
  CancelFlag cancel;
  std::vector<std::size_t> done;
  auto outcome = parallel_file_pass(
      numbers(5), PassOptions{.rule = ErrorRule::EarliestInList, .pool = &pool},
      [&](std::size_t file) -> Result<void, Failed> {
        done.push_back(file);
        if (file == 1) cancel.cancel();
        return {};
      },
      [&]() -> Result<void, Failed> {
        if (cancel.is_cancelled()) return fail(Failed{99});
        return {};
      });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), Failed{99});
  EXPECT_EQ(done, (std::vector<std::size_t>{0, 1}));
}

// A broken invariant inside one file stops the pass and reaches the awaiter
// of the blocking task as its text, instead of ending the process.
TEST(ParallelPassTest, PanicInAFileReachesTheBlockingAwaiter) {
  Runtime runtime;
  runtime.start();
  std::atomic<int> started{0};
  auto pass = [&] {
    DataParallelPool pool(4);
    return parallel_file_pass(numbers(1000), PassOptions{.pool = &pool}, [&](std::size_t file) -> Result<int, Failed> {
      ++started;
      if (file == 5) panic("impossible state");
      return 0;
    });
  };
  auto task = [&]() -> asio::awaitable<Blocking<Result<std::vector<int>, Failed>>> {
    co_return co_await run_blocking(runtime.blocking_executor(), pass);
  };
  auto outcome = block_on(runtime.io_executor(), task());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), BrokeDown{"impossible state"});
  EXPECT_LT(started.load(), 1000);
}

}  // namespace
}  // namespace torvane::runtime
