#pragma once
// Which files of a build folder are published, how their paths read in the
// manifest and in which order they come: the one walk that both the studio
// publisher and the local catalogue server's publish command make.

#include <filesystem>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/core/chunk.hpp"

namespace torvane::publisher {

struct FoundFile {
  core::ChunkInput input;   // the manifest path, already a safe path, and where to read the file
  bool executable = false;  // its owner-execute bit
};

// Walks `dir` depth first, each folder's entries in the byte order of their
// names, a folder's contents right after it. Links are skipped with the
// warning "warning: skipping symlink {path}" on standard error (only `dir`
// itself is followed); only regular files are published, and a FIFO, device
// or socket, or a name that is not a safe manifest path, refuses the whole
// build. An empty result is no error here. Blocking.
Result<std::vector<FoundFile>, PublisherError> find_build_files(const std::filesystem::path& dir);

}  // namespace torvane::publisher
