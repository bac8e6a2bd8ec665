#pragma once
// Studios and their administration: the studios behind the games, who may do
// what with them, and the studio's side of their builds (committed drafts,
// branches, exposing). One part of the catalogue (catalogue.hpp), over its
// one catalogue file: each call reads the newest file; each change checks the
// actor's permission under the file's lock, logs what it changed in the
// studio's activity and saves the file. Any handler thread may call.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"
#include "torvane/catalogue_server/records.hpp"
#include "torvane/catalogue_server/studio.hpp"

namespace torvane::catalogue_server {

class CatalogueFile;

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

class StudioStore {
 public:
  // Unix seconds of the studio records' times (invite and token expiry);
  // tests set a clock of their own.
  void set_clock(std::int64_t (*now)());

  // --- studios (studio_store.cpp)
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

  // --- the studio's builds (studio_store.cpp)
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

  // --- administration (studio_admin_store.cpp)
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

  // --- the studio's games (studio_game_store.cpp)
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

 protected:
  explicit StudioStore(std::shared_ptr<CatalogueFile> file) : file_(std::move(file)) {}

 private:
  std::int64_t now() const;

  std::shared_ptr<CatalogueFile> file_;
  std::atomic<std::int64_t (*)()> clock_{nullptr};
};

}  // namespace torvane::catalogue_server
