#pragma once
// The public CDN as files, for a static web server: the data folder's cdn/
// holds exactly what the CDN routes serve, at the paths the client asks for
// below the CDN base ("channels/{slug}/{channel}.json", the manifest keys,
// "chunks/{hash}.zst"). Manifests and chunks are hard links to the content
// store's files; channel files are the public routes' answers. The data
// folder itself must not be served: it holds the grant key, the sessions and
// the private builds.

#include <filesystem>
#include <string>

#include "store/catalogue_file.hpp"
#include "torvane/base/result.hpp"

namespace torvane::catalogue_server {

class CdnFolder {
 public:
  explicit CdnFolder(const std::filesystem::path& data_folder);
  const std::filesystem::path& root() const { return root_; }

  // Makes the folder equal the records' public content: adds what is new
  // (chunks and manifests before the channel files that name them), then
  // takes away what is no longer public. A folder that does not exist stays
  // so unless `make`.
  Result<void, std::string> write(const CatalogueRecords& records, bool make = false) const;

 private:
  std::filesystem::path data_;
  std::filesystem::path root_;
};

}  // namespace torvane::catalogue_server
