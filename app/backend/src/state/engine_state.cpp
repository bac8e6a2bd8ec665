#include "torvane/backend/state/engine_state.hpp"

#include <algorithm>
#include <utility>

namespace torvane::backend {

GameEntry* EngineState::find_game(std::string_view slug) {
  auto found = std::find_if(games.begin(), games.end(), [&](const GameEntry& game) { return game.slug == slug; });
  return found == games.end() ? nullptr : &*found;
}

const GameEntry* EngineState::find_game(std::string_view slug) const {
  return const_cast<EngineState*>(this)->find_game(slug);
}

void post_message(EngineState& engine, std::string text) {
  const std::uint64_t id = engine.message ? engine.message->id + 1 : 1;
  engine.message = UserMessage{id, std::move(text)};
}

}  // namespace torvane::backend
