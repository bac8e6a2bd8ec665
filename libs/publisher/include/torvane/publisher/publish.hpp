#pragma once
// The publishing pipeline of the studio mode: a folder of build files becomes
// one published version of a game for one or more platforms. It checks the
// request, scans and chunks the folder, builds and validates the manifest,
// asks the server which distinct chunks it lacks, uploads those compressed,
// fills in every chunk's compressed size and commits the manifest once per
// platform. Progress goes out as events through a callback.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/publisher/records.hpp"
#include "torvane/publisher/studio_client.hpp"
#include "torvane/runtime/cancel_flag.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::publisher {

// What the engine passes for every publish.
inline constexpr std::size_t UPLOAD_CONCURRENCY = 16;
inline constexpr int COMPRESSION_LEVEL = 12;

struct PublishOptions {
  std::filesystem::path dir;           // the build folder
  std::string game;                    // slug
  std::string version;
  std::vector<std::string> platforms;  // committed in this order, the same manifest for each
  std::optional<std::string> launch;   // goes into the manifest unchanged
  std::size_t concurrency = UPLOAD_CONCURRENCY;  // most uploads in flight; 0 acts as 1
  int level = COMPRESSION_LEVEL;       // zstd level of every chunk
};

// Once, when the checks have passed and the scan begins.
struct Scanning {
  friend bool operator==(const Scanning&, const Scanning&) = default;
};
// Once, after the last missing-chunk answer.
struct Counted {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t chunk_refs = 0;  // duplicates included
  std::uint64_t unique_chunks = 0;
  std::uint64_t to_upload = 0;
  friend bool operator==(const Counted&, const Counted&) = default;
};
// Once with nothing uploaded right after Counted, then after each upload.
struct Uploading {
  std::uint64_t uploaded = 0;
  std::uint64_t to_upload = 0;
  std::uint64_t uploaded_bytes = 0;  // compressed
  friend bool operator==(const Uploading&, const Uploading&) = default;
};
// Once, when every compressed size is known and the commits begin.
struct Committing {
  friend bool operator==(const Committing&, const Committing&) = default;
};
using PublishEvent = std::variant<Scanning, Counted, Uploading, Committing>;

// Called synchronously from the task that runs the pipeline, on whichever
// runtime thread runs it at that moment: thread-safe and quick.
using ProgressFn = std::function<void(const PublishEvent&)>;

struct PublishOutcome {
  std::string version;
  std::vector<CommittedBuild> builds;  // one per platform, in request order
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t unique_chunks = 0;
  std::uint64_t uploaded_chunks = 0;
  std::uint64_t uploaded_bytes = 0;
  double seconds = 0.0;  // from just before Scanning to the end of the last commit
};

// The request's checks, in order; the first failing one is the error.
Result<void, PublisherError> check_publish_request(const PublishOptions& options);

// Runs on the asynchronous runtime; the scan and every compression go to
// `blocking`. `cancel` is read before each chunk upload and never written.
// The first failure ends the pipeline and is its error; uploads and commits
// already made stay on the server.
asio::awaitable<Result<PublishOutcome, PublisherError>> publish_build_folder(const PublisherClient& client,
                                                                             PublishOptions options,
                                                                             const ProgressFn& progress,
                                                                             const runtime::CancelFlag& cancel,
                                                                             runtime::BlockingExecutor blocking);

}  // namespace torvane::publisher
