// Whole publishes against the served catalogue: events and outcome, one
// commit per platform with the same body, validation, a republish that
// uploads nothing, and a build file that changes while it is published.

#include "torvane/publisher/publish.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "publisher_fixture.hpp"
#include "torvane/catalogue_server/faults.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace torvane::publisher {
namespace {

namespace server = torvane::catalogue_server;
using namespace std::chrono_literals;
using server::Fault;
using server::Route;

std::string random_text(std::size_t size, std::uint64_t seed) {
  auto bytes = testkit::pseudo_random(size, seed);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class PublishTest : public test::PublisherTest {
 protected:
  // Two copies of one chunk, a file of several chunks and an executable.
  std::filesystem::path sample_build() {
    auto dir = build_folder({{"copy-a.dat", random_text(1000, 1)},
                             {"copy-b.dat", random_text(1000, 1)},
                             {"big.bin", random_text(3 << 20, 2)},
                             {"bin/run.sh", "#!/bin/sh\n"}});
    std::filesystem::permissions(dir / "bin/run.sh", std::filesystem::perms::owner_all);
    return dir;
  }

  core::Manifest stored_manifest(const std::string& version, const std::string& platform) {
    auto bytes = testkit::read_file(served_.catalogue().manifest_path(
        "manifests/g/" + version + "/" + platform + ".json"));
    auto manifest = core::parse_manifest_document(bytes);
    EXPECT_TRUE(manifest) << bytes;
    return manifest ? *manifest : core::Manifest{};
  }
};

TEST_F(PublishTest, ABuildIsUploadedOnceAndCommittedForEachPlatformInOrder) {
  test::EventLog log;
  auto options = this->options(sample_build());
  options.platforms = {"windows-x86_64", "linux-x86_64"};
  options.launch = "bin/run.sh";
  auto published = publish(options, &log);
  ASSERT_TRUE(published) << published.error().full();

  const auto events = log.events();
  ASSERT_GE(events.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<Scanning>(events[0]));
  const Counted counted = std::get<Counted>(events[1]);
  EXPECT_EQ(counted.files, 4u);
  EXPECT_EQ(counted.bytes, 2000u + (3u << 20) + 10u);
  EXPECT_EQ(counted.unique_chunks + 1, counted.chunk_refs) << "the two copies share their chunk";
  EXPECT_EQ(counted.to_upload, counted.unique_chunks);
  EXPECT_EQ(std::get<Uploading>(events[2]), (Uploading{0, counted.to_upload, 0}));
  EXPECT_EQ(events.size(), 4 + counted.to_upload);
  EXPECT_TRUE(std::holds_alternative<Committing>(events.back()));

  EXPECT_EQ(published->version, "1.0");
  EXPECT_EQ(published->files, 4u);
  EXPECT_EQ(published->unique_chunks, counted.unique_chunks);
  EXPECT_EQ(published->uploaded_chunks, counted.to_upload);
  ASSERT_EQ(published->builds.size(), 2u);
  EXPECT_EQ(published->builds[0], (CommittedBuild{"1.0", counted.bytes, true, "windows-x86_64", false, {}}));
  EXPECT_EQ(published->builds[1], (CommittedBuild{"1.0", counted.bytes, false, "linux-x86_64", false, {}}));

  auto commits = requests("PUT", "/api/games/g/versions/1.0/builds/");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].target, "/api/games/g/versions/1.0/builds/windows-x86_64");
  EXPECT_EQ(commits[1].target, "/api/games/g/versions/1.0/builds/linux-x86_64");
  EXPECT_EQ(commits[0].body, commits[1].body);
  EXPECT_EQ(requests("PUT", "/api/games/g/chunks/").size(), counted.unique_chunks);

