/*
 * Checks how a fetched game list is turned into the engine's own list. Entries with unusable names
 * are filtered out first, then the merge updates known games, adds new ones and drops those no
 * longer listed unless they are installed or have a job. Channel choice decides which channel an
 * entry follows when its old one cannot be played. The merge works on a plain engine state, so no
 * server or launcher is needed.
 */
#include "torvane/backend/catalogue/catalogue_merge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/backend/testing/launcher_fixture.hpp"

namespace torvane::backend {
namespace {

client::ChannelInfo channel(bool playable = true) {
  client::ChannelInfo info;
  info.playable = playable;
  return info;
}

client::GameInfo listed(std::string slug, std::string name, client::ChannelInfoMap channels,
                        std::string visibility = "public") {
  return client::GameInfo{std::move(slug), std::move(name), std::move(visibility), std::move(channels)};
}

// Gives the slugs in the engine's order, so comparing them checks the sorting as well as the
// content.
std::vector<std::string> slugs(const EngineState& engine) {
  std::vector<std::string> out;
  for (const auto& game : engine.games) out.push_back(game.slug);
  return out;
}

TEST(CatalogueMerge, DropsWhatCouldSteerAPathElsewhere) {
  // Slugs and channel names become parts of paths. A slug with capitals, a leading dash, a path
  // step, no characters or 65 of them removes the whole game. A bad channel name removes only that
  // channel: ".", ".." and "a/b" go, while "..x" stays because it is an ordinary name.
  const auto usable = usable_catalogue({
      listed("fine-1", "Fine", {{".", channel()}, {"..", channel()}, {"a/b", channel()}, {"beta.2", channel()},
                                {"..x", channel()}}),
      listed("Caps", "Caps", {}),
      listed("-dash", "Dash", {}),
      listed("../up", "Up", {}),
      listed("", "Empty", {}),
      listed(std::string(65, 'a'), "Long", {}),
  });
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(usable[0].slug, "fine-1");
  std::vector<std::string> names;
  for (const auto& [name, info] : usable[0].channels) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"..x", "beta.2"}));
}

TEST(CatalogueMerge, ChannelChoice) {
  struct Case {
    std::string chosen;
    client::ChannelInfoMap channels;
    std::string kept;
  };
  // The chosen channel stays if it is playable. Otherwise stable is taken if playable, then the
  // first playable one by name: with alpha unplayable, beta wins over gamma. If nothing is
  // playable, the choice is left as it was, even when that channel no longer exists.
  const Case cases[] = {
      {"beta", {{"beta", channel()}, {"stable", channel()}}, "beta"},
      {"beta", {{"beta", channel(false)}, {"stable", channel()}}, "stable"},
      {"gone", {{"alpha", channel(false)}, {"beta", channel()}, {"gamma", channel()}}, "beta"},
      {"gone", {{"stable", channel(false)}, {"zeta", channel()}}, "zeta"},
      {"gone", {{"stable", channel(false)}}, "gone"},
      {"gone", {}, "gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_channel(c.chosen, c.channels), c.kept) << c.chosen;
}

TEST(CatalogueMerge, AddsUpdatesAndDropsGames) {
  EngineState engine;
  GameEntry installed = test::game_named("installed", "Installed");
  installed.channel = "beta";
  installed.location = Library{"/lib", "0123456789abcdef"};
  GameEntry busy = test::game_named("busy", "Busy");
  busy.job = JobProgress{};
  GameEntry moved = test::game_named("moved", "Moved");
  moved.channel = "beta";
  // Set only so that the test can see that the merge leaves it alone, even when the channel
  // changes.
  moved.latest = client::ChannelPointer{};
  engine.games = {installed, busy, moved, test::game_named("dropped", "Dropped")};

  // The games cover the separate cases: "moved" loses its playable channel, "installed" lacks the
  // channel it follows, "fresh" is new, and "busy" and "dropped" are not listed.
  merge_catalogue(engine, {
                              listed("moved", "moved again", {{"beta", channel(false)}, {"stable", channel()}}),
                              listed("installed", "INSTALLED", {{"stable", channel()}}, "private"),
                              listed("fresh", "Fresh", {{"alpha", channel()}}),
                          });

  // Sorted by lower-case name; installed and busy games stay, the other unlisted one goes.
  EXPECT_EQ(slugs(engine), (std::vector<std::string>{"busy", "fresh", "installed", "moved"}));
  const GameEntry& fresh = *engine.find_game("fresh");
  EXPECT_EQ(fresh.name, "Fresh");
  EXPECT_EQ(fresh.visibility, "public");
  EXPECT_EQ(fresh.channel, "alpha");
  EXPECT_FALSE(fresh.location);
  const GameEntry& kept = *engine.find_game("installed");
  EXPECT_EQ(kept.name, "INSTALLED");
  EXPECT_EQ(kept.visibility, "private");
  EXPECT_EQ(kept.channel, "beta");  // an installed game keeps its channel
  EXPECT_EQ(kept.channels.size(), 1u);
  const GameEntry& switched = *engine.find_game("moved");
  EXPECT_EQ(switched.channel, "stable");
  EXPECT_TRUE(switched.latest);  // pointers are the pointer step's business
  // A game that is kept without being listed has no channels to offer.
  EXPECT_TRUE(engine.find_game("busy")->channels.empty());

  // The game a job held goes once the job has ended and it is still not installed.
  engine.find_game("busy")->job.reset();
  // Only the installed game survives. "fresh" and "moved" leave as well, since they are neither
  // listed nor installed nor busy.
  merge_catalogue(engine, {listed("installed", "Installed", {})});
  EXPECT_EQ(slugs(engine), (std::vector<std::string>{"installed"}));
  EXPECT_TRUE(engine.find_game("installed")->channels.empty());
}

TEST(CatalogueMerge, EqualLowerCaseNamesKeepTheirOrder) {
  EngineState engine;
  merge_catalogue(engine, {listed("b", "game", {}), listed("a", "GAME", {}), listed("c", "Game", {}),
                           listed("d", "another", {})});
  // "another" sorts first. The other three names are equal in lower case, so they keep the order
  // of the list: b, a, c.
  EXPECT_EQ(slugs(engine), (std::vector<std::string>{"d", "b", "a", "c"}));
  // The same games arrive as c, a, b, but the order already in the engine wins, so entries do not
  // jump about between refreshes.
  merge_catalogue(engine, {listed("c", "Game", {}), listed("a", "GAME", {}), listed("b", "game", {}),
                           listed("d", "another", {})});
  EXPECT_EQ(slugs(engine), (std::vector<std::string>{"d", "b", "a", "c"}));
}

}  // namespace
}  // namespace torvane::backend
