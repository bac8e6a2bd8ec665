#include "torvane/backend/play/running_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view GOLDEN = R"({
  "group": 4242,
  "members": [
    [
      4242,
      1700000000
    ],
    [
      4250,
      18446744073709551615
    ]
  ]
})";

const RunRecord RECORD{4242, {{4242, 1700000000}, {4250, UINT64_MAX}}};

TEST(RunRecord, WrittenPrettyWithKeysInOrder) {
  EXPECT_EQ(run_record_json(RECORD), GOLDEN);
  EXPECT_EQ(run_record_json({}), "{\n  \"group\": 0,\n  \"members\": []\n}");
  EXPECT_EQ(parse_run_record(GOLDEN), RECORD);
}

TEST(RunRecord, ReadInEveryFormItMayCome) {
  struct Case {
    std::string document;
    RunRecord record;
  };
  const Case cases[] = {
      {R"({"members":[[1,2]],"group":7})", {7, {{1, 2}}}},
      {R"({"members":[]})", {0, {}}},
      {R"({"group":1,"later":{"x":[1,{}]},"members":[[1,2],[3,4]]})", {1, {{1, 2}, {3, 4}}}},
      {R"([5,[[1,2]]])", {5, {{1, 2}}}},
      {" \n{\"group\":4294967295,\"members\":[ [ 0 , 0 ] ]}\n\t", {UINT32_MAX, {{0, 0}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_run_record(c.document), c.record) << c.document;
  }
}

TEST(RunRecord, AnythingElseIsNoRecord) {
  for (const std::string document : {
           "", "null", "[]", "{}", R"({"group":1})", R"({"group":1,"group":2,"members":[]})",
           R"({"members":[],"members":[]})", R"({"members":[]} x)", R"({"members":[]},)", R"({"members":[[1]]})",
           R"({"members":[[1,2,3]]})", R"({"members":[[4294967296,2]]})", R"({"members":[[1,-2]]})",
           R"({"group":-1,"members":[]})", R"({"members":[{"pid":1,"start":2}]})", R"([1])",
           R"([1,[],2])", R"({"members":[[1,2],]})"}) {
    EXPECT_EQ(parse_run_record(document), std::nullopt) << document;
  }
}

class SaveRunningRecord : public testing::Test {
 protected:
  void SetUp() override {
    dirs = *client::game_dirs(folder.path(), "g");
    fs::create_directories(dirs.state);
    launcher->with_engine([&](EngineState& engine) {
      GameEntry game = test::game_named("g", "G");
      game.location = Library{folder.path(), "0123456789abcdef"};
      engine.games.push_back(std::move(game));
    });
  }

  void set_watch(std::shared_ptr<ProcessWatch> watch) {
    launcher->with_engine([&](EngineState& engine) { engine.find_game("g")->watch = std::move(watch); });
  }

  testkit::TempFolder folder;
  test::LauncherFixture fixture;
  std::shared_ptr<LauncherState> launcher = fixture.make();
  client::GameDirs dirs;
};

TEST_F(SaveRunningRecord, FollowsTheWatch) {
  auto watch = std::make_shared<ProcessWatch>();
  watch->mode = WatchMode::Job;
  watch->group = RECORD.group;
  watch->members = RECORD.members;
  set_watch(watch);
  save_running_record(*launcher, "g");
  EXPECT_EQ(testkit::read_file(dirs.running_json()), GOLDEN);
  EXPECT_FALSE(fs::exists(dirs.state / "running.tmp"));

  set_watch(nullptr);
  save_running_record(*launcher, "g");
  EXPECT_FALSE(fs::exists(dirs.running_json()));
  save_running_record(*launcher, "g");  // nothing left to delete
  EXPECT_FALSE(fs::exists(dirs.running_json()));
}

TEST_F(SaveRunningRecord, NothingForAGameThatIsNotInstalledOrUnknown) {
  testkit::write_file(dirs.running_json(), "kept");
  launcher->with_engine([&](EngineState& engine) { engine.find_game("g")->location.reset(); });
  save_running_record(*launcher, "g");
  save_running_record(*launcher, "other");
  EXPECT_EQ(testkit::read_file(dirs.running_json()), "kept");
}

}  // namespace
}  // namespace torvane::backend
