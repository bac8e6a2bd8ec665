#pragma once
// The self-updater: reads the update manifest, offers a release newer than
// the running launcher, and downloads it into memory with its signature
// verified. Both requests have time limits, go only to https addresses
// (redirects included) and verify the host's certificate.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/update/minisign.hpp"
#include "torvane/backend/update/release_manifest.hpp"
#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/http/client.hpp"
#include "torvane/http/request.hpp"

namespace torvane::backend {

inline constexpr std::string_view INSECURE_ENDPOINT =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UpdaterSettings {
  std::string public_key;       // base64 of the release key's public-key file
  std::string current_version;  // the running launcher's
  std::string ca_file;          // a PEM bundle trusted in place of the system's; empty: the system's
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};  // the whole manifest request
  http::StallLimit download_stall{1024, std::chrono::seconds(60)};
  // The stall limit ends a download that stops; this only bounds one that never ends.
  std::chrono::milliseconds download_timeout{std::chrono::hours(24 * 7)};
  std::uint64_t max_release_bytes = std::uint64_t{512} << 20;
  std::chrono::seconds check_interval{21'600};  // from the end of one run to the next
};

// The build's key and version with the limits above.
UpdaterSettings default_updater_settings();

// A Content-Length counts when it is a decimal number, optionally after one
// "+", that fits in 64 bits.
std::optional<std::uint64_t> content_length_value(std::string_view text);

// Called for each piece of the release as it arrives, before it is kept:
// its length and the answer's Content-Length when that counts.
using DownloadProgress = std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;

// The errors carry their causes (an HTTP failure's among them) to the run,
// which shows their full form.
class Updater {
 public:
  // Ready to check `address` (any placeholders still in it). Fails with what
  // the user sees, unprefixed: INSECURE_ENDPOINT for an address that is not
  // https, or why the client or the key could not be made.
  static Result<Updater, ErrorChain> prepare(asio::any_io_executor io, asio::any_io_executor blocking,
                                             std::string_view address, UpdaterSettings settings);

  // The release newer than the running launcher; none when there is no newer
  // one or the host answers 204. The run puts "Couldn't check for a launcher
  // update" above the error.
  asio::awaitable<Result<std::optional<LauncherRelease>, ErrorChain>> check() const;

  // The whole release file, its signature verified on the blocking pool. The
  // run puts "Couldn't download Torvane {}" above the error.
  asio::awaitable<Result<std::vector<std::uint8_t>, ErrorChain>> download(const LauncherRelease& release,
                                                                         DownloadProgress progress) const;

  const std::string& user_agent() const { return user_agent_; }

 private:
  Updater(http::Client client, asio::any_io_executor blocking, std::string address, UpdaterSettings settings,
          MinisignKey key, std::string user_agent);

  http::Client client_;
  asio::any_io_executor blocking_;
  std::string address_;
  UpdaterSettings settings_;
  MinisignKey key_;
  std::string user_agent_;
};

}  // namespace torvane::backend
