// The studio records and the studio's side of its builds: committed drafts,
// moving branches to versions, and exposing a version's chunks on the public
// CDN.

#include "torvane/catalogue_server/studio_store.hpp"

#include <ctime>

#include <fmt/core.h>

#include "store/catalogue_file.hpp"
#include "torvane/catalogue_server/names.hpp"
#include "torvane/catalogue_server/timestamp.hpp"

namespace torvane::catalogue_server {

// A null pointer brings back the system's time.
void StudioStore::set_clock(std::int64_t (*now)()) { clock_.store(now); }

std::int64_t StudioStore::now() const {
  // Loaded once into a local, so the pointer tested is the pointer called even if set_clock runs
  // in between.
  auto* clock = clock_.load();
  return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// A studio already stored under the slug is replaced whole, its members included; has_studio tells
// beforehand whether there is one. Each member must already be a user, and one unknown email
// refuses the studio before it is put into the records.
Result<void, std::string> StudioStore::add_studio(Studio studio) {
  if (!is_slug(studio.slug)) return fail(fmt::format("invalid studio slug {}", studio.slug));
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    for (auto& [email, member] : studio.members) {
      if (!records.users.contains(email)) return fail(fmt::format("no user {}", email));
      // Only an empty time is filled in, so a studio that brings its own dates keeps them.
      if (member.joined_at.empty()) member.joined_at = utc_timestamp(now());
    }
    if (studio.created_at.empty()) studio.created_at = utc_timestamp(now());
    auto slug = studio.slug;
    records.studios[slug] = std::move(studio);
    return {};
  });
}

bool StudioStore::has_studio(std::string_view slug) const {
  return file_->read([&](const CatalogueRecords& records) { return records.studios.contains(std::string(slug)); });
}

Result<void, std::string> StudioStore::set_game_studio(std::string_view game, std::string_view studio) {
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto found = records.games.find(std::string(game));
    if (found == records.games.end()) return fail(fmt::format("no game {}", game));
    if (!records.studios.contains(std::string(studio))) return fail(fmt::format("no studio {}", studio));
    // Rights follow this field at once: role_in_game finds members through it, so the former
    // studio's members lose their role in the game and the new studio's members gain theirs. That
    // is why both records must exist first.
    found->second.studio = std::string(studio);
    return {};
  });
}

// Adds the member or changes the role of one who is there; the studio and the user must both
// exist.
Result<void, std::string> StudioStore::set_studio_role(std::string_view studio, std::string_view email,
                                                       StudioRole role) {
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto found = records.studios.find(std::string(studio));
    if (found == records.studios.end()) return fail(fmt::format("no studio {}", studio));
    if (!records.users.contains(std::string(email))) return fail(fmt::format("no user {}", email));
    // try_emplace leaves an existing member as it is, so the date of joining survives a change of
    // role. The role passed here counts only for a new member, which is why it is set again below.
    auto [member, added] = found->second.members.try_emplace(std::string(email), role, utc_timestamp(now()));
    member->second.role = role;
    return {};
  });
}

// Follows the game to its studio and the studio to its member. A break anywhere on that way gives
// none, whether the game is unknown, has no studio or the person is no member, so callers cannot
// tell these apart.
std::optional<StudioRole> StudioStore::role_in_game(std::string_view email, std::string_view game) const {
  return file_->read([&](const CatalogueRecords& records) -> std::optional<StudioRole> {
    auto found = records.games.find(std::string(game));
    if (found == records.games.end() || found->second.studio.empty()) return std::nullopt;
    auto studio = records.studios.find(found->second.studio);
    if (studio == records.studios.end()) return std::nullopt;
    auto member = studio->second.members.find(std::string(email));
    if (member == studio->second.members.end()) return std::nullopt;
    return member->second.role;
  });
}

