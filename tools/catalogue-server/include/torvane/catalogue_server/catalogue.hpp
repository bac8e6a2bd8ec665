#pragma once
// The catalogue's records and its content store on disk. One instance is
// shared by the API server and any separate CDN server; every method may be
// called from any handler thread. The catalogue file is the truth: another
// process (the publish command) may change it while a server runs, so each
// call first reads it again when it has changed, and each change is made on
// the newest file under a lock that other processes respect.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/studio.hpp"

namespace torvane::catalogue_server {

struct PlatformBuild {
  std::string manifest_key;
  std::string manifest_sha256;
  std::uint64_t total_size = 0;
  std::string uploaded_by{};  // who committed it: an e-mail, or "token {name}"
};

// One published version of a game. With no platforms, `own` serves every platform.
// A private build is not on the public CDN (a studio's draft until exposed);
// a draft is one that no branch has pointed at yet, served by no route.
struct Build {
  std::string game;
  std::string version;
  std::string published_at;
  bool is_private = false;
  PlatformBuild own;
  std::map<std::string, PlatformBuild> platforms;
  bool draft = false;
};

struct Channel {
  std::string name;
  std::string access = "public";  // passed through to the client as is
  bool restricted = false;        // needs a grant: reached only through the private routes
  bool joinable = false;          // a signed-in user may join it
  std::string version;            // the build it points to; empty before the first publish
  bool is_protected = false;      // only owners and admins of the game's studio move it
};

struct Game {
  std::string slug;
  std::string name;
  std::string visibility = "public";
  std::map<std::string, Channel> channels;
  std::string studio{};  // the studio it belongs to; none: nobody may publish it
  bool is_private() const { return visibility != "public"; }
};

struct User {
  std::string email;
  std::string name;
  std::set<std::string> channels;  // "slug/channel" the user was given or joined
  bool platform_admin = false;     // may create studios
};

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

// A build of one platform recorded under a version by the studio's commit.
struct CommittedVersion {
  bool new_version = false;           // the version was made by this commit, as a draft
  bool released = false;              // some branch points at it
  std::vector<std::string> branches;  // those branches, by name
};

// A studio as its members see it.
struct StudioBranchView {
  std::string name;
  std::string version;
  std::string access;  // "public", "open" or "restricted"
  bool is_protected = false;
};

struct StudioGameView {
  std::string slug;
  std::string name;
  std::string visibility;
  std::vector<StudioBranchView> channels;
};

struct StudioMemberView {
  std::string email;
  std::string name;
  std::string role;
  std::string joined_at;
};

struct StudioView {
  std::string slug;
  std::string name;
  std::optional<std::string> your_role;
  std::vector<StudioGameView> games;
  std::vector<StudioMemberView> members;
};

struct VersionBuildView {
  std::string platform;
  std::uint64_t total_size = 0;
  std::string uploaded_by;
};

struct VersionView {
  std::string version;
  bool draft = false;
  std::optional<std::string> created_at;
  std::vector<VersionBuildView> builds;
};

// A studio the user belongs to, as the profile lists it.
struct StudioEntry {
  std::string slug;
  std::string name;
};

// Why a branch was not moved.
struct BranchRefusal {
  enum class Kind {
    NoGame,
    NoVersion,
    MissingPlatforms,  // the branch serves `platforms`, which the version lacks
    NeedsExpose,       // a public branch: the version's chunks are not on the public CDN yet
    Unsaved,           // the catalogue file could not be written
  };
  Kind kind = Kind::NoGame;
  std::vector<std::string> platforms;
};

class Catalogue {
 public:
  // Opens (and creates) the data folder and reads its catalogue file, if any.
  static Result<std::shared_ptr<Catalogue>, std::string> open(std::filesystem::path data_folder);

  const std::filesystem::path& data_folder() const { return folder_; }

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
  std::optional<Game> game(std::string_view slug) const;
  // Unix seconds of the studio records' times (invite and token expiry);
  // tests set a clock of their own.
  void set_clock(std::int64_t (*now)());

  // --- studios (studio_store.cpp; each change is saved to the catalogue file)
  // Adds the studio, or replaces the one with its slug.
  Result<void, std::string> add_studio(Studio studio);
  bool has_studio(std::string_view slug) const;
  // The game (known) now belongs to the studio (known).
  Result<void, std::string> set_game_studio(std::string_view game, std::string_view studio);
  // Gives a known user the role in the studio, in place of an earlier one.
  Result<void, std::string> set_studio_role(std::string_view studio, std::string_view email, StudioRole role);
  // The user's role in the studio of `game`; none when the game has no
  // studio, the user is no member of it, or there is no such game.
  std::optional<StudioRole> role_in_game(std::string_view email, std::string_view game) const;

