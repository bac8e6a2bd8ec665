#pragma once
// The studio API's requests of the pipeline: the missing-chunk query, the
// chunk upload with its retries, the build commit, and the branch pointer
// request after it. Every path segment is percent-encoded.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/json/value.hpp"
#include "torvane/publisher/expose.hpp"
#include "torvane/publisher/records.hpp"
#include "torvane/publisher/studio_client.hpp"

namespace torvane::publisher {

// Hashes per missing-chunk query.
inline constexpr std::size_t QUERY_BATCH = 5000;
// A chunk is sent at most this often; the waits between attempts double
// from the first.
inline constexpr int UPLOAD_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds FIRST_RETRY_WAIT{250};

// POST /api/games/{game}/chunks/missing with {"hashes": [...]}; sent once.
asio::awaitable<Result<MissingChunks, PublisherError>> query_missing_chunks(const PublisherClient& client,
                                                                           std::string_view game,
                                                                           std::span<const std::string> hashes);

// PUT /api/games/{game}/chunks/{hash} with x-chunk-size and the frame as
// body, shared by every attempt. A transport failure, 429 or 5xx is tried again after 250, 500, 1000
// and 2000 ms (on the client's clock); the fifth failure, or any other answer
// outside 2xx at once, is the error. A cancelled wait ends the upload with
// the cancellation.
asio::awaitable<Result<void, PublisherError>> upload_chunk(const PublisherClient& client, std::string_view game,
                                                           std::string_view hash, std::uint32_t size,
                                                           std::shared_ptr<const std::string> frame);

// PUT /api/games/{game}/versions/{version}/builds/{platform} with the
// manifest's JSON; sent once.
asio::awaitable<Result<CommittedBuild, PublisherError>> commit_build(const PublisherClient& client,
                                                                    std::string_view game, std::string_view version,
                                                                    std::string_view platform, std::string body);

// The branch pointer request's path, /api/games/{game}/channels/{branch},
// and its body {"allow_missing": ..., "version": ...}.
std::string branch_path(std::string_view game, std::string_view branch);
json::Value branch_body(std::string_view version, bool allow_missing);

// Points the branch at the version, through the expose rounds (expose.hpp);
// the final answer is decoded by `decode` (the channel pointer's reader).
template <class Decode>
auto point_branch(const PublisherClient& client, std::string_view game, std::string_view branch,
                  std::string_view version, bool allow_missing, Decode decode) {
  return request_with_expose_as(client, http::Method::Put, branch_path(game, branch),
                                branch_body(version, allow_missing), std::move(decode));
}

}  // namespace torvane::publisher