// Adds one platform's build to a version and makes the version if it is new. Committing the same
// platform again replaces its build. The result tells the caller whether the version is new,
// whether it is already released and which branches point to it.
Result<CommittedVersion, std::string> StudioStore::commit_platform_build(std::string_view game,
                                                                         std::string_view version,
                                                                         std::string_view platform, PlatformBuild build,
                                                                         std::set<std::string> chunks) {
  CommittedVersion committed;
  TORVANE_TRY_VOID(file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto found_game = records.games.find(std::string(game));
    if (found_game == records.games.end()) return fail(fmt::format("no game {}", game));
    // Finds or makes the version in one step. made is true only for the platform that comes first,
    // so later platforms keep the creation time and the draft state already there.
    auto [stored, made] = records.builds.try_emplace({std::string(game), std::string(version)});
    if (made) {
      // A new version is a draft, and nothing of it is on the public CDN yet.
      stored->second.build = Build{std::string(game), std::string(version), utc_timestamp(now()), true, {}, {}, true};
      committed.new_version = true;
    }
    Build& record = stored->second.build;
    // own takes a copy of the build that arrives first. The test has to come before the insertion
    // below, after which platforms is never empty, and the copy before build is moved away.
    if (record.platforms.empty()) record.own = build;
    record.platforms[std::string(platform)] = std::move(build);
    // The version holds the union over its platforms: {a, b} merged with {b, c} gives {a, b, c}.
    // Shared chunks count once, which expose_round relies on when it compares set sizes.
    stored->second.chunks.merge(chunks);
    committed.released = !record.draft;
    // Channels refer to a version by its text, so the branches that use it are found by comparing
    // all of them.
    for (const auto& [name, channel] : found_game->second.channels) {
      if (channel.version == version) committed.branches.push_back(name);
    }
    return {};
  }));
  return committed;
}

// Returns a copy, so the caller may keep it after the read has ended and compare it with the state
// after a move.
std::optional<Channel> StudioStore::channel(std::string_view slug, std::string_view name) const {
  return file_->read([&](const CatalogueRecords& records) -> std::optional<Channel> {
    auto game = records.games.find(std::string(slug));
    if (game == records.games.end()) return std::nullopt;
    auto found = game->second.channels.find(std::string(name));
    if (found == game->second.channels.end()) return std::nullopt;
    return found->second;
  });
}

