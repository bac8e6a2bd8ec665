#pragma once
// Merging a fetched catalogue into the launcher's list of games.

#include <vector>

#include "torvane/backend/state/engine_state.hpp"
#include "torvane/client/remote/records.hpp"

namespace torvane::backend {

// Drops what could steer a folder or a request elsewhere: games whose slug
// breaks the manifest slug rule, and channels named "." or ".." or holding "/".
std::vector<client::GameInfo> usable_catalogue(std::vector<client::GameInfo> catalogue);

// The channel a game that is not installed plays now: the chosen one while
// it is playable, else "stable", else the first playable one by name, else
// the chosen one unchanged.
std::string choose_channel(const std::string& chosen, const client::ChannelInfoMap& channels);

// Under the engine lock: adds the catalogue's new games, takes names,
// visibility and channels from it, chooses channels of games that are not
// installed, drops games it no longer lists unless they are installed or busy
// (those keep no channels), and sorts the list by name.
void merge_catalogue(EngineState& engine, const std::vector<client::GameInfo>& catalogue);

}  // namespace torvane::backend
