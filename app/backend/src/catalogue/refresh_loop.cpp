#include "torvane/backend/catalogue/refresh.hpp"

#include <algorithm>
#include <chrono>
#include <random>

#include "torvane/runtime/first_of.hpp"

namespace torvane::backend {

namespace {

// 53 random bits scaled into [0, 1): never 1, whatever the rounding.
double unit_draw(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// Whichever comes first: the wait running out, or a signal on `refresh_requested`.
asio::awaitable<void> wait_for_next_pass(LauncherState& launcher, runtime::Clock::duration wait) {
  static_cast<void>(co_await runtime::first_of(launcher.clock().sleep_for(wait), launcher.refresh_requested.wait()));
}

}  // namespace

runtime::Clock::duration refresh_wait(std::uint64_t interval_secs, bool focused, double u) {
  using Seconds = std::chrono::duration<double>;
  const double base = static_cast<double>(interval_secs) * (focused ? 1.0 : static_cast<double>(UNFOCUSED_WAIT_FACTOR));
  // Far beyond any interval the settings allow; keeps the conversion in range.
  const Seconds longest = std::chrono::duration_cast<Seconds>(std::chrono::hours(24 * 365));
  const Seconds wait = std::min(Seconds(base * (0.75 + 0.5 * u)), longest);
  return std::chrono::duration_cast<runtime::Clock::duration>(wait);
}

asio::awaitable<void> refresh_loop(std::shared_ptr<LauncherState> launcher, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  co_await run_refresh(launcher, true);
  for (;;) {
    // Read once as the wait begins; a change during the wait leaves it as it is.
    const std::uint64_t interval =
        launcher->with_engine([](EngineState& engine) { return engine.settings.check_interval_secs; });
    const bool focused = launcher->focused.load();
    co_await wait_for_next_pass(*launcher, refresh_wait(interval, focused, unit_draw(random)));
    co_await run_refresh(launcher, false);
  }
}

asio::awaitable<void> refresh_loop(std::shared_ptr<LauncherState> launcher) {
  std::random_device entropy;
  const std::uint64_t seed = (std::uint64_t{entropy()} << 32) | entropy();
  co_await refresh_loop(std::move(launcher), seed);
}

}  // namespace torvane::backend