// Runs its checks in a fixed order: the game, the version, lost platforms, then the public CDN.
// Only the first refusal is reported, and all checks come before the first change, so a refused
// move leaves the records as they were.
Result<ChannelPointer, BranchRefusal> StudioStore::move_branch(std::string_view slug, std::string_view branch,
                                                               std::string_view version, bool allow_missing) {
  using Kind = BranchRefusal::Kind;
  // A change can fail only with a text, so the typed refusal and the result are carried out of the
  // lambda in these two.
  std::optional<BranchRefusal> refused;
  std::optional<ChannelPointer> moved_to;
  auto changed = file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto refuse = [&](BranchRefusal refusal) -> Result<void, std::string> {
      refused = std::move(refusal);
      return fail(std::string("refused"));
    };
    auto game = records.games.find(std::string(slug));
    if (game == records.games.end()) return refuse(BranchRefusal{Kind::NoGame, {}});
    auto target = records.builds.find({std::string(slug), std::string(version)});
    if (target == records.builds.end()) return refuse(BranchRefusal{Kind::NoVersion, {}});
    // A new branch is open to everyone who may see the game: a private game's
    // privacy covers its branches, and its access counts once it is public.
    Channel made{std::string(branch), "public", false, false, "", branch == "stable"};
    auto existing = game->second.channels.find(std::string(branch));
    // The checks below need a channel even when the branch is new. Using made for that keeps one
    // path for both cases without adding the branch to the records before the move is accepted.
    const Channel& channel = existing != game->second.channels.end() ? existing->second : made;

    // The platforms the branch's players have now and the version would not.
    const Build& to = target->second.build;
    // With the branch on a build for windows, linux and macos and a target for windows and linux,
    // macos is missing and the move is refused. The check is skipped when the branch has no known
    // build, when the caller allows it, or when the target lists no platforms at all.
    if (auto current = records.builds.find({std::string(slug), channel.version});
        current != records.builds.end() && !allow_missing) {
      BranchRefusal missing{Kind::MissingPlatforms, {}};
      if (!to.platforms.empty()) {
        for (const auto& [platform, entry] : current->second.build.platforms) {
          if (!to.platforms.contains(platform)) missing.platforms.push_back(platform);
        }
      }
      if (!missing.platforms.empty()) return refuse(std::move(missing));
    }
    // Both sides count: a version that is not on the public CDN may still go to a branch that is
    // not public, and is stopped only where is_public holds for the game and the channel together.
    if (is_public(game->second, channel) && to.is_private) return refuse(BranchRefusal{Kind::NeedsExpose, {}});

    // An existing branch is kept with its access and protection, and only its version changes;
    // made is inserted only when there is none.
    Channel& moved = game->second.channels.try_emplace(std::string(branch), made).first->second;
    moved.version = std::string(version);
    target->second.build.draft = false;
    // Built after the draft mark is cleared, so the answer shows the version as released.
    moved_to = ChannelPointer{std::string(slug), std::string(branch), target->second.build};
    return {};
  });
  // Tested before the outcome of the change, since a refusal also makes the change fail. What
  // fails without a refusal is reported as Unsaved.
  if (refused) return fail(std::move(*refused));
  if (!changed || !moved_to) return fail(BranchRefusal{Kind::Unsaved, {}});
  return std::move(*moved_to);
}

// Marks up to batch further chunks as exposed and returns how many remain. With 250 chunks and a
// batch of 100, the calls return 150, 50 and 0, and the last also makes the version public. None
// means the version or its game is unknown.
std::optional<std::uint64_t> StudioStore::expose_round(std::string_view slug, std::string_view version,
                                                       std::size_t batch) {
  const std::pair<std::string, std::string> key{std::string(slug), std::string(version)};
  bool copied_all = false;
  // What is copied so far is kept in memory only: a round changes no file.
  const auto left = file_->touch([&](CatalogueRecords& records) -> std::optional<std::uint64_t> {
    auto found = records.builds.find(key);
    if (!records.games.contains(key.first) || found == records.builds.end()) return std::nullopt;
    StoredBuild& stored = found->second;
    // Already public, so a repeated call is harmless. copied_all stays false here, which keeps the
    // call from saving the file again.
    if (!stored.build.is_private) return 0;
    std::size_t copied = 0;
    // Each round walks the chunks from the start, and insert tells new ones from those of earlier
    // rounds, so only new ones count against the batch. A batch of 0 marks nothing.
    for (const std::string& hash : stored.chunks) {
      if (copied == batch) break;
      if (stored.exposed.insert(hash).second) ++copied;
    }
    // Comparing sizes is enough because exposed is filled only from chunks, so equal sizes mean
    // equal sets. A version without chunks is complete in its first round.
    copied_all = stored.exposed.size() == stored.chunks.size();
    return stored.chunks.size() - stored.exposed.size();
  });
  // Covers an unknown version, one already public and one with chunks left. None of them needs the
  // file to be written.
  if (!copied_all) return left;
  // Every chunk is on the public CDN: the version becomes public, on the newest file.
  auto saved = file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    // Looked up anew, because this is a separate step from the one above and the version may be
    // gone by now.
    auto found = records.builds.find(key);
    if (found == records.builds.end()) return fail(std::string("gone"));
    found->second.build.is_private = false;
    // Once is_private is false, no later round reads this set.
    found->second.exposed.clear();
    return {};
  });
  return saved ? std::optional<std::uint64_t>(0) : std::nullopt;
}

}  // namespace torvane::catalogue_server
