// The CDN folder a static web server serves: always exactly what the CDN
// routes answer, at the same paths, whoever changes the catalogue.

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <fmt/core.h>

#include "test_catalogue.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::catalogue_server {
namespace {

namespace fs = std::filesystem;
using test::BETA_CHUNK;
using test::PUBLIC_CHUNK;
using testkit::read_file;

// The files below the CDN folder `root`, by their paths below it; each is
// checked to be what the server's CDN route gives for its path.
std::set<std::string> files_served_alike(httplib::Client& client, const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(root).generic_string();
    names.insert(name);
    auto answer = client.Get(("/cdn/" + name).c_str());
    EXPECT_TRUE(answer && answer->status == 200 && answer->body == read_file(entry)) << name;
  }
  return names;
}

class CdnFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    test::fill_test_catalogue(served_.catalogue());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", served_.server().port());
    client_->set_url_encode(false);
  }

  fs::path data() const { return served_.catalogue().data_folder(); }
  fs::path cdn() const { return data() / "cdn"; }
  void expect_folder_serves(const std::set<std::string>& names) { EXPECT_EQ(files_served_alike(*client_, cdn()), names); }

  test::ServedCatalogue served_;
  std::unique_ptr<httplib::Client> client_;
};

const std::string STABLE_FILE = "channels/open-road/stable.json";
const std::string OPEN_ROAD_1 = "manifests/open-road/1.0.json";
const std::string BETA_MANIFEST = "manifests/open-road/2.0-beta.json";
const std::string PUBLIC_CHUNK_FILE = fmt::format("chunks/{}.zst", PUBLIC_CHUNK);

TEST_F(CdnFolderTest, HoldsThePublicContentOnlyAsTheRoutesServeIt) {
  EXPECT_FALSE(fs::exists(cdn())) << "made only when asked for";
  auto written = served_.catalogue().write_cdn_folder();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, cdn());
  // Not the beta channel (restricted), its build, nor the private game's.
  expect_folder_serves({STABLE_FILE, OPEN_ROAD_1, PUBLIC_CHUNK_FILE});
  // The content store's own files, under a second name.
  EXPECT_TRUE(fs::equivalent(cdn() / PUBLIC_CHUNK_FILE, data() / PUBLIC_CHUNK_FILE));
  EXPECT_TRUE(fs::equivalent(cdn() / OPEN_ROAD_1, data() / OPEN_ROAD_1));
  EXPECT_EQ(client_->Get(("/cdn/" + STABLE_FILE).c_str())->body, read_file(cdn() / STABLE_FILE));
}

TEST_F(CdnFolderTest, FollowsEveryChangeOfTheCatalogue) {
  ASSERT_TRUE(served_.catalogue().write_cdn_folder());
  auto& catalogue = served_.catalogue();

  // A new public version, and a branch move to it.
  const std::string next_chunk(64, 'e');
  test::add_build(catalogue, Build{"open-road", "1.1", "2026-02-01T00:00:00Z", false, {"manifests/open-road/1.1.json", "", 11}, {}},
                  next_chunk, "stable");
  const std::string next_chunk_file = fmt::format("chunks/{}.zst", next_chunk);
  expect_folder_serves({STABLE_FILE, OPEN_ROAD_1, PUBLIC_CHUNK_FILE, "manifests/open-road/1.1.json", next_chunk_file});
  EXPECT_NE(read_file(cdn() / STABLE_FILE).find(R"("version":"1.1")"), std::string::npos);

  // The beta build made public by exposing it: its manifest and chunk come;
  // its channel stays restricted.
  while (catalogue.expose_round("open-road", "2.0-beta", 1).value_or(0) > 0) {
  }
  expect_folder_serves({STABLE_FILE, OPEN_ROAD_1, PUBLIC_CHUNK_FILE, "manifests/open-road/1.1.json", next_chunk_file,
                        BETA_MANIFEST, fmt::format("chunks/{}.zst", BETA_CHUNK)});

  // A version published again under the same key brings its new bytes; the
  // stable channel restricted takes its file away.
  ASSERT_TRUE(catalogue.store_manifest("manifests/open-road/1.1.json", "manifest of open-road, again"));
  ASSERT_TRUE(catalogue.add_channel("open-road", Channel{"stable", "friends", true, false, "1.1"}));
  expect_folder_serves({OPEN_ROAD_1, PUBLIC_CHUNK_FILE, "manifests/open-road/1.1.json", next_chunk_file,
                        BETA_MANIFEST, fmt::format("chunks/{}.zst", BETA_CHUNK)});
  EXPECT_EQ(read_file(cdn() / "manifests/open-road/1.1.json"), "manifest of open-road, again");
  EXPECT_FALSE(fs::exists(cdn() / "channels")) << "an emptied folder goes too";
}

TEST(CdnFolder, AChangeByAnotherProcessKeepsItCurrentAndStrayFilesGo) {
  test::ServedCatalogue served;
  ASSERT_TRUE(served.start());
  served.add_game("g");
  const Published first_build = served.publish("g", "1.0", {{"a.txt", "first"}});
  auto cdn = served.catalogue().write_cdn_folder();
  ASSERT_TRUE(cdn) << cdn.error();
  const fs::path data = served.catalogue().data_folder();
  std::ofstream(*cdn / "grant.key") << "not ours";
  std::ofstream(*cdn / "chunks" / "half.zst.part") << "half";
  fs::create_symlink(data / "grant.key", *cdn / "channels" / "g" / "beta.json");

  // As the publish command does: the same data folder opened on its own.
  auto publisher = Catalogue::open(data);
  ASSERT_TRUE(publisher) << publisher.error();
  PublishSpec spec;
  spec.folder = served.folder() / "second-build";
  spec.game = "g";
  spec.version = "2.0";
  auto published = publish_files(**publisher, spec, {{"a.txt", "second"}, {"b.txt", "new"}});
  ASSERT_TRUE(published) << published.error();

  httplib::Client client("127.0.0.1", served.server().port());
  std::set<std::string> expected{"channels/g/stable.json", "manifests/g/1.0/linux-x86_64.json",
                                 "manifests/g/2.0/linux-x86_64.json"};
  const core::Manifest* manifests[] = {&first_build.manifest, &published->manifest};
  for (const auto* manifest : manifests) {
    for (const auto& file : manifest->files) {
      for (const auto& chunk : file.chunks) expected.insert(chunk_file_name(chunk.hash));
    }
  }
  EXPECT_EQ(files_served_alike(client, *cdn), expected);
  EXPECT_FALSE(fs::exists(fs::symlink_status(*cdn / "channels" / "g" / "beta.json")));
  EXPECT_NE(read_file(*cdn / "channels" / "g" / "stable.json").find(R"("version":"2.0")"), std::string::npos);
}

}  // namespace
}  // namespace torvane::catalogue_server
