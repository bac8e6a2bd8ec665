#pragma once
// The catalogue of a data folder: the players' catalogue, the studios and
// the content store, the first two over the folder's one catalogue file
// (records, lock, refresh and save in one place). One instance is shared by
// the API server and any separate CDN server; every method may be called
// from any handler thread. The catalogue file is the truth: another process
// (the publish command) may change it while a server runs, so each call
// first reads it again when it has changed, and each change is made on the
// newest file under a lock that other processes respect.

#include <filesystem>
#include <memory>
#include <string>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/content_store.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"
#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {

class Catalogue : public PlayerCatalogue, public StudioStore, public ContentStore {
 public:
  // Opens (and creates) the data folder and reads its catalogue file, if any.
  static Result<std::shared_ptr<Catalogue>, std::string> open(std::filesystem::path data_folder);

  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

 private:
  Catalogue(std::filesystem::path data_folder, const std::shared_ptr<CatalogueFile>& file);
};

}  // namespace torvane::catalogue_server