  // What the server keeps: executable bits, every size filled, in scan order.
  const core::Manifest manifest = stored_manifest("1.0", "linux-x86_64");
  ASSERT_EQ(manifest.files.size(), 4u);
  EXPECT_EQ(manifest.files[0].path, "big.bin");
  EXPECT_EQ(manifest.files[1].path, "bin/run.sh");
  EXPECT_TRUE(manifest.files[1].executable);
  EXPECT_FALSE(manifest.files[0].executable);
  EXPECT_EQ(manifest.launch, "bin/run.sh");
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) {
      EXPECT_GT(chunk.zsize, 0u);
      EXPECT_EQ(served_.catalogue().stored_chunk_size(chunk.hash), chunk.zsize);
    }
  }
}

TEST_F(PublishTest, ARepublishUploadsNothingAndTakesEverySizeFromTheServer) {
  const auto dir = sample_build();
  ASSERT_TRUE(publish(options(dir, "1.0")));
  server_->log().clear();
  test::EventLog log;
  auto again = publish(options(dir, "1.1"), &log);
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->uploaded_chunks, 0u);
  EXPECT_EQ(again->uploaded_bytes, 0u);
  EXPECT_TRUE(requests("PUT", "/api/games/g/chunks/").empty());
  EXPECT_EQ(stored_manifest("1.1", "linux-x86_64").files, stored_manifest("1.0", "linux-x86_64").files);
  EXPECT_EQ(std::get<Uploading>(log.events()[2]), (Uploading{0, 0, 0}));
}

TEST_F(PublishTest, AManifestThatBreaksARuleIsNotPublished) {
  auto options = this->options(build_folder({{"game.bin", "x"}}));
  options.launch = "missing.exe";
  auto published = publish(options);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().to_string(), "The build can't be published");
  EXPECT_EQ(published.error().full(),
            "The build can't be published: invalid manifest: launch target missing.exe is not in the manifest");
  EXPECT_TRUE(server_->log().all().empty());
}

TEST_F(PublishTest, AFileThatChangesAfterTheScanFailsThePublishWithItsName) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
    std::string why;
  } cases[] = {
      {"rewritten", [](const std::filesystem::path& path) { testkit::write_file(path, random_text(1 << 20, 9)); },
       "its bytes no longer match the scan"},
      {"truncated", [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 1000); },
       "it is shorter than when it was scanned"},
  };
  for (const auto& c : cases) {
    const auto dir = build_folder({{"data.bin", random_text(1 << 20, 3)}});
    // The change comes once the scan is over and before the first upload.
    const ProgressFn change = [&](const PublishEvent& event) {
      if (std::holds_alternative<Counted>(event)) c.change(dir / "data.bin");
    };
    auto published = run(publish_build_folder(client_, options(dir, "2.0"), change, cancel_, runtime_.blocking_executor()));
    ASSERT_FALSE(published) << c.name;
    EXPECT_EQ(published.error().full(), (dir / "data.bin").string() + " changed while it was being published: " + c.why);
    EXPECT_TRUE(requests("PUT", "/api/games/g/chunks/").empty()) << c.name;
    EXPECT_TRUE(requests("PUT", "/api/games/g/versions/").empty()) << c.name;
  }
}

TEST_F(PublishTest, AFailedSecondCommitLeavesTheFirstOnTheServer) {
  server_->faults().push(Route::BuildCommit, Fault::wait(std::chrono::milliseconds(0)));
  server_->faults().push(Route::BuildCommit, Fault::error(500, "disk full"));
  auto options = this->options(build_folder({{"game.bin", "x"}}));
  options.platforms = {"windows-x86_64", "linux-x86_64"};
  auto published = publish(options);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().full(), "disk full (500 Internal Server Error)");
  const auto build = served_.catalogue().build("g", "1.0");
  ASSERT_TRUE(build);
  EXPECT_TRUE(build->platforms.contains("windows-x86_64"));
  EXPECT_FALSE(build->platforms.contains("linux-x86_64"));
}

}  // namespace
}  // namespace torvane::publisher
