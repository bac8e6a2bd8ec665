/*
 * Swaps a game's watch inside with_engine and signals `changed` afterwards, even for an unknown
 * slug, where no entry was touched.
 */
#include "torvane/backend/testing/game_watch.hpp"

namespace torvane::backend::test {

bool set_game_watch(LauncherState& launcher, std::string_view slug, std::shared_ptr<ProcessWatch> watch) {
  const bool found = launcher.with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    if (game) game->watch = std::move(watch);
    return game != nullptr;
  });
  launcher.notify_changed();
  return found;
}

}  // namespace torvane::backend::test
