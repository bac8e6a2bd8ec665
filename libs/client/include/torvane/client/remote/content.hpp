#pragma once
// Downloading a build's content: its manifest, proven against its channel
// pointer before anything uses it, and its compressed chunks, with retries
// and the client's bandwidth throttle.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/remote/records.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::client {

// The private build whose chunks a job fetches through the private API.
struct PrivateBuildScope {
  std::string game;
  std::string version;
};

// The largest body a chunk request accepts: the zstd bound of a 16 MiB chunk.
std::uint64_t chunk_body_limit();

// Attempts of fetch_chunk, and the wait before attempt k+1: 200 ms * 2^k.
inline constexpr int CHUNK_ATTEMPTS = 5;
std::chrono::milliseconds chunk_retry_wait(int attempt);

// The manifest of the platform's build: NoBuild without a request when the
// pointer has none; then the download, its SHA-256 against the pointer, the
// document, validation and the pointer's game and version, in that order.
asio::awaitable<Result<core::Manifest, ClientError>> fetch_manifest(const RemoteClient& client,
                                                                    const ChannelPointer& pointer,
                                                                    std::string_view platform);

// The chunk's bytes exactly as the server sent them (zstd-compressed, not
// checked here). 429, 5xx, failed sends and cut bodies are tried again, up to
// five attempts in all; other failures end it at once. The hash and scope
// are held by the download itself, so it may be spawned and left to run; the
// caller keeps the client alive (its shared handle) until it ends. The body
// is received into `buffer`, whose room is kept (the first attempt's).
asio::awaitable<Result<std::string, ClientError>> fetch_chunk(const RemoteClient& client, std::string hash,
                                                              std::optional<PrivateBuildScope> scope,
                                                              std::string buffer = {});

// A manifest key may name a file below the CDN base and nothing else.
bool is_safe_manifest_key(std::string_view key);

}  // namespace torvane::client
