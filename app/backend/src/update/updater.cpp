/*
 * Asks the update endpoint for a release and downloads its installer. prepare() builds an Updater
 * only for an https address and a readable public key; check() then returns a release newer than
 * the running version, or none. download() collects the installer in memory, reports progress for
 * each piece and hands the bytes over only after verify_release accepts them. Neither check() nor
 * download() changes the Updater.
 */
#include "torvane/backend/update/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "torvane/backend/update/build_settings.hpp"
#include "torvane/backend/update/release_signature.hpp"
#include "torvane/backend/update/semver.hpp"
#include "torvane/backend/update/update_address.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/http/url.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::backend {

namespace {

constexpr std::string_view NO_MANIFEST = "Could not fetch a valid release JSON from the remote";

bool names(const http::Header& header, std::string_view name) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // This form of std::equal also compares the lengths, so a header name that is only a prefix
  // doesn't match.
  return std::equal(header.name.begin(), header.name.end(), name.begin(), name.end(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

std::optional<std::uint64_t> content_length_of(const std::vector<http::Header>& headers) {
  for (const http::Header& header : headers) {
    // The first such header decides, even when its value can't be read and the length stays
    // unknown.
    if (names(header, "Content-Length")) return content_length_value(header.value);
  }
  return std::nullopt;
}

}  // namespace

// Sets just the key and the version; the other settings keep the defaults of UpdaterSettings.
UpdaterSettings default_updater_settings() {
  UpdaterSettings settings;
  settings.public_key = std::string(release_public_key());
  settings.current_version = std::string(launcher_build_version());
  return settings;
}

// Accepts one leading plus, so "+42" gives 42. An empty text, a lone "+", any other character or a
// number above 2^64 - 1 gives none, never a wrapped or partial value.
std::optional<std::uint64_t> content_length_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Updater::Updater(http::Client client, asio::any_io_executor blocking, std::string address, UpdaterSettings settings,
                 MinisignKey key, std::string user_agent)
    : client_(std::move(client)),
      blocking_(std::move(blocking)),
      address_(std::move(address)),
      settings_(std::move(settings)),
      key_(key),
      user_agent_(std::move(user_agent)) {}

Result<Updater, ErrorChain> Updater::prepare(asio::any_io_executor io, asio::any_io_executor blocking,
                                             std::string_view address, UpdaterSettings settings) {
  auto scheme = address_scheme(address);
  // A malformed address and a scheme other than https get the same error, before the key is read
  // or a client is made.
  if (!scheme || *scheme != "https") return fail(std::string(INSECURE_ENDPOINT));
  TORVANE_TRY(const MinisignKey key, read_minisign_public_key(settings.public_key));
  http::ClientOptions options;
  options.user_agent = client::launcher_user_agent();
  options.connect_timeout = settings.connect_timeout;
  options.ca_file = settings.ca_file;
  auto client = http::Client::create(std::move(io), options);
  if (!client) return fail(client.error().chain());
  return Updater(std::move(*client), std::move(blocking), std::string(address), std::move(settings), key,
                 std::move(options.user_agent));
}

asio::awaitable<Result<std::optional<LauncherRelease>, ErrorChain>> Updater::check() const {
  // The address keeps its placeholders between checks; they are filled anew for each request.
  auto request = http::Request::get(fill_placeholders(address_, settings_.current_version))
                     .header("Accept", "application/json")
                     .https_only()
                     .timeout(settings_.manifest_timeout);
  auto answer = co_await client_.send(std::move(request));
  if (!answer) co_return fail(answer.error().chain());
  // Must come before the success test: 204 is itself a success status, and its empty body would
  // then fail to parse as a manifest.
  if (answer->status() == 204) co_return std::optional<LauncherRelease>();
  if (!answer->is_success()) co_return fail(std::string(NO_MANIFEST));
  TORVANE_CO_TRY(LauncherRelease release, read_release_manifest(answer->body()));
  TORVANE_CO_TRY(const SemVer running, parse_semver(without_leading_v(settings_.current_version)));
  // An equal or older release counts as no update. Running 1.4.0, a manifest naming 1.4.0, 1.3.9
  // or 1.4.0-rc.1 gives none, while 1.4.1 is returned.
  if (compare_semver(release.version, running) <= 0) co_return std::optional<LauncherRelease>();
  co_return std::optional<LauncherRelease>(std::move(release));
}

asio::awaitable<Result<std::vector<std::uint8_t>, ErrorChain>> Updater::download(const LauncherRelease& release,
                                                                                DownloadProgress progress) const {
  auto url = http::Url::parse(release.url);
  // This address comes from the manifest, not from the one prepare() checked, so its scheme needs
  // a test of its own.
  if (!url) co_return fail(url.error().chain());
  if (url->scheme() != "https") co_return fail(fmt::format("the release address {} doesn't use https", release.url));

  std::vector<std::uint8_t> bytes;
  // Written by note_head and read by `keep`. Both lambdas refer to locals of this coroutine, which
  // stay alive because the request is awaited here.
  std::optional<std::uint64_t> content_length;
  const std::uint64_t limit = settings_.max_release_bytes;
  auto note_head = [&](const std::vector<http::Header>& headers) {
    content_length = content_length_of(headers);
    // Reserves no more than the limit, whatever length the server announces: a limit of 100 and a
    // header of 5000 reserve 100 bytes.
    if (content_length) bytes.reserve(static_cast<std::size_t>(std::min(*content_length, limit)));
  };
  auto keep = [&](std::string_view piece) -> Result<void, std::string> {
    // The callback may be empty. It gets the size of this piece, which count_piece relies on when
    // it adds up.
    if (progress) progress(piece.size(), content_length);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  };
  auto request = http::Request::get(release.url)
                     .header("Accept", "application/octet-stream")
                     .https_only()
                     .body_limit(limit)
                     .stall_limit(settings_.download_stall)
                     .timeout(settings_.download_timeout)
                     .head_sink(note_head)
                     .sink(keep);
  auto answer = co_await client_.send(std::move(request));
  if (!answer) co_return fail(answer.error().chain());
  if (!answer->is_success()) {
    co_return fail(fmt::format("`Download request failed with status: {}`", answer->status_text()));
  }

  // Built from the parsed version, so it has no leading v even when the manifest had one.
  const std::string version = release.version.to_string();
  // Refers to `bytes`, `release` and `version` without copying. They must stay unchanged until the
  // await below returns, which holds because this coroutine is suspended meanwhile.
  auto verify = [&] { return verify_release(key_, bytes, release.signature, version); };
  auto verified = co_await runtime::run_blocking(blocking_, std::move(verify));
  // Two layers of result: the outer one says whether the task ran to its end, the inner one
  // whether the installer was accepted. Both must hold before the bytes are returned.
  if (!verified) co_return fail(fmt::format("signature verification task panicked: {}", verified.error().text));
  if (!*verified) co_return fail(std::move(*verified).error());
  co_return std::move(bytes);
}

}  // namespace torvane::backend
