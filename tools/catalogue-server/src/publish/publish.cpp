#include "torvane/catalogue_server/publish.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "torvane/catalogue_server/names.hpp"
#include "torvane/catalogue_server/timestamp.hpp"
#include "torvane/core/chunk.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/publisher/build_scan.hpp"
#include "torvane/publisher/chunk_frames.hpp"
#include "torvane/runtime/parallel_pass.hpp"

namespace torvane::catalogue_server {
namespace {

// No file's bytes are kept: the chunks are read again from the file when
// they are compressed.
Result<std::vector<core::FileEntry>, std::string> chunk_build(std::vector<publisher::FoundFile>& found,
                                                             const core::ChunkSizes& sizes) {
  runtime::PassOptions options;
  options.rule = runtime::ErrorRule::FirstStored;
  auto entries = runtime::parallel_file_pass(found, options,
                                             [&sizes](publisher::FoundFile& file) -> Result<core::FileEntry, core::CoreFileError> {
    return core::chunk_file_entry(file.input, sizes);
  });
  if (!entries) return fail(entries.error().full());
  return std::move(*entries);
}

// A chunk to store: where its bytes are first found in the build.
struct ToStore {
  const std::filesystem::path* file = nullptr;
  const core::ChunkRef* chunk = nullptr;
  std::uint32_t zsize = 0;
};

// Compresses and stores `work` on one thread per core, in list order, each
// compression waiting until its compressor fits within the studio
// publisher's COMPRESSION_BUDGET.
// The first failure stops new chunks from starting and is the one returned.
Result<void, std::string> store_in_parallel(Catalogue& catalogue, std::vector<ToStore>& work, int level) {
  std::mutex lock;
  std::condition_variable returned;
  publisher::CompressorShelf shelf(level, publisher::COMPRESSION_BUDGET);
  std::size_t next = 0;
  std::optional<std::string> failure;
  auto worker = [&] {
    std::unique_lock held(lock);
    while (!failure && next < work.size()) {
      // Only the next chunk in the list may take a compressor: a large one is never passed over.
      std::unique_ptr<publisher::ChunkCompressor> compressor = shelf.take(work[next].chunk->size);
      if (!compressor) {
        returned.wait(held);
        continue;
      }
      ToStore& item = work[next++];
      held.unlock();
      const core::ChunkRef& chunk = *item.chunk;
      Result<void, std::string> outcome;
      if (auto frame = compressor->compress_chunk(*item.file, chunk.offset, chunk.size, chunk.hash); !frame) {
        outcome = fail(frame.error().full());
      } else {
        item.zsize = static_cast<std::uint32_t>(frame->size());
        outcome = catalogue.store_chunk(chunk.hash, *frame);
      }
      held.lock();
      shelf.give_back(std::move(compressor), true);
      if (!outcome && !failure) failure = std::move(outcome).error();
      returned.notify_all();
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), work.size());
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < threads; ++i) workers.emplace_back(worker);
  worker();
  workers.clear();
  if (failure) return fail(std::move(*failure));
  return {};
}

// Stores every chunk the server lacks and gives each chunk's stored length.
Result<std::map<std::string, std::uint32_t>, std::string> store_chunks(
    Catalogue& catalogue, const std::vector<core::FileEntry>& entries, const std::vector<publisher::FoundFile>& found,
    int level, std::size_t& stored) {
  std::map<std::string, std::uint32_t> zsizes;
  std::map<std::string, std::size_t> pending;  // hash to its place in `work`
  std::vector<ToStore> work;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const auto& chunk : entries[i].chunks) {
      if (zsizes.contains(chunk.hash) || pending.contains(chunk.hash)) continue;
      std::error_code error;
      auto on_disk = std::filesystem::file_size(catalogue.chunk_path(chunk.hash), error);
      if (!error) {
        zsizes[chunk.hash] = static_cast<std::uint32_t>(on_disk);
        continue;
      }
      pending.emplace(chunk.hash, work.size());
      work.push_back(ToStore{&found[i].input.disk_path, &chunk, 0});
    }
  }
  TORVANE_TRY_VOID(store_in_parallel(catalogue, work, level));
  for (const ToStore& item : work) zsizes[item.chunk->hash] = item.zsize;
  stored += work.size();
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
  TORVANE_TRY(auto chunked, chunk_build(*scanned, spec.sizes));

  Published published;
  TORVANE_TRY(auto zsizes, store_chunks(catalogue, chunked, *scanned, spec.level, published.chunks_stored));
  published.chunks_total = zsizes.size();

  core::Manifest& manifest = published.manifest;
  manifest.game = spec.game;
  manifest.version = spec.version;
  manifest.launch = spec.launch;
  std::uint64_t total_size = 0;
  std::set<std::string> chunk_hashes;
  for (std::size_t i = 0; i < chunked.size(); ++i) {
    core::FileEntry entry = std::move(chunked[i]);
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
