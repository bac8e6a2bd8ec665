#pragma once
// Refresh passes: the libraries reread, the catalogue brought up to date, the
// outcome recorded, and update jobs begun for games that may update
// themselves. The refresh loop runs one at start and then one per check
// interval (four times as long unfocused, stretched by a random factor in
// [0.75, 1.25)), or at once when `refresh_requested` is signalled.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "torvane/backend/state/game_entry.hpp"
#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/runtime/clock.hpp"

namespace torvane::backend {

inline constexpr std::uint64_t UNFOCUSED_WAIT_FACTOR = 4;

// One pass. A forced one fetches the catalogue anew and asks for fresh
// pointers; passes may overlap, each setting `checking` while it runs.
asio::awaitable<void> run_refresh(std::shared_ptr<LauncherState> launcher, bool forced);

// The slugs, in list order, of installed games without a job or an error
// whose latest version differs from the installed one, is not already
// staged, and has a build for the game's platform. Nothing when off.
std::vector<std::string> auto_download_candidates(const std::vector<GameEntry>& games, bool auto_download);

// The wait before the next pass for a uniform draw u in [0, 1).
runtime::Clock::duration refresh_wait(std::uint64_t interval_secs, bool focused, double u);

// The task start-up spawns once; it never returns. The seeded form makes the
// waits reproducible.
asio::awaitable<void> refresh_loop(std::shared_ptr<LauncherState> launcher);
asio::awaitable<void> refresh_loop(std::shared_ptr<LauncherState> launcher, std::uint64_t seed);

}  // namespace torvane::backend
