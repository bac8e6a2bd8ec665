#include "torvane/catalogue_server/publish.hpp"

#include <fstream>
#include <map>
#include <span>

#include <fmt/core.h>

#include "torvane/base/bytes.hpp"
#include "torvane/catalogue_server/names.hpp"
#include "torvane/catalogue_server/timestamp.hpp"
#include "torvane/core/chunk.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/publisher/build_scan.hpp"

namespace torvane::catalogue_server {
namespace {

// Stores every chunk the server lacks and gives each chunk's stored length.
Result<std::map<std::string, std::uint32_t>, std::string> store_chunks(
    Catalogue& catalogue, const std::vector<core::ChunkedFile>& chunked, int level, std::size_t& stored) {
  std::map<std::string, std::uint32_t> zsizes;
  for (const auto& file : chunked) {
    for (const auto& chunk : file.entry.chunks) {
      if (zsizes.contains(chunk.hash)) continue;
      std::error_code error;
      auto on_disk = std::filesystem::file_size(catalogue.chunk_path(chunk.hash), error);
      if (!error) {
        zsizes[chunk.hash] = static_cast<std::uint32_t>(on_disk);
        continue;
      }
      auto frame = core::compress_chunk(file.data, chunk.offset, chunk.size, level);
      TORVANE_TRY_VOID(catalogue.store_chunk(chunk.hash, as_text(frame)));
      zsizes[chunk.hash] = static_cast<std::uint32_t>(frame.size());
      ++stored;
    }
  }
  return zsizes;
}

}  // namespace

Result<Published, std::string> publish_folder(Catalogue& catalogue, const PublishSpec& spec) {
  auto restricted = catalogue.channel_restricted(spec.game, spec.channel);
  if (!restricted) return fail(fmt::format("no channel {}/{}", spec.game, spec.channel));
  for (const auto& platform : spec.platforms) {
    if (!is_label(platform)) return fail(fmt::format("invalid platform {}", platform));
  }
  // The studio publisher's walk, so that what the server publishes follows a studio's rules.
  auto scanned = publisher::find_build_files(spec.folder);
  if (!scanned) return fail(scanned.error().full());
  std::vector<core::ChunkInput> inputs;
  for (const auto& file : *scanned) inputs.push_back(file.input);
  auto chunked = core::chunk_files_parallel(std::move(inputs), spec.sizes);
  if (!chunked) return fail(chunked.error().full());

  Published published;
  TORVANE_TRY(auto zsizes, store_chunks(catalogue, *chunked, spec.level, published.chunks_stored));
  published.chunks_total = zsizes.size();

  core::Manifest& manifest = published.manifest;
  manifest.game = spec.game;
  manifest.version = spec.version;
  manifest.launch = spec.launch;
  std::uint64_t total_size = 0;
  std::set<std::string> chunk_hashes;
  for (std::size_t i = 0; i < chunked->size(); ++i) {
    core::FileEntry entry = (*chunked)[i].entry;
    entry.executable = (*scanned)[i].executable;
    for (auto& chunk : entry.chunks) {
      chunk.zsize = zsizes.at(chunk.hash);
      chunk_hashes.insert(chunk.hash);
    }
    total_size += entry.size;
    manifest.files.push_back(std::move(entry));
  }
  if (auto valid = core::validate_manifest(manifest); !valid) return fail(valid.error().to_string());

  std::string bytes = core::manifest_to_json(manifest);
  Build& build = published.build;
  build.game = spec.game;
  build.version = spec.version;
  build.published_at = spec.published_at.empty() ? utc_timestamp() : spec.published_at;
  build.is_private = *restricted;
  auto store = [&](std::string key) -> Result<PlatformBuild, std::string> {
    TORVANE_TRY(auto sha, catalogue.store_manifest(key, bytes));
    return PlatformBuild{std::move(key), std::move(sha), total_size};
  };
  if (spec.platforms.empty()) {
    TORVANE_TRY(build.own, store(fmt::format("manifests/{}/{}.json", spec.game, spec.version)));
  }
  for (const auto& platform : spec.platforms) {
    TORVANE_TRY(auto entry, store(fmt::format("manifests/{}/{}/{}.json", spec.game, spec.version, platform)));
    if (build.platforms.empty()) build.own = entry;
    build.platforms[platform] = std::move(entry);
  }
  TORVANE_TRY_VOID(catalogue.add_build(build, std::move(chunk_hashes)));
  TORVANE_TRY_VOID(catalogue.point_channel(spec.game, spec.channel, spec.version));
  return published;
}

Result<Published, std::string> publish_files(Catalogue& catalogue, const PublishSpec& spec, const FileMap& files,
                                             const std::vector<std::string>& executables) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const auto& [path, bytes] : files) {
    const fs::path file = spec.folder / path;
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) return fail(fmt::format("can't write {}", file.string()));
  }
  for (const std::string& path : executables) {
    fs::permissions(spec.folder / path, fs::perms::owner_exec, fs::perm_options::add, error);
    if (error) return fail(fmt::format("can't mark {} executable: {}", path, error.message()));
  }
  return publish_folder(catalogue, spec);
}

}  // namespace torvane::catalogue_server
