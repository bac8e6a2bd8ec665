#include "torvane/runtime/blocking.hpp"

#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace torvane::runtime {
namespace {

struct Cancelled {
  std::string text;
};

// No default constructor: the awaiter must not need one.
struct Plain {
  explicit Plain(int v) : value(v) {}
  int value;
};

class BlockingTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.start(); }
  Runtime runtime{RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
};

TEST_F(BlockingTest, ValueComesBackToTheAwaitingTaskFromAnotherThread) {
  auto task = [&]() -> asio::awaitable<bool> {
    const auto io_thread = std::this_thread::get_id();
    auto worker = co_await run_blocking(runtime.blocking_executor(), [] { return std::this_thread::get_id(); });
    EXPECT_TRUE(worker.has_value());
    EXPECT_NE(*worker, io_thread);
    auto plain = co_await run_blocking(runtime.blocking_executor(), [] { return Plain(7); });
    EXPECT_EQ(plain->value, 7);
    auto nothing = co_await run_blocking(runtime.blocking_executor(), [] {});
    co_return nothing.has_value();
  };
  EXPECT_TRUE(block_on(runtime.io_executor(), task()));
}

TEST_F(BlockingTest, ResultPassesThroughAsIs) {
  auto task = [&]() -> asio::awaitable<Blocking<Result<int, Cancelled>>> {
    co_return co_await run_blocking(runtime.blocking_executor(),
                                    []() -> Result<int, Cancelled> { return fail(Cancelled{"cancelled"}); });
  };
  auto outcome = block_on(runtime.io_executor(), task());
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().text, "cancelled");
}

TEST_F(BlockingTest, BreakdownBecomesItsText) {
  auto panics = [] { panic("manifest serializes"); };
  auto throws = []() -> int { throw std::runtime_error("out of range"); };
  auto task = [&]() -> asio::awaitable<std::pair<Blocking<void>, Blocking<int>>> {
    auto first = co_await run_blocking(runtime.blocking_executor(), panics);
    auto second = co_await run_blocking(runtime.blocking_executor(), throws);
    co_return std::pair(std::move(first), std::move(second));
  };
  auto [panicked, threw] = block_on(runtime.io_executor(), task());
  ASSERT_FALSE(panicked.has_value());
  EXPECT_EQ(panicked.error(), BrokeDown{"manifest serializes"});
  ASSERT_FALSE(threw.has_value());
  EXPECT_EQ(threw.error(), BrokeDown{"out of range"});
}

// The function is moved to the pool, run there once, and released before
// the awaiter resumes, so nothing it held (a lock, say) outlives the call.
TEST_F(BlockingTest, FunctionWithOwnedStateIsRunOnceAndReleased) {
  auto owned = std::make_shared<int>(5);
  auto task = [&]() -> asio::awaitable<int> {
    auto job = [owned] { return *owned * 2; };
    auto doubled = co_await run_blocking(runtime.blocking_executor(), std::move(job));
    co_return *doubled;
  };
  EXPECT_EQ(block_on(runtime.io_executor(), task()), 10);
  EXPECT_EQ(owned.use_count(), 1);
}

// A detached task that breaks down ends alone: the runtime's threads go on.
TEST(RuntimeTest, DetachedTaskThatPanicsEndsAlone) {
  Runtime runtime;
  runtime.start();
  ::testing::internal::CaptureStderr();
  spawn_detached(runtime.io_executor(), []() -> asio::awaitable<void> {
    panic("impossible state");
    co_return;
  }(), "refresh");
  auto after = []() -> asio::awaitable<int> { co_return 1; };
  EXPECT_EQ(block_on(runtime.io_executor(), after()), 1);
  runtime.shutdown();  // every queued handler has run, the report included
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("task refresh broke down: impossible state"), std::string::npos);
}

TEST(RuntimeTest, StartsRunsTasksAndStops) {
  Runtime runtime;
  runtime.start();
  EXPECT_EQ(block_on(runtime.io_executor(), []() -> asio::awaitable<int> { co_return 3; }()), 3);
  runtime.stop();
  runtime.join();
  EXPECT_THROW(runtime.start(), Panic);
}

}  // namespace
}  // namespace torvane::runtime
