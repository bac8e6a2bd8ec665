// A whole round trip: a folder published from the studio installs through
// the player API with the install job, a second version with two files
// changed uploads only their new chunks, and the update downloads only those.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "studio_launcher.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;

std::string random_text(std::size_t size, std::uint64_t seed) {
  auto bytes = testkit::pseudo_random(size, seed);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class RoundTrip : public test::StudioLauncher {
 protected:
  // The hashes of the chunk requests of one method: uploads or downloads.
  std::set<std::string> chunk_hashes(const std::string& method) {
    std::set<std::string> hashes;
    for (const auto& request : chunk_requests()) {
      if (request.method != method) continue;
      std::string hash = request.target.substr(request.target.rfind('/') + 1, 64);
      hashes.insert(hash);
    }
    return hashes;
  }

  static std::set<std::string> hashes_of(const core::Manifest& manifest) {
    std::set<std::string> hashes;
    for (const auto& file : manifest.files) {
      for (const auto& chunk : file.chunks) hashes.insert(chunk.hash);
    }
    return hashes;
  }

  core::Manifest installed() {
    auto manifest = client::load_manifest_json(dirs());
    EXPECT_TRUE(manifest && *manifest);
    return manifest && *manifest ? **manifest : core::Manifest{};
  }
};

TEST_F(RoundTrip, PublishInstallChangeTwoFilesRepublishAndUpdate) {
  std::map<std::string, std::string> files{
      {"game.bin", random_text(3 << 20, 1)},
      {"data/level.dat", random_text(2 << 20, 2)},
      {"run.sh", "#!/bin/sh\necho run\n"},
      {"readme.txt", "version one"},
  };
  auto dir = build_folder(files);
  fs::permissions(dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  auto v1 = request(dir, "1.0", "stable");
  v1.launch = "run.sh";
  ASSERT_EQ(publish(v1).phase, publish_phase::DONE) << message();
  const std::set<std::string> first_uploads = chunk_hashes("PUT");

  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
  const core::Manifest one = installed();
  EXPECT_EQ(one.version, "1.0");
  EXPECT_EQ(first_uploads, hashes_of(one));
  for (const auto& [path, bytes] : files) EXPECT_EQ(testkit::read_file(dirs().install / path), bytes) << path;
  struct stat info {};
  ASSERT_EQ(::stat((dirs().install / "run.sh").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "the executable bit survives publish and install";
  ASSERT_EQ(::stat((dirs().install / "readme.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IXUSR, 0u);

  // Version 2: a stretch in the middle of game.bin and the whole readme change.
  files["game.bin"].replace(3 << 19, 64 << 10, random_text(64 << 10, 3));
  files["readme.txt"] = "version two, longer";
  for (const auto& path : {"game.bin", "readme.txt"}) testkit::write_file(dir / path, files[path]);
  server_->log().clear();
  ASSERT_EQ(publish(request(dir, "2.0", "stable")).phase, publish_phase::DONE) << message();
  const std::set<std::string> uploaded = chunk_hashes("PUT");

  ASSERT_EQ(run_job(JobKind::Update).error, std::nullopt);
  const core::Manifest two = installed();
  EXPECT_EQ(two.version, "2.0");
  for (const auto& [path, bytes] : files) EXPECT_EQ(testkit::read_file(dirs().install / path), bytes) << path;

  std::set<std::string> changed;
  for (const auto& hash : hashes_of(two)) {
    if (!hashes_of(one).contains(hash)) changed.insert(hash);
  }
  EXPECT_FALSE(changed.empty());
  EXPECT_LE(changed.size(), 4u) << "a local change costs a chunk or two";
  EXPECT_EQ(uploaded, changed);
  EXPECT_EQ(chunk_hashes("GET"), changed);
}

}  // namespace
}  // namespace torvane::backend
