#include "torvane/backend/state/game_status.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "torvane/core/platform.hpp"

namespace torvane::backend {
namespace {

client::ChannelPointer pointer_to(std::string version, std::vector<std::string> platforms = {}) {
  client::ChannelPointer pointer;
  pointer.version = std::move(version);
  for (auto& platform : platforms) pointer.platforms.emplace(std::move(platform), client::PlatformBuild{});
  return pointer;
}

void install(GameEntry& game, std::string version) {
  game.location = Library{"/games", "0123456789abcdef"};
  game.installed_version = std::move(version);
}

void channel(GameEntry& game, bool playable) {
  client::ChannelInfo info;
  info.playable = playable;
  game.channels.emplace("stable", info);
}

struct StatusCase {
  const char* name;
  std::function<void(GameEntry&)> shape;
  std::string_view status;
  bool locked;
  bool available;
};

class GameStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(GameStatusTest, FirstRuleThatApplies) {
  GameEntry game;
  game.slug = "game";
  GetParam().shape(game);
  EXPECT_EQ(game_status(game), GetParam().status);
  EXPECT_EQ(channel_locked(game), GetParam().locked);
  EXPECT_EQ(platform_available(game), GetParam().available);
}

const std::string OTHER = "macos-aarch64";

INSTANTIATE_TEST_SUITE_P(
    Cases, GameStatusTest,
    testing::Values(
        StatusCase{"job_beats_a_left_over_error",
                   [](GameEntry& g) {
                     g.job = JobProgress{};
                     g.job->phase = phase::DOWNLOADING;
                     g.error = "old";
                   },
                   "downloading", false, true},
        StatusCase{"error_beats_not_installed", [](GameEntry& g) { g.error = "failed"; }, "error", false, true},
        StatusCase{"not_installed_without_latest", [](GameEntry&) {}, "not_installed", false, true},
        StatusCase{"unavailable_when_no_build_for_the_platform",
                   [](GameEntry& g) { g.latest = pointer_to("1.0", {OTHER}); }, "unavailable", false, false},
        StatusCase{"empty_platform_map_serves_every_platform", [](GameEntry& g) { g.latest = pointer_to("1.0"); },
                   "not_installed", false, true},
        StatusCase{"staged_beats_an_update",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     channel(g, true);
                     g.latest = pointer_to("1.2");
                     g.staged_version = "1.1";
                   },
                   "staged", false, true},
        StatusCase{"installed_without_latest",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     channel(g, true);
                   },
                   "up_to_date", false, true},
        StatusCase{"an_install_that_never_finished_is_not_installed",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     g.installed_version.reset();
                     channel(g, true);
                     g.latest = pointer_to("1.1");
                   },
                   "not_installed", false, true},
        StatusCase{"an_install_that_never_finished_without_a_build_is_unavailable",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     g.installed_version.reset();
                     channel(g, true);
                     g.latest = pointer_to("1.1", {OTHER});
                   },
                   "unavailable", false, false},
        StatusCase{"same_version",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     channel(g, true);
                     g.latest = pointer_to("1.0");
                   },
                   "up_to_date", false, true},
        StatusCase{"newer_version_for_the_native_platform",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     channel(g, true);
                     g.latest = pointer_to("1.1", {std::string(core::NATIVE_PLATFORM)});
                   },
                   "update_available", false, true},
        StatusCase{"newer_version_without_a_build_for_the_chosen_platform",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     channel(g, true);
                     g.platform = OTHER;
                     g.latest = pointer_to("1.1", {std::string(core::NATIVE_PLATFORM)});
                   },
                   "up_to_date", false, false},
        StatusCase{"installed_on_an_unplayable_channel",
                   [](GameEntry& g) {
                     install(g, "1.0");
                     channel(g, false);
                   },
                   "up_to_date", true, true},
        StatusCase{"installed_on_a_channel_the_catalogue_dropped", [](GameEntry& g) { install(g, "1.0"); },
                   "up_to_date", true, true},
        StatusCase{"not_installed_on_an_unplayable_channel", [](GameEntry& g) { channel(g, false); },
                   "not_installed", false, true}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// A staged update is finished before the game is offered to play.
struct PlayCase {
  const char* name;
  std::function<void(GameEntry&)> shape;
  bool can_play;
};

class CanPlayTest : public testing::TestWithParam<PlayCase> {};

TEST_P(CanPlayTest, OnlyAnInstalledBuildWithNothingLeftToApply) {
  GameEntry game;
  game.slug = "game";
  install(game, "1.0");
  game.launch = "run.sh";
  GetParam().shape(game);
  EXPECT_EQ(can_play(game), GetParam().can_play);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CanPlayTest,
    testing::Values(PlayCase{"installed", [](GameEntry&) {}, true},
                    PlayCase{"without_a_launch_file", [](GameEntry& g) { g.launch.reset(); }, false},
                    PlayCase{"staged_and_not_running", [](GameEntry& g) { g.staged_version = "1.1"; }, false},
                    PlayCase{"staged_while_running",
                             [](GameEntry& g) {
                               g.staged_version = "1.1";
                               g.watch = std::make_shared<ProcessWatch>();
                             },
                             true},
                    PlayCase{"applying_in_a_job",
                             [](GameEntry& g) {
                               g.job = JobProgress{};
                               g.job->phase = phase::APPLYING;
                             },
                             false},
                    PlayCase{"downloading_in_a_job",
                             [](GameEntry& g) {
                               g.job = JobProgress{};
                               g.job->phase = phase::DOWNLOADING;
                             },
                             true}),
    [](const testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane::backend
