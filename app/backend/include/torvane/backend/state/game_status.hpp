#pragma once
// The derived facts the page shows for one game.

#include <string_view>

#include "torvane/backend/state/game_entry.hpp"

namespace torvane::backend {

// A job's phase, or "error", "not_installed", "unavailable", "staged",
// "update_available", "up_to_date": the first rule that applies.
std::string_view game_status(const GameEntry& entry);

// Whether an installed game's chosen branch may not be played: its channel
// is unplayable or no longer listed. Never for a game that is not installed.
bool channel_locked(const GameEntry& entry);

// The game's files are being moved or are to be moved before it may start:
// its job applies a staged update, or an update is staged and the game does
// not run. Decided under the engine lock, like every start of an apply.
bool apply_pending(const GameEntry& entry);

// No apply is pending, and location, installed version and launch path are
// all known.
bool can_play(const GameEntry& entry);

}  // namespace torvane::backend
