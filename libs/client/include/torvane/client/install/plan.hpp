#pragma once
// The update planner: what an install, update or repair must rebuild, fix up,
// remove and download, decided from file lists alone. It reads no file and
// never fails.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvane/core/manifest.hpp"

namespace torvane::client {

// One chunk to download.
struct ChunkFetch {
  std::string hash;
  std::uint32_t size = 0;   // uncompressed; the cached chunk has this length
  std::uint32_t zsize = 0;  // bytes the download transfers; 0 when unknown

  friend bool operator==(const ChunkFetch&, const ChunkFetch&) = default;
};

// Where a file already on the disk holds a chunk.
struct LocalSource {
  std::string path;  // manifest path, relative to the install folder
  std::uint64_t offset = 0;
  std::uint32_t size = 0;

  friend bool operator==(const LocalSource&, const LocalSource&) = default;
};

using LocalSources = std::unordered_map<std::string, LocalSource>;

struct InstallPlan {
  std::vector<core::FileEntry> rebuild;  // new manifest order
  std::vector<core::FileEntry> chmod;    // only the executable flag changes
  std::vector<std::string> remove;       // installed manifest order
  std::vector<ChunkFetch> chunks;        // first appearance in `rebuild`
  LocalSources local_sources;            // chunk hash -> an existing file holding it
};

InstallPlan plan_update(const std::optional<core::Manifest>& installed,
                        const std::vector<core::FileEntry>& files);

// `failed` holds the manifest paths that did not pass verification.
InstallPlan plan_repair(const std::vector<core::FileEntry>& files, const std::set<std::string>& failed);

// Fills `chunks` and `local_sources` of a plan whose `rebuild` is set, against
// what the install folder is expected to hold.
void group_plan_chunks(InstallPlan& plan, const std::vector<core::FileEntry>& sources);

// The bytes the plan's downloads transfer: the compressed sizes of its chunks.
std::uint64_t download_bytes(const InstallPlan& plan);

// The new version and the bytes its update would transfer. The chunk cache is
// not consulted, so chunks an interrupted download already stored still count.
std::pair<std::string, std::uint64_t> download_size(const std::optional<core::Manifest>& installed,
                                                    const core::Manifest& next);

}  // namespace torvane::client
