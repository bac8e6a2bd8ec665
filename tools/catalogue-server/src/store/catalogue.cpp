#include "torvane/catalogue_server/catalogue.hpp"

#include <openssl/evp.h>

#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/core.h>

#include "store/catalogue_file.hpp"
#include "store/files.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string access_key(std::string_view slug, std::string_view channel) {
  return fmt::format("{}/{}", slug, channel);
}

}  // namespace

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

Result<std::shared_ptr<Catalogue>, std::string> Catalogue::open(std::filesystem::path data_folder) {
  std::error_code error;
  for (const char* sub : {"chunks", "manifests"}) {
    std::filesystem::create_directories(data_folder / sub, error);
    if (error) return fail(fmt::format("can't create {}: {}", (data_folder / sub).string(), error.message()));
  }
  std::shared_ptr<Catalogue> catalogue(new Catalogue(std::move(data_folder)));
  TORVANE_TRY_VOID(catalogue->load());
  return catalogue;
}

Result<void, std::string> Catalogue::load() {
  auto path = folder_ / "catalogue.json";
  if (!std::filesystem::exists(path)) return {};
  TORVANE_TRY(auto text, read_whole_file(path));
  TORVANE_TRY(auto state, read_catalogue_file(text));
  for (auto& game : state.games) games_[game.slug] = std::move(game);
  for (auto& user : state.users) users_[user.email] = std::move(user);
  for (auto& studio : state.studios) studios_[studio.slug] = std::move(studio);
  for (auto& build : state.builds) {
    TORVANE_TRY(auto chunks, collect_build_chunks(folder_, build));
    auto key = std::make_pair(build.game, build.version);
    builds_[key] = StoredBuild{std::move(build), std::move(chunks)};
  }
  return {};
}

Result<void, std::string> Catalogue::save_locked() const {
  CatalogueState state;
  for (const auto& [slug, game] : games_) state.games.push_back(game);
  for (const auto& [key, stored] : builds_) state.builds.push_back(stored.build);
  for (const auto& [email, user] : users_) state.users.push_back(user);
  for (const auto& [slug, studio] : studios_) state.studios.push_back(studio);
  return write_file_atomic(folder_ / "catalogue.json", write_catalogue_file(state));
}

bool Catalogue::empty() const {
  std::lock_guard lock(mutex_);
  return games_.empty();
}

bool Catalogue::has_game(std::string_view slug) const {
  std::lock_guard lock(mutex_);
  return games_.contains(std::string(slug));
}

Result<void, std::string> Catalogue::add_game(Game game) {
  if (!is_slug(game.slug)) return fail(fmt::format("invalid game slug {}", game.slug));
  for (const auto& [name, channel] : game.channels) {
    if (!is_label(name) || name != channel.name) return fail(fmt::format("invalid channel {}", name));
  }
  std::lock_guard lock(mutex_);
  games_[game.slug] = std::move(game);
  return save_locked();
}

Result<void, std::string> Catalogue::add_channel(std::string_view slug, Channel channel) {
  if (!is_label(channel.name)) return fail(fmt::format("invalid channel {}", channel.name));
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return fail(fmt::format("no game {}", slug));
  auto name = channel.name;
  game->second.channels[name] = std::move(channel);
  return save_locked();
}

Result<void, std::string> Catalogue::add_user(std::string email, std::string name) {
  std::lock_guard lock(mutex_);
  auto& user = users_[email];
  user.email = std::move(email);
  user.name = std::move(name);
  return save_locked();
}

Result<void, std::string> Catalogue::give_access(std::string_view email, std::string_view slug,
                                                 std::string_view channel) {
  std::lock_guard lock(mutex_);
  auto user = users_.find(std::string(email));
  if (user == users_.end()) return fail(fmt::format("no user {}", email));
  user->second.channels.insert(access_key(slug, channel));
  return save_locked();
}

Result<void, std::string> Catalogue::add_build(Build build, std::set<std::string> chunks) {
  if (!is_slug(build.game) || !is_label(build.version)) {
    return fail(fmt::format("invalid build {} {}", build.game, build.version));
  }
  std::lock_guard lock(mutex_);
  if (!games_.contains(build.game)) return fail(fmt::format("no game {}", build.game));
  auto key = std::make_pair(build.game, build.version);
  builds_[key] = StoredBuild{std::move(build), std::move(chunks)};
  return save_locked();
}

Result<void, std::string> Catalogue::point_channel(std::string_view slug, std::string_view channel,
                                                   std::string_view version) {
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return fail(fmt::format("no game {}", slug));
  auto found = game->second.channels.find(std::string(channel));
  if (found == game->second.channels.end()) return fail(fmt::format("no channel {}/{}", slug, channel));
  if (!builds_.contains({std::string(slug), std::string(version)})) {
    return fail(fmt::format("no build {} {}", slug, version));
  }
  found->second.version = std::string(version);
  return save_locked();
}

bool Catalogue::has_chunk(std::string_view hash) const {
  std::error_code error;
  return std::filesystem::exists(chunk_path(hash), error);
}

Result<void, std::string> Catalogue::store_chunk(std::string_view hash, std::string_view frame) {
  if (!is_content_hash(hash)) return fail(fmt::format("invalid chunk hash {}", hash));
  return write_file_atomic(chunk_path(hash), frame);
}