  // --- the studio's build API (studio_store.cpp)
  // The stored frame's length of a chunk, none when it is not stored.
  std::optional<std::uint64_t> stored_chunk_size(std::string_view hash) const;
  // Records the platform's build under the version (a new private draft when
  // the game has no such version yet), replacing that platform's earlier one;
  // `chunks` are the hashes its manifest names.
  Result<CommittedVersion, std::string> commit_platform_build(std::string_view game, std::string_view version,
                                                              std::string_view platform, PlatformBuild build,
                                                              std::set<std::string> chunks);
  std::optional<Channel> channel(std::string_view slug, std::string_view name) const;
  // Points the branch (made when missing: protected when it is "stable") at
  // the version and releases it, or says why not.
  Result<ChannelPointer, BranchRefusal> move_branch(std::string_view slug, std::string_view branch,
                                                    std::string_view version, bool allow_missing);
  // One round of copying up to `batch` of the version's chunks to the public
  // CDN; gives what is left, and makes the build public once nothing is.
  // None for an unknown version.
  std::optional<std::uint64_t> expose_round(std::string_view slug, std::string_view version, std::size_t batch);

  // --- studio administration (studio/studio_admin_store.cpp): each call
  // checks the actor's permission, logs what it changed in the studio's
  // activity and saves the catalogue file.
  Result<void, std::string> set_platform_admin(std::string_view email, bool admin);
  std::vector<StudioEntry> studios_of(std::string_view email) const;
  // The studio's API token with this value, its last use noted; the
  // refusal's message is "invalid token" or "token expired".
  Result<Actor, std::string> use_token(std::string_view value);
  Result<void, StudioRefusal> create_studio(const Actor& actor, std::string_view slug, std::string_view name,
                                            std::string_view owner);
  Result<StudioView, StudioRefusal> studio_view(const Actor& actor, std::string_view slug) const;
  Result<void, StudioRefusal> create_studio_game(const Actor& actor, std::string_view studio, std::string_view slug,
                                                 std::string_view name, std::string_view visibility);
  Result<void, StudioRefusal> set_member_role(const Actor& actor, std::string_view studio, std::string_view email,
                                              StudioRole role);
  // Removes a member, or has the actor leave when it is the actor's own e-mail.
  Result<void, StudioRefusal> remove_member(const Actor& actor, std::string_view studio, std::string_view email);
  // The new invite and the secret of its link.
  Result<std::pair<StudioInvite, std::string>, StudioRefusal> create_invite(const Actor& actor, std::string_view studio,
                                                                            StudioRole role, std::uint64_t max_uses,
                                                                            std::uint64_t expires_days);
  // The invites that can still be used.
  Result<std::vector<StudioInvite>, StudioRefusal> invites(const Actor& actor, std::string_view studio) const;
  Result<void, StudioRefusal> revoke_invite(const Actor& actor, std::string_view studio, std::uint64_t id);
  // Makes the user a member with the invite's role.
  Result<StudioEntry, StudioRefusal> accept_invite(std::string_view email, std::string_view studio,
                                                   std::string_view code);
  // The new token and its value.
  Result<std::pair<StudioToken, std::string>, StudioRefusal> create_token(const Actor& actor, std::string_view studio,
                                                                          std::string_view name,
                                                                          std::vector<StudioPermission> permissions,
                                                                          std::vector<std::string> games,
                                                                          std::optional<std::uint64_t> expires_days);
  Result<std::vector<StudioToken>, StudioRefusal> tokens(const Actor& actor, std::string_view studio) const;
  Result<void, StudioRefusal> revoke_token(const Actor& actor, std::string_view studio, std::uint64_t id);
  // The newest `limit` entries, newest first.
  Result<std::vector<AuditEntry>, StudioRefusal> activity(const Actor& actor, std::string_view studio,
                                                          std::size_t limit) const;

