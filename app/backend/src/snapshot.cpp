#include "torvane/backend/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "torvane/backend/game_status.hpp"
#include "torvane/base/text.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/launcher_version.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/json/writer.hpp"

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

// --- writing

void write_text(json::Writer& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void write_number(json::Writer& out, const std::optional<std::uint64_t>& number) {
  if (number) {
    out.u64(*number);
  } else {
    out.null();
  }
}

void write_finite(json::Writer& out, double value) {
  if (std::isfinite(value)) {
    out.f64(value);
  } else {
    out.null();
  }
}

void write_strings(json::Writer& out, const auto& texts) {
  out.begin_array();
  for (const auto& text : texts) out.string(text);
  out.end_array();
}

void write_channel(json::Writer& out, const ChannelView& channel) {
  out.begin_object();
  out.key("name");
  out.string(channel.name);
  out.key("playable");
  out.boolean(channel.playable);
  out.key("can_join");
  out.boolean(channel.can_join);
  out.key("access");
  out.string(channel.access);
  out.end_object();
}

void write_job(json::Writer& out, const JobView& job) {
  out.begin_object();
  out.key("kind");
  out.string(job_kind_text(job.kind));
  out.key("phase");
  out.string(job.phase);
  out.key("done_bytes");
  out.u64(job.done_bytes);
  out.key("total_bytes");
  out.u64(job.total_bytes);
  out.key("rate");
  write_finite(out, job.rate);
  out.end_object();
}

void write_game(json::Writer& out, const GameView& game) {
  out.begin_object();
  out.key("slug");
  out.string(game.slug);
  out.key("name");
  out.string(game.name);
  out.key("channel");
  out.string(game.channel);
  out.key("channels");
  out.begin_array();
  for (const ChannelView& channel : game.channels) write_channel(out, channel);
  out.end_array();
  out.key("visibility");
  out.string(game.visibility);
  out.key("locked");
  out.boolean(game.locked);
  out.key("status");
  out.string(game.status);
  out.key("installed_version");
  write_text(out, game.installed_version);
  out.key("latest_version");
  write_text(out, game.latest_version);
  out.key("staged_version");
  write_text(out, game.staged_version);
  out.key("install_dir");
  write_text(out, game.install_dir);
  out.key("library");
  write_text(out, game.library);
  out.key("installed_size");
  out.u64(game.installed_size);
  out.key("latest_size");
  out.u64(game.latest_size);
  out.key("download_bytes");
  write_number(out, game.download_bytes);
  out.key("can_play");
  out.boolean(game.can_play);
  out.key("running");
  out.boolean(game.running);
  out.key("platform");
  out.string(game.platform);
  out.key("platforms");
  write_strings(out, game.platforms);
  out.key("native_platform");
  out.string(core::NATIVE_PLATFORM);
  out.key("available");
  out.boolean(game.available);
  out.key("closing_since");
  write_number(out, game.closing_since);
  out.key("progress");
  if (game.progress) {
    write_job(out, *game.progress);
  } else {
    out.null();
  }
  out.key("error");
  write_text(out, game.error);
  out.key("notice");
  write_text(out, game.notice);
  out.end_object();
}

void write_settings(json::Writer& out, const Settings& settings) {
  out.begin_object();
  out.key("api_url");
  out.string(settings.api_url);
  out.key("libraries");
  write_strings(out, settings.libraries);
  out.key("check_interval_secs");
  out.u64(settings.check_interval_secs);
  out.key("auto_download");
  out.boolean(settings.auto_download);
  out.key("launch_commands");
  out.begin_object();
  for (const auto& [slug, command] : settings.launch_commands) {
    out.key(slug);
    out.string(command);
  }
  out.end_object();
  out.key("hidden");
  write_strings(out, settings.hidden);
  out.end_object();
}

void write_account(json::Writer& out, const std::optional<Account>& account) {
  if (!account) return out.null();
  out.begin_object();
  out.key("email");
  out.string(account->email);
  out.key("name");
  out.string(account->name);
  out.end_object();
}

void write_sign_in(json::Writer& out, const std::optional<SignInPrompt>& sign_in) {
  if (!sign_in) return out.null();
  out.begin_object();
  out.key("code");
  out.string(sign_in->code);
  out.key("url");
  out.string(sign_in->url);
  out.end_object();
}

void write_message(json::Writer& out, const std::optional<UserMessage>& message) {
  if (!message) return out.null();
  out.begin_object();
  out.key("id");
  out.u64(message->id);
  out.key("text");
  out.string(message->text);
  out.end_object();
}

void write_publish(json::Writer& out, const std::optional<PublishProgress>& publish) {
  if (!publish) return out.null();
  out.begin_object();
  out.key("game");
  out.string(publish->game);
  out.key("version");
  out.string(publish->version);
  out.key("channel");
  out.string(publish->channel);
  out.key("platforms");
  write_strings(out, publish->platforms);
  out.key("phase");
  out.string(publish->phase);
  const std::pair<std::string_view, std::uint64_t> counters[] = {
      {"files", publish->files},       {"bytes", publish->bytes},       {"unique_chunks", publish->unique_chunks},
      {"to_upload", publish->to_upload}, {"uploaded", publish->uploaded}, {"uploaded_bytes", publish->uploaded_bytes},
  };
  for (const auto& [key, value] : counters) {
    out.key(key);
    out.u64(value);
  }
  out.key("seconds");
  write_finite(out, publish->seconds);
  out.key("error");
  write_text(out, publish->error);
  out.end_object();
}

void write_launcher_update(json::Writer& out, const LauncherUpdateStatus& update) {
  out.begin_object();
  out.key("phase");
  out.string(update.phase);
  out.key("version");
  write_text(out, update.version);
  out.key("notes");
  write_text(out, update.notes);
  out.key("done_bytes");
  out.u64(update.done_bytes);
  out.key("total_bytes");
  write_number(out, update.total_bytes);
  out.key("error");
  write_text(out, update.error);
  out.key("checked_ms");
  write_number(out, update.checked_ms);
  out.end_object();
}

void write_library(json::Writer& out, const LibraryView& library) {
  out.begin_object();
  out.key("path");
  out.string(library.path);
  out.key("default");
  out.boolean(library.is_default);
  out.key("available");
  out.boolean(library.available);
  out.key("free_bytes");
  write_number(out, library.free_bytes);
  out.key("games");
  out.u64(library.games);
  out.end_object();
}

// Room for a typical snapshot, so the text is not copied over and over
// while it grows.
std::size_t expected_size(const Snapshot& snapshot) {
  constexpr std::size_t kPerGame = 1024;
  constexpr std::size_t kRest = 2048;
  return kRest + kPerGame * snapshot.games.size();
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
    view.install_dir = path_text(client::join_path(client::join_path(entry.location->root, "games"), entry.slug));
    view.library = path_text(entry.location->root);
  }
  view.installed_size = entry.installed_size;
  if (entry.latest) {
    view.latest_version = entry.latest->version;
    view.latest_size = entry.latest->total_size;
    view.platforms.reserve(entry.latest->platforms.size());
    for (const auto& [platform, build] : entry.latest->platforms) view.platforms.push_back(platform);
  }
  if (entry.download_estimate) view.download_bytes = entry.download_estimate->bytes;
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
  out.begin_object();
  out.key("games");
  out.begin_array();
  for (const GameView& game : snapshot.games) write_game(out, game);
  out.end_array();
  out.key("last_checked_ms");
  write_number(out, snapshot.last_checked_ms);
  out.key("checking");
  out.boolean(snapshot.checking);
  out.key("server_error");
  write_text(out, snapshot.server_error);
  out.key("settings");
  write_settings(out, snapshot.settings);
  out.key("account");
  write_account(out, snapshot.account);
  out.key("sign_in");
  write_sign_in(out, snapshot.sign_in);
  out.key("message");
  write_message(out, snapshot.message);
  out.key("publish");
  write_publish(out, snapshot.publish);
  out.key("version");
  out.string(snapshot.version);
  out.key("launcher_update");
  write_launcher_update(out, snapshot.launcher_update);
  out.key("libraries");
  out.begin_array();
  for (const LibraryView& library : snapshot.libraries) write_library(out, library);
  out.end_array();
  out.end_object();
  return out.take();
}

std::string get_snapshot(LauncherState& launcher) { return serialize_snapshot(build_snapshot(launcher)); }

asio::awaitable<void> emit_snapshots(std::shared_ptr<LauncherState> launcher) {
  for (;;) {
    co_await launcher->changed.wait();
    const std::string payload = get_snapshot(*launcher);
    static_cast<void>(launcher->events().emit("snapshot", payload));
    co_await launcher->clock().sleep_for(kSnapshotPause);
  }
}

}  // namespace torvane::backend
