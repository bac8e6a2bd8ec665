#include "torvane/backend/state/snapshot.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "torvane/backend/state/game_status.hpp"
#include "torvane/base/text.hpp"
#include "torvane/client/launcher_version.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/json/map.hpp"
#include "torvane/json/record.hpp"
#include "torvane/json/writer.hpp"

namespace torvane::json {

// The snapshot's own forms, written only.
template <>
struct Codec<backend::JobKind> {
  static void write(Writer& writer, backend::JobKind kind) { writer.string(backend::job_kind_text(kind)); }
};

template <class Compare>
struct Codec<std::set<std::string, Compare>> {
  static void write(Writer& writer, const std::set<std::string, Compare>& texts) {
    writer.begin_array();
    for (const std::string& text : texts) writer.string(text);
    writer.end_array();
  }
};

}  // namespace torvane::json

namespace torvane::client {

// The snapshot's form of the signed-in account, found by the record's own namespace.
constexpr auto json_record(json::Tag<Account>) {
  return json::record<Account>("Account", json::required("email", &Account::email),
                               json::required("name", &Account::name));
}

}  // namespace torvane::client

namespace torvane::backend {

namespace {

// As the system shows a path: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

std::vector<ChannelView> channel_views(const client::ChannelInfoMap& channels) {
  std::vector<ChannelView> views;
  views.reserve(channels.size());
  for (const auto& [name, info] : channels) views.push_back({name, info.playable, info.can_join, info.access});
  return views;
}

std::optional<JobView> job_view(const std::optional<JobProgress>& job) {
  if (!job) return std::nullopt;
  return JobView{job->kind, job->phase, job->done_bytes, job->total_bytes, job->rate};
}

}  // namespace

// --- the JSON form: each record's keys in declared order, none as null

constexpr auto json_record(json::Tag<ChannelView>) {
  return json::record<ChannelView>("ChannelView", json::required("name", &ChannelView::name),
                                   json::required("playable", &ChannelView::playable),
                                   json::required("can_join", &ChannelView::can_join),
                                   json::required("access", &ChannelView::access));
}

constexpr auto json_record(json::Tag<JobView>) {
  return json::record<JobView>("JobView", json::required("kind", &JobView::kind),
                               json::required("phase", &JobView::phase),
                               json::required("done_bytes", &JobView::done_bytes),
                               json::required("total_bytes", &JobView::total_bytes),
                               json::required("rate", &JobView::rate));
}

constexpr auto json_record(json::Tag<GameView>) {
  using G = GameView;
  return json::record<G>(
      "GameView", json::required("slug", &G::slug), json::required("name", &G::name),
      json::required("channel", &G::channel), json::required("channels", &G::channels),
      json::required("visibility", &G::visibility), json::required("locked", &G::locked),
      json::required("status", &G::status), json::optional("installed_version", &G::installed_version),
      json::optional("latest_version", &G::latest_version), json::optional("staged_version", &G::staged_version),
      json::optional("install_dir", &G::install_dir), json::optional("library", &G::library),
      json::required("installed_size", &G::installed_size), json::required("latest_size", &G::latest_size),
      json::optional("download_bytes", &G::download_bytes), json::optional("needed_bytes", &G::needed_bytes),
      json::required("can_play", &G::can_play),
      json::required("running", &G::running), json::required("platform", &G::platform),
      json::required("platforms", &G::platforms), json::required("native_platform", &G::native_platform),
      json::required("available", &G::available), json::optional("closing_since", &G::closing_since),
      json::optional("progress", &G::progress), json::optional("error", &G::error),
      json::optional("notice", &G::notice));
}

constexpr auto json_record(json::Tag<Settings>) {
  return json::record<Settings>("Settings", json::required("api_url", &Settings::api_url),
                                json::required("libraries", &Settings::libraries),
                                json::required("check_interval_secs", &Settings::check_interval_secs),
                                json::required("auto_download", &Settings::auto_download),
                                json::required("launch_commands", &Settings::launch_commands),
                                json::required("hidden", &Settings::hidden));
}

constexpr auto json_record(json::Tag<SignInPrompt>) {
  return json::record<SignInPrompt>("SignInPrompt", json::required("code", &SignInPrompt::code),
                                    json::required("url", &SignInPrompt::url));
}

constexpr auto json_record(json::Tag<UserMessage>) {
  return json::record<UserMessage>("UserMessage", json::required("id", &UserMessage::id),
                                   json::required("text", &UserMessage::text));
}

constexpr auto json_record(json::Tag<PublishProgress>) {
  using P = PublishProgress;
  return json::record<P>(
      "PublishProgress", json::required("game", &P::game), json::required("version", &P::version),
      json::required("channel", &P::channel), json::required("platforms", &P::platforms),
      json::required("phase", &P::phase), json::required("files", &P::files), json::required("bytes", &P::bytes),
      json::required("unique_chunks", &P::unique_chunks), json::required("to_upload", &P::to_upload),
      json::required("uploaded", &P::uploaded), json::required("uploaded_bytes", &P::uploaded_bytes),
      json::required("seconds", &P::seconds), json::optional("error", &P::error));
}

constexpr auto json_record(json::Tag<LauncherUpdateStatus>) {
  using U = LauncherUpdateStatus;
  return json::record<U>("LauncherUpdateStatus", json::required("phase", &U::phase),
                         json::optional("version", &U::version), json::optional("notes", &U::notes),
                         json::required("done_bytes", &U::done_bytes), json::optional("total_bytes", &U::total_bytes),
                         json::optional("error", &U::error), json::optional("checked_ms", &U::checked_ms));
}

constexpr auto json_record(json::Tag<LibraryView>) {
  return json::record<LibraryView>("LibraryView", json::required("path", &LibraryView::path),
                                   json::required("default", &LibraryView::is_default),
                                   json::required("available", &LibraryView::available),
                                   json::optional("free_bytes", &LibraryView::free_bytes),
                                   json::required("games", &LibraryView::games));
}

constexpr auto json_record(json::Tag<Snapshot>) {
  using S = Snapshot;
  return json::record<S>(
      "Snapshot", json::required("games", &S::games), json::optional("last_checked_ms", &S::last_checked_ms),
      json::required("checking", &S::checking), json::optional("server_error", &S::server_error),
      json::required("settings", &S::settings), json::optional("account", &S::account),
      json::optional("sign_in", &S::sign_in), json::optional("message", &S::message),
      json::optional("publish", &S::publish), json::required("version", &S::version),
      json::required("launcher_update", &S::launcher_update), json::required("libraries", &S::libraries));
}

namespace {

// Room for a typical snapshot, so the text is not copied over and over
// while it grows.
std::size_t expected_size(const Snapshot& snapshot) {
  constexpr std::size_t PER_GAME = 1024;
  constexpr std::size_t REST = 2048;
  return REST + PER_GAME * snapshot.games.size();
}

}  // namespace

GameView game_view(const GameEntry& entry) {
  GameView view;
  view.slug = entry.slug;
  view.name = entry.name;
  view.channel = entry.channel;
  view.channels = channel_views(entry.channels);
  view.visibility = entry.visibility.empty() ? client::default_access() : entry.visibility;
  view.locked = channel_locked(entry);
  view.status = game_status(entry);
  view.installed_version = entry.installed_version;
  view.staged_version = entry.staged_version;
  if (entry.location) {
    if (auto dirs = installed_dirs(entry)) view.install_dir = path_text(dirs->install);
    view.library = path_text(entry.location->root);
  }
  view.installed_size = entry.installed_size;
  if (entry.latest) {
    view.latest_version = entry.latest->version;
    view.latest_size = entry.latest->total_size;
    view.platforms.reserve(entry.latest->platforms.size());
    for (const auto& [platform, build] : entry.latest->platforms) view.platforms.push_back(platform);
  }
  if (entry.download_estimate) {
    view.download_bytes = entry.download_estimate->bytes;
    view.needed_bytes = entry.download_estimate->needed;
  }
  view.can_play = can_play(entry);
  view.running = entry.watch != nullptr;
  view.platform = std::string(game_platform(entry));
  view.available = platform_available(entry);
  view.closing_since = entry.closing_since;
  view.progress = job_view(entry.job);
  view.error = entry.error;
  view.notice = entry.notice;
  return view;
}

Snapshot build_snapshot(LauncherState& launcher) {
  Snapshot snapshot;
  snapshot.version = client::launcher_version();
  launcher.with_engine([&](const EngineState& engine) {
    snapshot.games.reserve(engine.games.size());
    for (const GameEntry& entry : engine.games) snapshot.games.push_back(game_view(entry));
    snapshot.last_checked_ms = engine.last_checked_ms;
    snapshot.checking = engine.checking;
    snapshot.server_error = engine.server_error;
    snapshot.settings = engine.settings;
    snapshot.account = engine.account;
    snapshot.sign_in = engine.sign_in;
    snapshot.message = engine.message;
    snapshot.publish = engine.publish;
    snapshot.launcher_update = engine.launcher_update;
    snapshot.libraries = engine.libraries;
  });
  return snapshot;
}

std::string serialize_snapshot(const Snapshot& snapshot) {
  json::Writer out(expected_size(snapshot));
  json::Codec<Snapshot>::write(out, snapshot);
  return out.take();
}

std::string get_snapshot(LauncherState& launcher) { return serialize_snapshot(build_snapshot(launcher)); }

asio::awaitable<void> emit_snapshots(std::shared_ptr<LauncherState> launcher) {
  for (;;) {
    co_await launcher->changed.wait();
    const std::string payload = get_snapshot(*launcher);
    static_cast<void>(launcher->events().emit("snapshot", payload));
    co_await launcher->clock().sleep_for(SNAPSHOT_PAUSE);
  }
}

}  // namespace torvane::backend