  // --- the studio's games (studio/studio_game_store.cpp)
  // Refused unless the actor holds `permission` for the game; `doing` ends
  // the refusal's text ("a tester can't {doing}").
  Result<void, StudioRefusal> authorise_game(const Actor& actor, std::string_view game, StudioPermission permission,
                                             std::string_view doing) const;
  // Appends to the activity of the game's studio.
  void log_game_activity(const Actor& actor, std::string_view game, std::string_view action, std::string_view target);
  // "{name} {version}" and such: the game's name for activity targets.
  std::string game_name(std::string_view game) const;
  Result<std::vector<VersionView>, StudioRefusal> versions(const Actor& actor, std::string_view game) const;
  Result<void, StudioRefusal> set_visibility(const Actor& actor, std::string_view game, std::string_view visibility);
  Result<void, StudioRefusal> set_branch_settings(const Actor& actor, std::string_view game, std::string_view branch,
                                                  std::optional<std::string> access, std::optional<bool> is_protected);

  // --- content
  bool has_chunk(std::string_view hash) const;
  Result<void, std::string> store_chunk(std::string_view hash, std::string_view frame);
  // Stores the manifest's bytes under its key; gives their SHA-256 in lower-case hex.
  Result<std::string, std::string> store_manifest(std::string_view key, std::string_view bytes);
  std::filesystem::path chunk_path(std::string_view hash) const;       // hash checked by the caller
  std::filesystem::path manifest_path(std::string_view key) const;     // key checked by the caller

  // --- what a viewer (none: not signed in) may see and fetch
  std::optional<User> user(std::string_view email) const;
  std::vector<GameView> visible_games(const User* viewer) const;
  GrantScope grant_scope(const User& viewer) const;
  std::optional<ChannelPointer> pointer(std::string_view slug, std::string_view channel) const;
  bool channel_is_public(std::string_view slug, std::string_view channel) const;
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

 private:
  // What identifies one version of the catalogue file on disk.
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  struct StoredBuild {
    Build build;
    std::set<std::string> chunks;
    std::set<std::string> exposed{};  // copied to the public CDN so far; kept in memory only
  };

  explicit Catalogue(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path file_path() const;
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
  // Reads the catalogue file again when it is not the one last read or written.
  Result<void, std::string> refresh_locked() const;
  // Under the mutex and the other processes' lock, on the newest file: `apply`, then save.
  Result<void, std::string> change(const std::function<Result<void, std::string>()>& apply);
  // `change` for an `apply` that may refuse: the refusal when it did, else
  // `unsaved` when the file could not be read or written.
  Result<void, StudioRefusal> change_refusable(const std::function<Result<void, StudioRefusal>()>& apply);
  Result<void, std::string> save_locked() const;
  bool is_public_locked(const Game& game, const Channel& channel) const;
  bool in_studio_of_locked(const User& viewer, const Game& game) const;
  Result<void, StudioRefusal> authorise_game_locked(const Actor& actor, std::string_view game,
                                                    StudioPermission permission, std::string_view doing) const;
  // What the actor may do in the studio, for the game when one is named.
  Result<void, StudioRefusal> authorise_locked(const Studio& studio, const Actor& actor, StudioPermission permission,
                                               std::string_view game, std::string_view doing) const;
  Studio* studio_locked(std::string_view slug);
  const Studio* studio_locked(std::string_view slug) const;
  // The studio `slug` once `actor` may do `doing` there ("no studio {}" when there is none).
  Result<Studio*, StudioRefusal> managed_studio_locked(const Actor& actor, std::string_view slug,
                                                       StudioPermission permission, std::string_view doing);
  Result<const Studio*, StudioRefusal> managed_studio_locked(const Actor& actor, std::string_view slug,
                                                             StudioPermission permission,
                                                             std::string_view doing) const;
  void log_locked(Studio& studio, const Actor& actor, std::string_view action, std::string_view target);
  // The versions on branches that `game` would serve to everyone and that are
  // not on the public CDN yet.
  std::vector<std::string> unexposed_public_versions_locked(const Game& game) const;
  std::int64_t now_locked() const;

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  // The catalogue file as last read or written (none: there was no file).
  mutable std::optional<FileStamp> stamp_;
  mutable std::map<std::string, Game> games_;
  mutable std::map<std::pair<std::string, std::string>, StoredBuild> builds_;
  mutable std::map<std::string, User> users_;
  mutable std::map<std::string, Studio> studios_;
  std::int64_t (*clock_)() = nullptr;
};

// The time as the server writes it: "2026-01-31T12:00:00Z".
std::string utc_timestamp();
std::string utc_timestamp(std::int64_t unix_seconds);

}  // namespace torvane::catalogue_server
