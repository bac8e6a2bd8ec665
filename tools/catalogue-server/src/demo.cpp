/*
 * Fills an empty catalogue with sample games, users and a studio, going through the catalogue's
 * own calls. make_games writes generated files into a work folder, publishes them as versions and
 * then adds the demo user; make_studio builds on that user and two of those games, so it has to
 * run second. The first failed catalogue call or file write ends the run, and its text is handed
 * up. A demo catalogue that lacks only the studio gets just the second half.
 */
#include "demo.hpp"

#include <cstdint>
#include <fstream>

#include <fmt/core.h>

#include "torvane/catalogue_server/publish.hpp"

namespace torvane::catalogue_server {
namespace {

// Bytes that do not compress, the same in every run for a given seed.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  // A xorshift generator, which would stay at zero for ever if it started there; the added 1 keeps
  // seed 0 from doing that, giving state 1. Different seeds give each file its own bytes.
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

Result<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, bool executable) {
  std::error_code error;
  // The error is not looked at here: without the folder the file can't be opened, the write does
  // nothing and the test of the stream reports it.
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail(fmt::format("can't write {}", path.string()));
  out.close();
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, error);
  }
  return {};
}

std::string start_script(std::string_view name) {
  // exec puts sleep in the shell's place, so the started process is the one to stop; left alone it
  // ends after 3600 seconds, an hour.
  return fmt::format("#!/bin/sh\necho \"{} is running. Stop it from the launcher.\"\nexec sleep 3600\n", name);
}

Result<void, std::string> publish(Catalogue& catalogue, const std::filesystem::path& folder, std::string game,
                                  std::string version, std::string channel) {
  PublishSpec spec;
  spec.folder = folder;
  spec.game = std::move(game);
  spec.version = std::move(version);
  spec.channel = std::move(channel);
  spec.launch = "start.sh";
  auto published = publish_folder(catalogue, spec);
  if (!published) return fail(published.error());
  return {};
}

Result<void, std::string> make_games(Catalogue& catalogue, const std::filesystem::path& work) {
  Game ember{"ember-trail", "Ember Trail", "public", {}};
  // Channels are filled in before add_game, so a game and its channels go in with one call, ahead
  // of the publishes that name them.
  ember.channels["stable"] = Channel{"stable", "public", false, false, ""};
  ember.channels["beta"] = Channel{"beta", "open", true, true, ""};
  TORVANE_TRY_VOID(catalogue.add_game(ember));
  Game orbit{"tiny-orbit", "Tiny Orbit", "public", {}};
  orbit.channels["stable"] = Channel{"stable", "public", false, false, ""};
  TORVANE_TRY_VOID(catalogue.add_game(orbit));
  Game grove{"hidden-grove", "Hidden Grove", "private", {}};
  grove.channels["stable"] = Channel{"stable", "private", true, false, ""};
  TORVANE_TRY_VOID(catalogue.add_game(grove));

  auto ember_dir = work / "ember-trail";
  // Kept in a variable because 1.1.0 edits it; 3 << 20 is 3 MiB.
  std::string level2 = noise(3 << 20, 3);
  TORVANE_TRY_VOID(write_file(ember_dir / "start.sh", start_script("Ember Trail"), true));
  TORVANE_TRY_VOID(write_file(ember_dir / "game.bin", noise(6 << 20, 1), false));
  TORVANE_TRY_VOID(write_file(ember_dir / "data/level1.dat", noise(2 << 20, 2), false));
  TORVANE_TRY_VOID(write_file(ember_dir / "data/level2.dat", level2, false));
  TORVANE_TRY_VOID(publish(catalogue, ember_dir, "ember-trail", "1.0.0", "stable"));
  // Version 1.1.0 changes a stretch in the middle of one file: an update fetches a chunk or two.
  level2.replace(1 << 20, 64 << 10, noise(64 << 10, 4));
  // 64 KiB at offset 1 MiB were swapped for as many new bytes, so the file is still 3 MiB and
  // nothing after the stretch moved. The other files lie in the folder unchanged and go into this
  // version too.
  TORVANE_TRY_VOID(write_file(ember_dir / "data/level2.dat", level2, false));
  TORVANE_TRY_VOID(publish(catalogue, ember_dir, "ember-trail", "1.1.0", "stable"));
  TORVANE_TRY_VOID(write_file(ember_dir / "data/beta-notes.txt", "New levels to try.\n", false));
  TORVANE_TRY_VOID(publish(catalogue, ember_dir, "ember-trail", "1.2.0-beta", "beta"));

  auto orbit_dir = work / "tiny-orbit";
  TORVANE_TRY_VOID(write_file(orbit_dir / "start.sh", start_script("Tiny Orbit"), true));
  TORVANE_TRY_VOID(write_file(orbit_dir / "orbit.bin", noise(1 << 20, 5), false));
  TORVANE_TRY_VOID(publish(catalogue, orbit_dir, "tiny-orbit", "1.0.0", "stable"));

  auto grove_dir = work / "hidden-grove";
  TORVANE_TRY_VOID(write_file(grove_dir / "start.sh", start_script("Hidden Grove"), true));
  TORVANE_TRY_VOID(write_file(grove_dir / "grove.bin", noise(2 << 20, 6), false));
  TORVANE_TRY_VOID(publish(catalogue, grove_dir, "hidden-grove", "0.9.0", "stable"));

  TORVANE_TRY_VOID(catalogue.add_user(std::string(DEMO_EMAIL), "Demo Player"));
  return catalogue.give_access(DEMO_EMAIL, "hidden-grove", "stable");
}

