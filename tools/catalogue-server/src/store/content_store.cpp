#include "torvane/catalogue_server/content_store.hpp"

#include <system_error>

#include <fmt/core.h>

#include "store/files.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {

bool ContentStore::has_chunk(std::string_view hash) const {
  std::error_code error;
  return std::filesystem::exists(chunk_path(hash), error);
}

Result<void, std::string> ContentStore::store_chunk(std::string_view hash, std::string_view frame) {
  if (!is_content_hash(hash)) return fail(fmt::format("invalid chunk hash {}", hash));
  return write_file_atomic(chunk_path(hash), frame);
}

std::optional<std::uint64_t> ContentStore::stored_chunk_size(std::string_view hash) const {
  if (!is_content_hash(hash)) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(chunk_path(hash), error);
  if (error) return std::nullopt;
  return size;
}

Result<std::string, std::string> ContentStore::store_manifest(std::string_view key, std::string_view bytes) {
  if (!is_manifest_key(key)) return fail(fmt::format("invalid manifest key {}", key));
  auto path = manifest_path(key);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(fmt::format("can't create {}: {}", path.parent_path().string(), error.message()));
  TORVANE_TRY_VOID(write_file_atomic(path, bytes));
  return sha256_hex(bytes);
}

std::string chunk_file_name(std::string_view hash) { return fmt::format("chunks/{}.zst", hash); }

std::filesystem::path ContentStore::chunk_path(std::string_view hash) const { return folder_ / chunk_file_name(hash); }

std::filesystem::path ContentStore::manifest_path(std::string_view key) const { return folder_ / key; }

}  // namespace torvane::catalogue_server
