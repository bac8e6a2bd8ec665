#pragma once
// The launcher's self-update as the engine holds it. The self-update task
// writes these; until it runs they keep their start-up values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::backend {

// The phases of the self-update, static texts.
namespace update_phase {
inline constexpr std::string_view DISABLED = "disabled";
inline constexpr std::string_view CHECKING = "checking";
inline constexpr std::string_view UP_TO_DATE = "up_to_date";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view READY = "ready";
inline constexpr std::string_view FAILED = "failed";
}  // namespace update_phase

struct LauncherUpdateStatus {
  // Empty until first written; then "disabled", "checking", "up_to_date",
  // "downloading", "ready" or "failed".
  std::string_view phase;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t done_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> error;
  std::optional<std::uint64_t> checked_ms;  // Unix milliseconds of the last check
};

// A downloaded release whose signature has been verified, waiting to be installed.
struct PendingLauncherUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;                      // where the release came from
  std::string signature;                // the verified signature, as the manifest gave it
  std::string user_agent;               // the request settings it was fetched with
  std::vector<std::uint8_t> installer;  // the whole release file
};

}  // namespace torvane::backend
