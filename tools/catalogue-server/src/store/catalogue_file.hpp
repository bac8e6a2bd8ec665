#pragma once
// The data folder's "catalogue.json": games, builds, users and studios, written
// whole after every change and read back at start.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/catalogue.hpp"

namespace torvane::catalogue_server {

struct CatalogueState {
  std::vector<Game> games;
  std::vector<Build> builds;
  std::vector<User> users;
  std::vector<Studio> studios;
};

std::string write_catalogue_file(const CatalogueState& state);
Result<CatalogueState, std::string> read_catalogue_file(std::string_view text);
// The chunk hashes that the build's stored manifests name.
Result<std::set<std::string>, std::string> collect_build_chunks(const std::filesystem::path& data_folder,
                                                                const Build& build);

}  // namespace torvane::catalogue_server
