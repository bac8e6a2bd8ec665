#pragma once
// The data folder's "catalogue.json": games, builds, users and studios,
// written whole after every change and read back at start. The file is ours,
// so a key it does not know is skipped and a missing one keeps its default.

#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/records.hpp"
#include "torvane/catalogue_server/studio.hpp"

namespace torvane::catalogue_server {

struct CatalogueState {
  std::vector<Game> games;
  std::vector<Build> builds;
  std::vector<User> users;
  std::vector<Studio> studios;
};

std::string write_catalogue_file(const CatalogueState& state);
Result<CatalogueState, std::string> read_catalogue_file(std::string_view text);

}  // namespace torvane::catalogue_server
