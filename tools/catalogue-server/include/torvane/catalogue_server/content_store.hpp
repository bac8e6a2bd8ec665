#pragma once
// The content store: the chunk frames and manifests of the data folder,
// each written whole by replacing, so readers never see half a file. One
// part of the catalogue (catalogue.hpp); the records say which are public.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::catalogue_server {

// A chunk's frame below the data folder, the same path as below the CDN base.
std::string chunk_file_name(std::string_view hash);

class ContentStore {
 public:
  const std::filesystem::path& data_folder() const { return folder_; }

  bool has_chunk(std::string_view hash) const;
  Result<void, std::string> store_chunk(std::string_view hash, std::string_view frame);
  // The stored frame's length of a chunk, none when it is not stored.
  std::optional<std::uint64_t> stored_chunk_size(std::string_view hash) const;
  // Stores the manifest's bytes under its key; gives their SHA-256 in lower-case hex.
  Result<std::string, std::string> store_manifest(std::string_view key, std::string_view bytes);
  std::filesystem::path chunk_path(std::string_view hash) const;    // hash checked by the caller
  std::filesystem::path manifest_path(std::string_view key) const;  // key checked by the caller

 protected:
  explicit ContentStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

 private:
  std::filesystem::path folder_;
};

}  // namespace torvane::catalogue_server