// Studio calls fail with a StudioRefusal, not with text, so they are unpacked by hand where
// TORVANE_TRY_VOID serves the others.
std::string refused(const StudioRefusal& refusal) { return refusal.message; }

constexpr std::string_view STUDIO = "lantern-works";

// Lantern Works, owned by the demo user: two of the games, a member of
// every other role, an open invite link, an API token and their activity.
Result<void, std::string> make_studio(Catalogue& catalogue) {
  TORVANE_TRY_VOID(catalogue.set_platform_admin(DEMO_EMAIL, true));
  const Actor owner{std::string(DEMO_EMAIL)};
  if (auto made = catalogue.create_studio(owner, STUDIO, "Lantern Works", ""); !made) {
    return fail(refused(made.error()));
  }
  for (std::string_view game : {"ember-trail", "hidden-grove"}) {
    TORVANE_TRY_VOID(catalogue.set_game_studio(game, STUDIO));
  }
  const struct {
    std::string_view email, name;
    StudioRole role;
  } team[] = {{"mara@example.com", "Mara Quinn", StudioRole::Admin},
              {"theo@example.com", "Theo Park", StudioRole::Developer},
              {"sol@example.com", "Sol Reyes", StudioRole::Tester}};
  for (const auto& member : team) {
    TORVANE_TRY_VOID(catalogue.add_user(std::string(member.email), std::string(member.name)));
    // The role travels in the invite: accept_invite gets only the email, the studio and the
    // invite's second half.
    auto invite = catalogue.create_invite(owner, STUDIO, member.role, 1, 7);
    if (!invite) return fail(refused(invite.error()));
    if (auto joined = catalogue.accept_invite(member.email, STUDIO, invite->second); !joined) {
      return fail(refused(joined.error()));
    }
  }
  for (std::string_view game : {"ember-trail", "hidden-grove"}) {
    if (auto set = catalogue.set_branch_settings(owner, game, "stable", std::nullopt, true); !set) {
      return fail(refused(set.error()));
    }
  }
  const Actor developer{"theo@example.com"};
  // Publishing in make_games names no actor, so these entries are written here; they match the
  // 1.2.0-beta it put on beta.
  catalogue.log_game_activity(developer, "ember-trail", "build.upload", "Ember Trail 1.2.0-beta for linux-x86_64");
  catalogue.log_game_activity(developer, "ember-trail", "version.publish", "Ember Trail 1.2.0-beta to beta");
  if (auto invite = catalogue.create_invite(owner, STUDIO, StudioRole::Tester, 5, 30); !invite) {
    return fail(refused(invite.error()));
  }
  auto token = catalogue.create_token(owner, STUDIO, "ci", {StudioPermission::GamePublish}, {"ember-trail"}, 90);
  if (!token) return fail(refused(token.error()));
  return {};
}

}  // namespace

Result<void, std::string> make_demo_content(Catalogue& catalogue) {
  auto work = catalogue.data_folder() / "demo-source";
  auto made = make_games(catalogue, work);
  std::error_code ignored;
  // Comes before the result is looked at, so that a failed run clears its work folder too.
  std::filesystem::remove_all(work, ignored);
  if (!made) return made;
  return make_studio(catalogue);
}

Result<void, std::string> add_missing_demo_studio(Catalogue& catalogue) {
  // tiny-orbit is not asked for, as the studio doesn't use it. With the studio there the call
  // succeeds without a change, so it can run at every start.
  const bool demo =
      catalogue.user(DEMO_EMAIL) && catalogue.has_game("ember-trail") && catalogue.has_game("hidden-grove");
  if (!demo || catalogue.has_studio(STUDIO)) return {};
  return make_studio(catalogue);
}

}  // namespace torvane::catalogue_server
