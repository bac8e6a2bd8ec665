#pragma once
// The build folder scan: the build's files (build_scan.hpp says which, and in
// which order) cut into chunks. Chunking and hashing are the content model's;
// the scan cuts with the publisher's chunk sizes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::runtime {
class DataParallelPool;
}

namespace torvane::publisher {

// Where the bytes of one manifest file are read again when its chunks are
// uploaded. The scan keeps no mapping: a file changed later is noticed by
// the upload's own read, never by a fault.
struct BuildFile {
  std::filesystem::path disk_path;
};

struct ScannedBuild {
  core::Manifest manifest;       // format 1, files in scan order
  std::vector<BuildFile> files;  // one per manifest file, same order
};

// The files find_build_files gives (build_scan.hpp), chunked; a folder with
// none is refused. Blocking: run it on the blocking pool. Chunking runs on
// `pool` (the process's pool when none).
Result<ScannedBuild, PublisherError> scan_build_folder(const std::filesystem::path& dir, std::string game,
                                                       std::string version, std::optional<std::string> launch,
                                                       runtime::DataParallelPool* pool = nullptr);

}  // namespace torvane::publisher
