#include <fmt/format.h>

#include <algorithm>

#include "torvane/client/install/repair.hpp"

namespace torvane::client {

namespace {

constexpr std::size_t NAMED_EXTRAS = 3;

std::string repaired_sentence(std::size_t repaired) {
  if (repaired == 0) return "Every file checked out.";
  if (repaired == 1) return "Repaired 1 file.";
  return fmt::format("Repaired {} files.", repaired);
}

std::string extras_list(const std::vector<std::string>& extras) {
  const std::size_t named = std::min(extras.size(), NAMED_EXTRAS);
  std::string list = fmt::format("{}", fmt::join(extras.begin(), extras.begin() + static_cast<std::ptrdiff_t>(named), ", "));
  if (extras.size() > NAMED_EXTRAS) list += fmt::format(" and {} more", extras.size() - NAMED_EXTRAS);
  return list;
}

}  // namespace

std::string repair_message(std::size_t repaired, const std::vector<std::string>& extras) {
  std::string message = repaired_sentence(repaired);
  if (extras.size() == 1) {
    message += fmt::format(" 1 other file in the folder isn't part of the game ({}). It was left alone.",
                           extras_list(extras));
  } else if (extras.size() > 1) {
    message += fmt::format(" {} other files in the folder aren't part of the game ({}). They were left alone.",
                           extras.size(), extras_list(extras));
  }
  return message;
}

}  // namespace torvane::client
