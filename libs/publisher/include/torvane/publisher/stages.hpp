#pragma once
// The middle stages of the pipeline, each on its own: the distinct-chunk
// map, the missing-chunk queries, the upload stream and the filling of the
// compressed sizes. publish_build_folder runs them in this order.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/publisher/publish.hpp"
#include "torvane/publisher/scan.hpp"
#include "torvane/publisher/studio_client.hpp"
#include "torvane/runtime/cancel_flag.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::publisher {

// Where a chunk's bytes are: its first occurrence in the build.
struct UniqueChunk {
  std::uint64_t file_index = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};
using UniqueChunks = std::unordered_map<std::string, UniqueChunk>;
using CompressedSizes = std::unordered_map<std::string, std::uint32_t>;

struct DistinctChunks {
  UniqueChunks chunks;
  std::vector<std::string> hashes;  // the map's keys, in its order
};

// Files in order, chunks in file order: the first occurrence of a hash wins.
DistinctChunks distinct_chunks(const core::Manifest& manifest);

struct MissingAnswer {
  std::vector<std::string> to_upload;  // every answer's `missing`, in answer order
  CompressedSizes compressed_sizes;    // every answer's `present`
};

// One query per QUERY_BATCH hashes, one after another; none without hashes.
// A hash listed as missing that the query did not ask about fails it.
asio::awaitable<Result<MissingAnswer, PublisherError>> query_all_missing(const PublisherClient& client,
                                                                        std::string_view game,
                                                                        const std::vector<std::string>& hashes);

// What every upload of one publish shares, by reference: it outlives the stream.
struct UploadWork {
  const PublisherClient& client;
  std::string game;
  const UniqueChunks& chunks;
  const std::vector<BuildFile>& files;
  std::size_t concurrency = UPLOAD_CONCURRENCY;
  int level = COMPRESSION_LEVEL;
  runtime::BlockingExecutor blocking;
  const runtime::CancelFlag& cancel;
  const ProgressFn& progress;
};

struct UploadedChunk {
  std::string hash;
  std::uint32_t zsize = 0;
};

struct UploadResult {
  std::vector<UploadedChunk> uploaded;  // in completion order
  std::uint64_t uploaded_bytes = 0;
};

// Emits Uploading with nothing done, then uploads `to_upload` in list order
// with at most max(concurrency, 1) in flight, each compressed on the
// blocking pool just before its first attempt (within COMPRESSION_BUDGET),
// emitting Uploading after each.
// The first failure ends the stream: the uploads in flight are abandoned and
// no further one starts. A set cancel flag fails the next chunk to start.
asio::awaitable<Result<UploadResult, PublisherError>> upload_missing(const UploadWork& work,
                                                                     const std::vector<std::string>& to_upload);

// Every chunk's zsize from `sizes`; "chunk size missing after upload" at the
// first chunk whose hash has none.
Result<void, PublisherError> fill_compressed_sizes(core::Manifest& manifest, const CompressedSizes& sizes);

}  // namespace torvane::publisher
