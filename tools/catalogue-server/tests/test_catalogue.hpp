#pragma once
// A small catalogue for the server's own tests: one public game with a
// public channel and a joinable restricted one, one private game, and two
// users, only one of whom was given the private game.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "torvane/catalogue_server/catalogue.hpp"

namespace torvane::catalogue_server::test {

inline const std::string PUBLIC_CHUNK(64, 'a');
inline const std::string BETA_CHUNK(64, 'b');
inline const std::string SECRET_CHUNK(64, 'c');

inline void add_build(Catalogue& catalogue, Build build, const std::string& chunk,
                      std::string_view channel) {
  ASSERT_TRUE(catalogue.store_chunk(chunk, "frame of " + chunk.substr(0, 1)));
  auto key = build.own.manifest_key;
  auto sha = catalogue.store_manifest(key, "manifest of " + build.game);
  ASSERT_TRUE(sha) << sha.error();
  build.own.manifest_sha256 = *sha;
  for (auto& [platform, entry] : build.platforms) entry = build.own;
  std::string game = build.game;
  std::string version = build.version;
  ASSERT_TRUE(catalogue.add_build(std::move(build), {chunk}));
  ASSERT_TRUE(catalogue.point_channel(game, channel, version));
}

// Fills the empty catalogue of a served catalogue.
inline void fill_test_catalogue(Catalogue& catalogue) {
  Game open_road{"open-road", "Open Road", "public", {}};
  open_road.channels["stable"] = Channel{"stable", "public", false, false, ""};
  open_road.channels["beta"] = Channel{"beta", "open", true, true, ""};
  EXPECT_TRUE(catalogue.add_game(open_road));
  Game secret{"secret-base", "Secret Base", "private", {}};
  secret.channels["stable"] = Channel{"stable", "private", true, false, ""};
  EXPECT_TRUE(catalogue.add_game(secret));

  add_build(catalogue, Build{"open-road", "1.0", "2026-01-01T00:00:00Z", false, {"manifests/open-road/1.0.json", "", 10}, {}},
            PUBLIC_CHUNK, "stable");
  add_build(catalogue, Build{"open-road", "2.0-beta", "2026-01-02T00:00:00Z", true, {"manifests/open-road/2.0-beta.json", "", 20}, {}},
            BETA_CHUNK, "beta");
  add_build(catalogue,
            Build{"secret-base", "1.0+b5", "2026-01-03T00:00:00Z", true, {"manifests/secret-base/1.0+b5/linux-x86_64.json", "", 30},
                  {{"linux-x86_64", {}}}},
            SECRET_CHUNK, "stable");

  EXPECT_TRUE(catalogue.add_user("ana@example.com", "Ana"));
  EXPECT_TRUE(catalogue.add_user("bo@example.com", "Bo"));
  EXPECT_TRUE(catalogue.give_access("ana@example.com", "secret-base", "stable"));
}

}  // namespace torvane::catalogue_server::test
