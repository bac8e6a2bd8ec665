#pragma once
// The network half of a refresh pass: the catalogue fetched when it is due
// (through the signed-in user's access grant when there is one) and merged,
// the install records' names kept current, then each game's latest pointer
// and, for a version not seen before, what installing it would download.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"

namespace torvane::backend {

// An unforced pass fetches the catalogue again once it is older than this.
inline constexpr std::chrono::seconds CATALOGUE_MAX_AGE{600};
// A grant this close to its expiry (in seconds) is renewed.
inline constexpr std::uint64_t GRANT_RENEWAL_SECS = 180;
inline constexpr std::string_view SIGNED_OUT_UNAUTHORIZED =
    "You were signed out. Sign in again to see your private games.";

// Whether the catalogue must be fetched: forced, never fetched or fetched more
// than 600 s ago, or a token without a grant good for 180 s more.
bool catalogue_due(bool forced, std::optional<MonotonicInstant> fetched_at, MonotonicInstant now, bool has_token,
                   std::optional<std::uint64_t> grant_exp, std::uint64_t now_unix_secs);

// None when everything went well, else the sentence of the first problem.
asio::awaitable<std::optional<std::string>> refresh_catalogue(std::shared_ptr<LauncherState> launcher, bool forced);

}  // namespace torvane::backend
