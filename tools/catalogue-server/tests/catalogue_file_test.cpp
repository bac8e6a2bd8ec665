// The catalogue file: a data folder an earlier server wrote keeps loading,
// and what is written again is the same bytes.

#include <gtest/gtest.h>

#include <filesystem>

#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::catalogue_server {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempFolder;
using testkit::write_file;

// 2026-12-18T00:00:00Z: the day after the folder was written, so its invite
// links are still open.
std::int64_t the_day_after() { return 1'797'552'000; }

TEST(CatalogueFile, AFolderAnEarlierServerWroteLoadsAndIsWrittenAgainByteForByte) {
  TempFolder folder;
  const fs::path data = folder / "data";
  fs::copy(TORVANE_CATALOGUE_FOLDER, data, fs::copy_options::recursive);
  const std::string written = read_file(data / "catalogue.json");
  auto opened = Catalogue::open(data);
  ASSERT_TRUE(opened) << opened.error();
  Catalogue& catalogue = **opened;
  catalogue.set_clock(the_day_after);

  // A piece of each kind of record.
  EXPECT_EQ(catalogue.game("odd-name")->name, "Caf\u00e9 \"\u00dcn\u00ef\" \\ game\ttab \U0001F3AE");
  EXPECT_TRUE(catalogue.game("ember-trail")->channels.at("stable").is_protected);
  EXPECT_EQ(catalogue.pointer("ember-trail", "stable")->build.platforms.at("linux-x86_64").total_size, 11'534'420u);
  EXPECT_TRUE(catalogue.build("odd-name", "0.1")->platforms.empty());
  EXPECT_TRUE(catalogue.user("player@example.com")->channels.contains("hidden-grove/stable"));
  const Actor owner{"player@example.com"};
  auto studio = catalogue.studio_view(owner, "lantern-works");
  ASSERT_TRUE(studio);
  EXPECT_EQ(studio->members.size(), 4u);
  EXPECT_EQ(studio->members[1].role, "admin");
  auto tokens = catalogue.tokens(owner, "lantern-works");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 1u);
  EXPECT_EQ((*tokens)[0].permissions, std::vector<StudioPermission>{StudioPermission::GamePublish});
  EXPECT_EQ((*tokens)[0].games, std::vector<std::string>{"ember-trail"});
  auto invites = catalogue.invites(owner, "lantern-works");
  ASSERT_TRUE(invites);
  ASSERT_EQ(invites->size(), 1u);
  EXPECT_EQ((*invites)[0].max_uses, 5u);
  EXPECT_FALSE(catalogue.activity(owner, "lantern-works", 100)->empty());

  // A change that changes nothing writes the whole file again.
  ASSERT_TRUE(catalogue.add_user("player@example.com", "Demo Player"));
  EXPECT_EQ(read_file(data / "catalogue.json"), written);
}

TEST(CatalogueFile, SkipsKeysItDoesNotKnowAndDefaultsThoseItLacks) {
  TempFolder folder;
  write_file(folder / "catalogue.json",
             R"({"games":[{"slug":"g","name":"G","later":{"x":[1,null]}}],"users":[{"email":"a@b"}],"later":1})");
  auto opened = Catalogue::open(folder.path());
  ASSERT_TRUE(opened) << opened.error();
  auto game = (*opened)->game("g");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->visibility, "public");
  EXPECT_TRUE(game->channels.empty());
  EXPECT_TRUE(game->studio.empty());
  EXPECT_FALSE((*opened)->user("a@b")->platform_admin);

  write_file(folder / "catalogue.json", R"({"studios":[{"slug":"s","members":[{"email":"a@b","role":"boss"}]}]})");
  auto refused = Catalogue::open(folder.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().substr(0, 41), "catalogue.json: unknown studio role boss ");
}

}  // namespace
}  // namespace torvane::catalogue_server
