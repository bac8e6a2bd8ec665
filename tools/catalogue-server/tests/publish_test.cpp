// Published builds, read back as the client reads them.

#include "torvane/catalogue_server/publish.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fstream>
#include <map>

#include "test_catalogue.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/testkit/temp_folder.hpp"
#include "torvane/core/chunk.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::catalogue_server {
namespace {

constexpr core::ChunkSizes SMALL_CHUNKS{1024, 4096, 16384};

std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    test::fill_test_catalogue(served_.catalogue());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", served_.server().port());
    write(source_.path() / "run.sh", "#!/bin/sh\n");
    std::filesystem::permissions(source_.path() / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    write(source_.path() / "data/big.bin", noise(200'000, 1));
    write(source_.path() / "data/small.txt", "hello");
    write(source_.path() / "empty", "");
  }

  PublishSpec spec(std::string version) {
    PublishSpec spec;
    spec.folder = source_.path();
    spec.game = "open-road";
    spec.version = std::move(version);
    spec.launch = "run.sh";
    spec.sizes = SMALL_CHUNKS;
    spec.level = 3;
    return spec;
  }

  // The manifest of the platform's build as the client fetches it: the
  // pointer, then the bytes below the CDN base, checked against the digest.
  core::Manifest fetch_manifest(std::string_view pointer_target, const std::string& manifest_key,
                                const std::string& sha256) {
    auto pointer = client_->Get(std::string(pointer_target).c_str());
    EXPECT_TRUE(pointer && pointer->status == 200);
    auto bytes = client_->Get(("/cdn/" + manifest_key).c_str());
    EXPECT_TRUE(bytes && bytes->status == 200);
    EXPECT_EQ(sha256_hex(bytes->body), sha256);
    auto manifest = core::parse_manifest_document(bytes->body);
    EXPECT_TRUE(manifest) << manifest.error().to_string();
    EXPECT_TRUE(core::validate_manifest(*manifest));
    return *manifest;
  }

  Catalogue& catalogue() { return served_.catalogue(); }

  test::ServedCatalogue served_;
  testkit::TempFolder source_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(PublishTest, ManifestReadsBackWithEveryChunkStoredAsItsFrame) {
  auto published = publish_folder(catalogue(), spec("3.0"));
  ASSERT_TRUE(published) << published.error();
  const auto& build = published->build;
  ASSERT_EQ(build.platforms.size(), 1u);
  const auto& native = build.platforms.at(std::string(core::NATIVE_PLATFORM));
  EXPECT_EQ(native.manifest_key, "manifests/open-road/3.0/linux-x86_64.json");
  EXPECT_EQ(native.total_size, 200'000u + 5 + 10);

  auto manifest = fetch_manifest("/api/games/open-road/channels/stable", native.manifest_key, native.manifest_sha256);
  EXPECT_EQ(manifest.game, "open-road");
  EXPECT_EQ(manifest.version, "3.0");
  EXPECT_EQ(manifest.launch, "run.sh");
  ASSERT_EQ(manifest.files.size(), 4u);
  const char* paths[] = {"data/big.bin", "data/small.txt", "empty", "run.sh"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(manifest.files[i].path, paths[i]);
  EXPECT_TRUE(manifest.files[3].executable);
  EXPECT_FALSE(manifest.files[0].executable);
  EXPECT_TRUE(manifest.files[2].chunks.empty());
  EXPECT_GT(manifest.files[0].chunks.size(), 5u);

  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) {
      auto frame = client_->Get(fmt::format("/cdn/chunks/{}.zst", chunk.hash).c_str());
      ASSERT_TRUE(frame && frame->status == 200) << chunk.hash;
      EXPECT_EQ(frame->body.size(), chunk.zsize);
      std::string bytes(chunk.size, '\0');
      EXPECT_EQ(ZSTD_decompress(bytes.data(), bytes.size(), frame->body.data(), frame->body.size()), chunk.size);
      EXPECT_EQ(core::blake3_hex(bytes), chunk.hash);
    }
  }
}

TEST_F(PublishTest, SecondVersionStoresOnlyTheChangedChunks) {
  auto first = publish_folder(catalogue(), spec("3.0"));
  ASSERT_TRUE(first) << first.error();
  auto changed = noise(200'000, 1);
  changed.replace(100'000, 100, noise(100, 2));
  write(source_.path() / "data/big.bin", changed);
  auto second = publish_folder(catalogue(), spec("3.1"));
  ASSERT_TRUE(second) << second.error();

  EXPECT_GT(second->chunks_stored, 0u);
  EXPECT_LE(second->chunks_stored, 3u);
  EXPECT_LT(second->chunks_stored, first->chunks_stored);
  EXPECT_EQ(catalogue().pointer("open-road", "stable")->build.version, "3.1");
  EXPECT_EQ(first->manifest.files[1].chunks[0].zsize, second->manifest.files[1].chunks[0].zsize);
  const auto& native = second->build.platforms.at(std::string(core::NATIVE_PLATFORM));
  auto manifest = fetch_manifest("/cdn/channels/open-road/stable.json", native.manifest_key, native.manifest_sha256);
  EXPECT_EQ(manifest.version, "3.1");
  EXPECT_TRUE(manifest.files == second->manifest.files);
}

TEST_F(PublishTest, BuildWithoutPlatformsServesEveryPlatformAndPrivateChannelsStayOffTheCdn) {
  auto any = spec("3.0");
  any.platforms.clear();
  auto published = publish_folder(catalogue(), any);
  ASSERT_TRUE(published) << published.error();
  EXPECT_TRUE(published->build.platforms.empty());
  EXPECT_EQ(published->build.own.manifest_key, "manifests/open-road/3.0.json");
  fetch_manifest("/api/games/open-road/channels/stable", published->build.own.manifest_key,
                 published->build.own.manifest_sha256);

  auto beta = spec("3.0-beta");
  beta.channel = "beta";
  beta.platforms = {"linux-x86_64", "windows-x86_64"};
  write(source_.path() / "beta.txt", "only in the beta");
  auto hidden = publish_folder(catalogue(), beta);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_TRUE(hidden->build.is_private);
  EXPECT_EQ(hidden->build.platforms.size(), 2u);
  EXPECT_EQ(client_->Get(("/cdn/" + hidden->build.platforms.at("windows-x86_64").manifest_key).c_str())->status, 404);
  std::string beta_hash = hidden->manifest.files[0].chunks[0].hash;
  EXPECT_EQ(hidden->manifest.files[0].path, "beta.txt");
  EXPECT_EQ(client_->Get(fmt::format("/cdn/chunks/{}.zst", beta_hash).c_str())->status, 404);
}

// What the command stores is what the content model makes of the folder:
// its chunking, one frame of compress_bytes per distinct chunk (the first
// occurrence of a repeated one) and the manifest's JSON of those, byte for
// byte, however many chunks compress at once.
TEST_F(PublishTest, StoresTheContentModelsChunksFramesAndManifestByteForByte) {
  const std::string big = noise(200'000, 1);
  write(source_.path() / "data/copy.bin", big);  // every chunk repeats data/big.bin's
  std::string log;
  for (int line = 0; log.size() < 150'000; ++line) log += fmt::format("{} entity {} spawned\n", line, line * 7 % 113);
  write(source_.path() / "data/log.txt", log);
  auto published = publish_folder(catalogue(), spec("3.0"));
  ASSERT_TRUE(published) << published.error();

  core::Manifest expected{1, "open-road", "3.0", "run.sh", {}};
  std::map<std::string, std::string> frames;
  for (const char* path : {"data/big.bin", "data/copy.bin", "data/log.txt", "data/small.txt", "empty", "run.sh"}) {
    auto chunked = core::chunk_file(core::ChunkInput{path, source_.path() / path}, SMALL_CHUNKS);
    ASSERT_TRUE(chunked) << path;
    core::FileEntry entry = chunked->entry;
    entry.executable = std::string_view(path) == "run.sh";
    for (auto& chunk : entry.chunks) {
      if (!frames.contains(chunk.hash)) {
        const auto frame = core::compress_bytes(chunked->data.bytes().subspan(chunk.offset, chunk.size), spec("").level);
        frames[chunk.hash] = std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
      }
      chunk.zsize = static_cast<std::uint32_t>(frames[chunk.hash].size());
    }
    expected.files.push_back(std::move(entry));
  }
  EXPECT_GT(frames.size(), 20u);
  EXPECT_EQ(published->chunks_stored, frames.size());
  EXPECT_TRUE(published->manifest == expected);

  const auto& native = published->build.platforms.at(std::string(core::NATIVE_PLATFORM));
  const std::string stored = testkit::read_file(catalogue().manifest_path(native.manifest_key));
  EXPECT_EQ(stored, core::manifest_to_json(expected));
  EXPECT_EQ(native.manifest_sha256, sha256_hex(stored));
  for (const auto& [hash, frame] : frames) EXPECT_EQ(testkit::read_file(catalogue().chunk_path(hash)), frame) << hash;
  const auto chunk_folder = catalogue().chunk_path(frames.begin()->first).parent_path();
  const auto files = std::distance(std::filesystem::directory_iterator(chunk_folder), {});
  EXPECT_EQ(static_cast<std::size_t>(files), frames.size() + 3) << "the fixture's three chunks and the build's, nothing else";
}

// The studio publisher's walk: depth first by name bytes, links skipped
// with its warning, anything but files and folders refused.
TEST_F(PublishTest, WalksTheFolderAsTheStudioPublisherDoes) {
  write(source_.path() / "data-notes.txt", "notes");
  std::filesystem::create_symlink(source_.path() / "data/small.txt", source_.path() / "link.txt");
  ::testing::internal::CaptureStderr();
  auto published = publish_folder(catalogue(), spec("3.0"));
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(published) << published.error();
  std::vector<std::string> paths;
  for (const auto& file : published->manifest.files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"data/big.bin", "data/small.txt", "data-notes.txt", "empty", "run.sh"}));
  EXPECT_EQ(warnings, "warning: skipping symlink " + (source_.path() / "link.txt").string() + "\n");

  ASSERT_EQ(::mkfifo((source_.path() / "pipe").c_str(), 0644), 0);
  auto refused = publish_folder(catalogue(), spec("3.1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refusing to publish path pipe");
  EXPECT_EQ(catalogue().pointer("open-road", "stable")->build.version, "3.0");
}

}  // namespace
}  // namespace torvane::catalogue_server
