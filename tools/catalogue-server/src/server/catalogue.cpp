#include "torvane/catalogue_server/catalogue.hpp"

#include <system_error>

#include <fmt/core.h>

#include "catalogue/cdn_folder.hpp"
#include "store/catalogue_file.hpp"

namespace torvane::catalogue_server {

Catalogue::Catalogue(std::filesystem::path data_folder, const std::shared_ptr<CatalogueFile>& file)
    : PlayerCatalogue(file), StudioStore(file), ContentStore(std::move(data_folder)) {}

Result<std::shared_ptr<Catalogue>, std::string> Catalogue::open(std::filesystem::path data_folder) {
  std::error_code error;
  for (const char* sub : {"chunks", "manifests"}) {
    std::filesystem::create_directories(data_folder / sub, error);
    if (error) return fail(fmt::format("can't create {}: {}", (data_folder / sub).string(), error.message()));
  }
  // A data folder that was given a CDN folder keeps it current through every change.
  auto keep_cdn = [cdn = CdnFolder(data_folder)](const CatalogueRecords& records) { return cdn.write(records); };
  TORVANE_TRY(auto file, CatalogueFile::open(data_folder, keep_cdn));
  return std::shared_ptr<Catalogue>(new Catalogue(std::move(data_folder), file));
}

}  // namespace torvane::catalogue_server
