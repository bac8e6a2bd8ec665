/*
 * Publishes a build folder from start to finish: checks the request, scans the folder into a
 * manifest, asks the server which chunks it lacks, uploads those and commits the manifest once per
 * platform. Each stage feeds the next, and the first failure ends the run. The manifest made by
 * the scan is completed with compressed sizes after the upload and only then turned into JSON.
 * Progress is reported between the stages.
 */
#include "torvane/publisher/publish.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "torvane/core/manifest_json.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/publisher/requests.hpp"
#include "torvane/publisher/scan.hpp"
#include "torvane/publisher/stages.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::publisher {
namespace {

std::string known_platforms_text() {
  std::string text;
  for (std::string_view platform : core::KNOWN_PLATFORMS) {
    if (!text.empty()) text += ", ";
    text += platform;
  }
  return text;
}

// An end before the start gives 0 rather than a negative time.
double seconds_since(runtime::Clock::time_point start, runtime::Clock::time_point end) {
  if (end < start) return 0.0;
  return std::chrono::duration<double>(end - start).count();
}

// Sums whole file sizes, so content that occurs in two files counts twice, whatever the chunks
// share.
std::uint64_t total_bytes(const core::Manifest& manifest) {
  std::uint64_t bytes = 0;
  for (const auto& file : manifest.files) bytes += file.size;
  return bytes;
}

// Counts every use of a chunk. Two files that share one chunk give 2 here, but 1 among the
// distinct chunks.
std::uint64_t chunk_refs(const core::Manifest& manifest) {
  std::uint64_t refs = 0;
  for (const auto& file : manifest.files) refs += file.chunks.size();
  return refs;
}

asio::awaitable<Result<ScannedBuild, PublisherError>> scan_on(runtime::BlockingExecutor blocking,
                                                              const PublishOptions& options) {
  // The task gets its own copies of the options, so it doesn't depend on the caller's object while
  // it runs on another executor.
  auto scan = [dir = options.dir, game = options.game, version = options.version, launch = options.launch] {
    return scan_build_folder(dir, game, version, launch);
  };
  auto scanned = co_await runtime::run_blocking(blocking, std::move(scan));
  // Two results are nested: the outer one fails when the task itself broke down, the inner one
  // carries the scan's own error and is passed on unchanged below.
  if (!scanned) co_return fail(PublisherError("scan task panicked", {scanned.error().text}));
  co_return std::move(*scanned);
}

}  // namespace

// Runs before any scan or request, and the first rule broken decides the message. The platform
// list comes first, then slug, version and folder.
Result<void, PublisherError> check_publish_request(const PublishOptions& options) {
  if (options.platforms.empty()) {
    return fail(PublisherError("Say which platform the build is for, e.g. --platform windows-x86_64."));
  }
  for (const std::string& platform : options.platforms) {
    if (!core::is_known_platform(platform)) {
      return fail(PublisherError(fmt::format("Unknown platform {}. Use one of: {}.", platform, known_platforms_text())));
    }
  }
  if (!core::is_valid_slug(options.game)) return fail(PublisherError(fmt::format("invalid game slug {}", options.game)));
  if (!core::is_valid_version(options.version)) {
    return fail(PublisherError(
        "Versions use letters, digits, dots, dashes, plus and underscores, like 1.2.0 or 1.3.0-beta.1."));
  }
  std::error_code code;
  // The overload with an error code doesn't throw; a path that can't be examined is simply
  // reported as not being a folder.
  if (!std::filesystem::is_directory(options.dir, code)) {
    return fail(PublisherError(fmt::format("{} isn't a folder", options.dir.string())));
  }
  return {};
}

// `options` is taken by value, so the coroutine keeps it across its waits. The client, `progress`
// and `cancel` are references and must outlive the call.
asio::awaitable<Result<PublishOutcome, PublisherError>> publish_build_folder(const PublisherClient& client,
                                                                             PublishOptions options,
                                                                             const ProgressFn& progress,
                                                                             const runtime::CancelFlag& cancel,
                                                                             runtime::BlockingExecutor blocking) {
  TORVANE_CO_TRY_VOID(check_publish_request(options));
  const auto start = client.clock->now();
  progress(Scanning{});

  auto scanning = scan_on(blocking, options);
  TORVANE_CO_TRY(ScannedBuild build, co_await std::move(scanning));
  // An alias, not a copy: the sizes filled in later land in build.manifest.
  core::Manifest& manifest = build.manifest;
  if (auto valid = core::validate_manifest(manifest); !valid) {
    co_return fail(PublisherError("The build can't be published", {valid.error().to_string()}));
  }
  const DistinctChunks distinct = distinct_chunks(manifest);

  auto querying = query_all_missing(client, options.game, distinct.hashes);
  TORVANE_CO_TRY(MissingAnswer missing, co_await std::move(querying));
  const std::uint64_t files = manifest.files.size();
  const std::uint64_t bytes = total_bytes(manifest);
  progress(Counted{files, bytes, chunk_refs(manifest), distinct.chunks.size(), missing.to_upload.size()});

  // The chunk table and build.files belong together: a chunk's file_index is a position in
  // build.files, which has the same order as the manifest's files.
  const UploadWork work{client,        options.game, distinct.chunks, build.files, options.concurrency,
                        options.level, blocking,     cancel,          progress};
  auto uploading = upload_missing(work, missing.to_upload);
  TORVANE_CO_TRY(UploadResult uploaded, co_await std::move(uploading));
  // The server gave sizes for chunks it already had, and the upload gives the rest. Together they
  // must cover every chunk in the manifest, or the next step fails.
  for (const UploadedChunk& chunk : uploaded.uploaded) missing.compressed_sizes.insert_or_assign(chunk.hash, chunk.zsize);
  TORVANE_CO_TRY_VOID(fill_compressed_sizes(manifest, missing.compressed_sizes));

  progress(Committing{});
  // Made once, after the sizes are filled in, and sent unchanged for each platform.
  const std::string body = core::manifest_to_json(manifest);
  PublishOutcome outcome{options.version, {}, files, bytes, distinct.chunks.size(), missing.to_upload.size(),
                         uploaded.uploaded_bytes, 0.0};
  // Platforms are committed one at a time in the order given. If the second of three fails, the
  // first is already committed and the third is never sent.
  for (const std::string& platform : options.platforms) {
    auto committing = commit_build(client, options.game, options.version, platform, body);
    TORVANE_CO_TRY(CommittedBuild committed, co_await std::move(committing));
    outcome.builds.push_back(std::move(committed));
  }
  outcome.seconds = seconds_since(start, client.clock->now());
  co_return outcome;
}

}  // namespace torvane::publisher
