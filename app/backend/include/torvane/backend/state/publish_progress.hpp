#pragma once
// The studio publish in progress or last finished, as the launcher state holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::backend {

// The phases of a publish, static texts.
namespace publish_phase {
inline constexpr std::string_view SCANNING = "scanning";
inline constexpr std::string_view UPLOADING = "uploading";
inline constexpr std::string_view COMMITTING = "committing";
inline constexpr std::string_view DONE = "done";
inline constexpr std::string_view FAILED = "failed";
}  // namespace publish_phase

struct PublishProgress {
  std::string game;
  std::string version;
  std::string channel;  // empty when none
  std::vector<std::string> platforms;
  std::string_view phase = "scanning";  // "scanning", "uploading", "committing", "done", "failed"
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t unique_chunks = 0;
  std::uint64_t to_upload = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t uploaded_bytes = 0;
  double seconds = 0.0;
  std::optional<std::string> error;

  // Done or failed: nothing works on it any more.
  bool finished() const { return phase == publish_phase::DONE || phase == publish_phase::FAILED; }
};

}  // namespace torvane::backend
