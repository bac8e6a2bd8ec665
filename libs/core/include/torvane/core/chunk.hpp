#pragma once
// Cutting the files of a build into content-defined chunks, hashing each file
// and each chunk, on the data-parallel pool.

#include <filesystem>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/core/error.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/sys/mapping.hpp"

namespace torvane::runtime {
class DataParallelPool;
}

namespace torvane::core {

// One file to chunk.
struct ChunkInput {
  std::string rel_path;                 // "/"-joined, already a safe path; becomes the entry's path
  std::filesystem::path disk_path;      // where to read it, and what errors name
};

// The result for one file.
struct ChunkedFile {
  FileEntry entry;  // executable false, every zsize 0
  // The whole file, mapped read-only and shared; every chunk is the slice
  // [offset, offset + size) of it. Empty, without a mapping, for an empty file.
  // A file truncated on disk while mapped makes reads past its new end fault:
  // the chunker's own reads are guarded (a "read {path}" error), later
  // readers of `data` must guard theirs or read the file instead.
  sys::Mapping data;
};

// One file on the calling thread. Size parameters out of bounds are a
// broken invariant (never examined for an empty file).
Result<ChunkedFile, CoreFileError> chunk_file(ChunkInput input, const ChunkSizes& sizes);

// The entry alone, for a scan that keeps none of the bytes: small files are
// read rather than mapped. Fails as chunk_file does.
Result<FileEntry, CoreFileError> chunk_file_entry(ChunkInput input, const ChunkSizes& sizes);

// The same for a file already mapped as `data`.
Result<ChunkedFile, CoreFileError> chunk_mapped(ChunkInput input, sys::Mapping data, const ChunkSizes& sizes);

// Every file on the data-parallel pool (the process's pool when none is
// given), results in input order. Call from a thread outside the pool; it
// waits until every started file is done. The first failure stops new files
// from starting and is the one returned (a failure that finds another being
// stored is dropped).
Result<std::vector<ChunkedFile>, CoreFileError> chunk_files_parallel(std::vector<ChunkInput> inputs,
                                                                     const ChunkSizes& sizes,
                                                                     runtime::DataParallelPool* pool = nullptr);

}  // namespace torvane::core
