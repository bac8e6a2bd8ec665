#pragma once
// The record behind the engine lock: almost everything the page shows.
// Operations here expect the caller to hold the engine lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/account.hpp"
#include "torvane/backend/state/game_entry.hpp"
#include "torvane/backend/state/launcher_update.hpp"
#include "torvane/backend/state/library_view.hpp"
#include "torvane/backend/state/publish_progress.hpp"
#include "torvane/backend/state/settings.hpp"
#include "torvane/backend/state/sign_in_prompt.hpp"
#include "torvane/backend/state/user_message.hpp"

namespace torvane::backend {

// The answers for a slug that names no game of the list, for a game that
// has no installation, and for one whose files a job or an apply is changing.
inline constexpr std::string_view UNKNOWN_GAME = "Unknown game";
inline constexpr std::string_view NOT_INSTALLED = "Not installed";
inline constexpr std::string_view ALREADY_WORKING = "Already working on this game.";

struct EngineState {
  Settings settings;
  std::vector<GameEntry> games;  // in name order whenever the lock is free
  std::vector<LibraryView> libraries;
  std::optional<Account> account;
  std::optional<SignInPrompt> sign_in;
  std::optional<UserMessage> message;  // once set, never removed; its id never decreases
  std::optional<PublishProgress> publish;
  LauncherUpdateStatus launcher_update;
  std::optional<std::uint64_t> last_checked_ms;
  bool checking = false;
  std::optional<std::string> server_error;

  // The first game with exactly this slug, or null.
  GameEntry* find_game(std::string_view slug);
  const GameEntry* find_game(std::string_view slug) const;
};

// Sets the message with the next id (1 for the first). The caller signals
// `changed` after releasing the lock.
void post_message(EngineState& engine, std::string text);

}  // namespace torvane::backend