Result<std::string, std::string> Catalogue::store_manifest(std::string_view key, std::string_view bytes) {
  if (!is_manifest_key(key)) return fail(fmt::format("invalid manifest key {}", key));
  auto path = manifest_path(key);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(fmt::format("can't create {}: {}", path.parent_path().string(), error.message()));
  TORVANE_TRY_VOID(write_file_atomic(path, bytes));
  return sha256_hex(bytes);
}

std::filesystem::path Catalogue::chunk_path(std::string_view hash) const {
  return folder_ / "chunks" / fmt::format("{}.zst", hash);
}

std::filesystem::path Catalogue::manifest_path(std::string_view key) const { return folder_ / key; }

std::optional<User> Catalogue::user(std::string_view email) const {
  std::lock_guard lock(mutex_);
  auto found = users_.find(std::string(email));
  if (found == users_.end()) return std::nullopt;
  return found->second;
}

bool Catalogue::is_public_locked(const Game& game, const Channel& channel) const {
  return !game.is_private() && !channel.restricted;
}

std::vector<GameView> Catalogue::visible_games(const User* viewer) const {
  std::lock_guard lock(mutex_);
  std::vector<GameView> views;
  for (const auto& [slug, game] : games_) {
    GameView view{game.slug, game.name, game.visibility, {}};
    bool member_of_any = false;
    for (const auto& [name, channel] : game.channels) {
      auto build = builds_.find({slug, channel.version});
      if (build == builds_.end()) continue;
      bool open = is_public_locked(game, channel);
      bool member = viewer != nullptr && viewer->channels.contains(access_key(slug, name));
      member_of_any = member_of_any || member;
      if (!open && !member && !channel.joinable) continue;
      ChannelView channel_view;
      channel_view.name = name;
      channel_view.version = channel.version;
      channel_view.total_size = build->second.build.own.total_size;
      channel_view.published_at = build->second.build.published_at;
      channel_view.access = channel.access;
      channel_view.is_private = !open;
      channel_view.playable = open || member;
      channel_view.can_join = channel.joinable && viewer != nullptr && !member;
      view.channels.push_back(std::move(channel_view));
    }
    // A private game shows only to the people given one of its channels.
    if (game.is_private() && !member_of_any) continue;
    views.push_back(std::move(view));
  }
  return views;
}

GrantScope Catalogue::grant_scope(const User& viewer) const {
  std::lock_guard lock(mutex_);
  GrantScope scope;
  for (const auto& [slug, game] : games_) {
    for (const auto& [name, channel] : game.channels) {
      if (!is_public_locked(game, channel) && viewer.channels.contains(access_key(slug, name))) {
        scope[slug].insert(name);
      }
    }
  }
  return scope;
}

std::optional<ChannelPointer> Catalogue::pointer(std::string_view slug, std::string_view channel) const {
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return std::nullopt;
  auto found = game->second.channels.find(std::string(channel));
  if (found == game->second.channels.end()) return std::nullopt;
  auto build = builds_.find({std::string(slug), found->second.version});
  if (build == builds_.end()) return std::nullopt;
  return ChannelPointer{std::string(slug), std::string(channel), build->second.build};
}

bool Catalogue::channel_is_public(std::string_view slug, std::string_view channel) const {
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return false;
  auto found = game->second.channels.find(std::string(channel));
  return found != game->second.channels.end() && is_public_locked(game->second, found->second);
}

std::optional<bool> Catalogue::channel_restricted(std::string_view slug, std::string_view channel) const {
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return std::nullopt;
  auto found = game->second.channels.find(std::string(channel));
  if (found == game->second.channels.end()) return std::nullopt;
  return !is_public_locked(game->second, found->second);
}

std::string Catalogue::join(std::string_view email, std::string_view slug, std::string_view channel) {
  std::lock_guard lock(mutex_);
  auto user = users_.find(std::string(email));
  auto game = games_.find(std::string(slug));
  if (user == users_.end() || game == games_.end()) return "missing";
  auto found = game->second.channels.find(std::string(channel));
  if (found == game->second.channels.end()) return "missing";
  if (!found->second.joinable) return "refused";
  user->second.channels.insert(access_key(slug, channel));
  if (!save_locked()) return "refused";
  return "";
}

std::optional<Build> Catalogue::build(std::string_view game, std::string_view version) const {
  std::lock_guard lock(mutex_);
  auto found = builds_.find({std::string(game), std::string(version)});
  if (found == builds_.end()) return std::nullopt;
  return found->second.build;
}

bool Catalogue::manifest_is_public(std::string_view key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, stored] : builds_) {
    const Build& build = stored.build;
    if (build.is_private) continue;
    if (build.own.manifest_key == key) return true;
    for (const auto& [platform, entry] : build.platforms) {
      if (entry.manifest_key == key) return true;
    }
  }
  return false;
}

bool Catalogue::chunk_is_public(std::string_view hash) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, stored] : builds_) {
    if (!stored.build.is_private && stored.chunks.contains(std::string(hash))) return true;
  }
  return false;
}

bool Catalogue::build_has_chunk(std::string_view game, std::string_view version, std::string_view hash) const {
  std::lock_guard lock(mutex_);
  auto found = builds_.find({std::string(game), std::string(version)});
  return found != builds_.end() && found->second.chunks.contains(std::string(hash));
}

}  // namespace torvane::catalogue_server
