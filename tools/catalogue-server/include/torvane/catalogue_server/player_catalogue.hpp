#pragma once
// The players' catalogue: games with their channels and builds, the users,
// and what a viewer (none: not signed in) may see and fetch. One part of the
// catalogue (catalogue.hpp), over its one catalogue file: each call reads the
// newest file and each change is saved to it. Any handler thread may call.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/records.hpp"

namespace torvane::catalogue_server {

class CatalogueFile;

// A channel as one viewer sees it in a game list.
struct ChannelView {
  std::string name;
  std::string version;
  std::uint64_t total_size = 0;
  std::string published_at;
  std::string access;
  bool is_private = false;
  bool playable = true;
  bool can_join = false;
};

struct GameView {
  std::string slug;
  std::string name;
  std::string visibility;
  std::vector<ChannelView> channels;
};

struct ChannelPointer {
  std::string game;
  std::string channel;
  Build build;
};

// What the grant of one user covers: slug to channel names.
using GrantScope = std::map<std::string, std::set<std::string>>;

class PlayerCatalogue {
 public:
  // --- records (each change is saved to the catalogue file)
  Result<void, std::string> add_game(Game game);
  Result<void, std::string> add_channel(std::string_view slug, Channel channel);
  Result<void, std::string> add_user(std::string email, std::string name);
  Result<void, std::string> give_access(std::string_view email, std::string_view slug, std::string_view channel);
  // Replaces an earlier build of that version; `chunks` are the hashes its manifests name.
  Result<void, std::string> add_build(Build build, std::set<std::string> chunks);
  Result<void, std::string> point_channel(std::string_view slug, std::string_view channel, std::string_view version);
  bool empty() const;
  bool has_game(std::string_view slug) const;

  // --- the public CDN as files, for a static web server to serve
  // Writes the data folder's cdn/ whole (making it) and gives its path; from
  // then on every change of the catalogue, by any process, keeps it current.
  Result<std::filesystem::path, std::string> write_cdn_folder() const;
  std::optional<Game> game(std::string_view slug) const;

  // --- what a viewer may see and fetch
  std::optional<User> user(std::string_view email) const;
  std::vector<GameView> visible_games(const User* viewer) const;
  GrantScope grant_scope(const User& viewer) const;
  std::optional<ChannelPointer> pointer(std::string_view slug, std::string_view channel) const;
  // The pointer of a channel everyone may play (valid names only), as the public routes give it.
  std::optional<ChannelPointer> public_pointer(std::string_view slug, std::string_view channel) const;
  // Whether the channel needs a grant (its game's or its own restriction); none when missing.
  std::optional<bool> channel_restricted(std::string_view slug, std::string_view channel) const;
  // Join: "" on success, else "missing" or "refused".
  std::string join(std::string_view email, std::string_view slug, std::string_view channel);
  std::optional<Build> build(std::string_view game, std::string_view version) const;
  bool manifest_is_public(std::string_view key) const;
  bool chunk_is_public(std::string_view hash) const;
  bool build_has_chunk(std::string_view game, std::string_view version, std::string_view hash) const;
  // Whether a private build of the game, any of its versions but drafts, names the chunk.
  bool private_build_of_game_has_chunk(std::string_view game, std::string_view hash) const;

 protected:
  explicit PlayerCatalogue(std::shared_ptr<CatalogueFile> file) : file_(std::move(file)) {}

 private:
  std::shared_ptr<CatalogueFile> file_;
};

}  // namespace torvane::catalogue_server
