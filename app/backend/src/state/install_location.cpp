#include "torvane/backend/state/install_location.hpp"

namespace torvane::backend {

void set_install_location(LauncherState& launcher, std::string_view slug, const Library& library) {
  launcher.with_engine([&](EngineState& engine) {
    if (GameEntry* game = engine.find_game(slug)) {
      game->location = library;
      game->install_target.reset();
    }
  });
  launcher.notify_changed();
}

}  // namespace torvane::backend
