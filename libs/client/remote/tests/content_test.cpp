#include "torvane/client/remote/content.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>

#include "remote_fixture.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/client/remote/digest.hpp"
#include "torvane/client/remote/url.hpp"
#include "torvane/core/manifest_json.hpp"

namespace torvane::client {
namespace {

using server::Fault;
using server::Route;
using std::chrono::milliseconds;

class ContentTest : public test::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    add_game("open-road", {{"stable", false}});
    published_ = publish("open-road", "1.0+b", {{"a.txt", std::string(3000, 'x')}, {"bin/run", "#!/bin/sh\n"}});
    auto pointer = run(fetch_channel_pointer(*client_, "open-road", "stable"));
    ASSERT_TRUE(pointer) << pointer.error().to_string();
    pointer_ = *pointer;
    chunk_ = published_.manifest.files.at(0).chunks.at(0).hash;
    server_->log().clear();
  }

  // A pointer to `body`, served in place of the manifest's real bytes.
  ChannelPointer serve_manifest(const std::string& body) {
    server_->faults().push(Route::Manifest, Fault::answer(200, body, "application/json"));
    ChannelPointer pointer = pointer_;
    pointer.platforms.begin()->second.manifest_sha256 = sha256_hex(body);
    return pointer;
  }

  server::Published published_;
  ChannelPointer pointer_;
  std::string chunk_;
};

TEST_F(ContentTest, ManifestOfThePlatformFromTheCdn) {
  auto manifest = run(fetch_manifest(*client_, pointer_, core::NATIVE_PLATFORM));
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(core::manifest_to_json(*manifest), core::manifest_to_json(published_.manifest));
  auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  // The key's segments are percent-encoded ("+" is %2B), its "/" kept.
  EXPECT_EQ(logged[0].target, fmt::format("/cdn/manifests/open-road/1.0%2Bb/{}.json", core::NATIVE_PLATFORM));
  EXPECT_EQ(logged[0].header("x-torvane-grant"), nullptr);
  EXPECT_EQ(logged[0].header("Authorization"), nullptr);
  EXPECT_EQ(logged[0].header("Origin"), nullptr);
}

TEST_F(ContentTest, JsonAnswersTravelCodedAndChunksDoNot) {
  ASSERT_TRUE(run(list_games(*client_, std::nullopt)));
  ASSERT_TRUE(run(fetch_channel_pointer(*client_, "open-road", "stable")));
  // The digest holds for the decoded bytes.
  ASSERT_TRUE(run(fetch_manifest(*client_, pointer_, core::NATIVE_PLATFORM)));
  ASSERT_TRUE(run(fetch_chunk(*client_, chunk_, std::nullopt)));
  auto logged = requests();
  ASSERT_EQ(logged.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(logged[i].header("Accept-Encoding"), nullptr) << logged[i].target;
    EXPECT_EQ(*logged[i].header("Accept-Encoding"), "gzip, zstd") << logged[i].target;
  }
  EXPECT_EQ(logged[3].header("Accept-Encoding"), nullptr) << "a chunk is a zstd frame already";

  // The server codes a manifest as asked: zstd when the client takes it, else gzip.
  const auto& build = pointer_.platforms.begin()->second;
  const auto address = client_->cdn_base() + "/" + percent_encode_path(build.manifest_key);
  struct Case {
    const char* asked;
    std::optional<std::string_view> coding;
  };
  for (const Case& c : {Case{"gzip, zstd", "zstd"}, Case{"gzip", "gzip"}, Case{"zstd;q=0, gzip", "gzip"}}) {
    auto answer = run(client_->http().send(http::Request::get(address).accept_encoding(c.asked)));
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(answer->header("Content-Encoding"), c.coding) << c.asked;
    EXPECT_EQ(sha256_hex(answer->body()), build.manifest_sha256) << c.asked;
  }
}

TEST_F(ContentTest, ManifestRefusalsInTheirOrder) {
  auto refusal = [&](ChannelPointer pointer, std::string_view platform = core::NATIVE_PLATFORM) {
    auto manifest = run(fetch_manifest(*client_, pointer, platform));
    return manifest ? std::string("ok") : manifest.error().to_string();
  };
  EXPECT_EQ(refusal(pointer_, "linux-aarch64"), "1.0+b has no build for Linux (ARM64)");

  ChannelPointer unsafe = pointer_;
  for (std::string key : {"../manifests/x.json", "manifests/x.json?raw", "manifests/x.json#f", "/etc/passwd"}) {
    unsafe.platforms.begin()->second.manifest_key = key;
    EXPECT_EQ(refusal(unsafe), "integrity check failed: unsafe manifest key " + key);
  }
  EXPECT_TRUE(requests().empty()) << "refused before any request";

  ChannelPointer upper = pointer_;
  auto& expected = upper.platforms.begin()->second.manifest_sha256;
  const std::string lower = expected;
  for (auto& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(refusal(upper), "integrity check failed: manifest digest " + lower + " != " + expected);

  EXPECT_EQ(refusal(serve_manifest("not json")).substr(0, 7), "json: e");
  auto other_version = published_.manifest;
  other_version.version = "2.0";
  EXPECT_EQ(refusal(serve_manifest(core::manifest_to_json(other_version))),
            "integrity check failed: manifest doesn't match its pointer");
  auto invalid = published_.manifest;
  invalid.game = "Other Game";  // fails validation, and names another game
  EXPECT_EQ(refusal(serve_manifest(core::manifest_to_json(invalid))).substr(0, 18), "invalid manifest: ");
  EXPECT_EQ(refusal(serve_manifest(core::manifest_to_json(published_.manifest) + "\n")), "ok");

  server_->faults().push(Route::Manifest, Fault::error(404, "gone"));
  EXPECT_EQ(refusal(pointer_), "not found: manifest");
}

TEST_F(ContentTest, ManifestAddressByPrivacyAndPlatforms) {
  // A public pointer without platforms: its own key below the CDN base, for any platform.
  ChannelPointer own = pointer_;
  own.manifest_key = own.platforms.begin()->second.manifest_key;
  own.manifest_sha256 = own.platforms.begin()->second.manifest_sha256;
  own.platforms.clear();
  ASSERT_TRUE(run(fetch_manifest(*client_, own, "plan9-mips")));

  // Private pointers name the build, not the key; these answer 401 without a grant.
  ChannelPointer hidden = pointer_;
  hidden.is_private = true;
  EXPECT_FALSE(run(fetch_manifest(*client_, hidden, core::NATIVE_PLATFORM)));
  own.is_private = true;
  EXPECT_FALSE(run(fetch_manifest(*client_, own, "windows-x86_64")));

  auto logged = requests();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].target, "/cdn/" + percent_encode_path(own.manifest_key));
  EXPECT_EQ(logged[1].target, fmt::format("/api/private/manifests/open-road/1.0%2Bb/{}.json", core::NATIVE_PLATFORM));
  EXPECT_EQ(logged[2].target, "/api/private/manifests/open-road/1.0%2Bb.json");
}

TEST_F(ContentTest, ChunkBytesAsStored) {
  auto chunk = run(fetch_chunk(*client_, chunk_, std::nullopt));
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  EXPECT_EQ(chunk->size(), published_.manifest.files.at(0).chunks.at(0).zsize);
  EXPECT_EQ(requests().at(0).target, "/cdn/chunks/" + chunk_ + ".zst");

  auto scoped = run(fetch_chunk(*client_, chunk_, PrivateBuildScope{"open-road", "1.0+b"}));
  EXPECT_FALSE(scoped);  // no grant: the private route refuses
  EXPECT_EQ(requests().at(1).target, "/api/private/chunks/" + chunk_ + ".zst?game=open-road&version=1.0%2Bb");
}

TEST_F(ContentTest, ChunkRetriesTransientFailuresWithGrowingWaits) {
  server_->faults().push(Route::Chunk, Fault::error(503, "busy"), 4);
  auto chunk = run(fetch_chunk(*client_, chunk_, std::nullopt));
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  const std::vector<runtime::Clock::duration> waits{milliseconds(400), milliseconds(800), milliseconds(1600),
                                                    milliseconds(3200)};
  EXPECT_EQ(clock_->requested(), waits);
  EXPECT_EQ(requests().size(), 5u);

  server_->faults().push(Route::Chunk, Fault::error(503, "busy"), 5);
  auto failed = run(fetch_chunk(*client_, chunk_, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "server error: chunk download failed (503 Service Unavailable)");
  EXPECT_EQ(requests().size(), 10u);

  server_->faults().push(Route::Chunk, Fault::error(429, "slow"));
  server_->faults().push(Route::Chunk, Fault::cut_body(3));
  EXPECT_TRUE(run(fetch_chunk(*client_, chunk_, std::nullopt)));
  EXPECT_EQ(requests().size(), 13u);
}

TEST_F(ContentTest, ChunkFailuresThatEndAtOnce) {
  struct Case {
    Fault fault;
    std::string text;
  };
  const Case cases[] = {
      {Fault::error(404, "gone"), "not found: chunk"},
      {Fault::error(400, "bad"), "server error: bad (400 Bad Request)"},
      {Fault::error(403, "no"), "no"},
      // Asked again, the same answer would come.
      {Fault::answer(200, std::string(chunk_body_limit() + 1, 'z'), "application/octet-stream"),
       "network: body too large"},
  };
  for (const auto& c : cases) {
    server_->faults().push(Route::Chunk, c.fault);
    auto chunk = run(fetch_chunk(*client_, chunk_, std::nullopt));
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error().to_string(), c.text);
  }
  EXPECT_EQ(requests().size(), std::size(cases));
  EXPECT_TRUE(clock_->requested().empty());
}

class ThrottledContentTest : public ContentTest {
 protected:
  void SetUp() override {
    ::setenv("TORVANE_THROTTLE_BPS", "+1000", 1);
    ContentTest::SetUp();
    ::unsetenv("TORVANE_THROTTLE_BPS");
  }
};

TEST_F(ThrottledContentTest, ChunksArrivingTogetherQueueOnOneLine) {
  ASSERT_NE(client_->throttle(), nullptr);
  EXPECT_EQ(client_->throttle()->bytes_per_second(), 1000u);
  const auto size = published_.manifest.files.at(0).chunks.at(0).zsize;
  // Both downloads are held until both are asleep, so they book at one instant.
  // Spawned and left to run: the download holds its own hash and scope.
  auto first = asio::co_spawn(runtime_.io_executor(), fetch_chunk(*client_, chunk_, std::nullopt), asio::use_future);
  auto second = asio::co_spawn(runtime_.io_executor(), fetch_chunk(*client_, chunk_, std::nullopt), asio::use_future);
  for (int i = 0; clock_->sleepers() < 2 && i < 60000; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(clock_->sleepers(), 2u);
  const auto booked = clock_->requested();
  ASSERT_EQ(booked.size(), 2u);
  const auto one = std::chrono::duration_cast<runtime::Clock::duration>(std::chrono::milliseconds(size));
  EXPECT_EQ(std::min(booked[0], booked[1]), one);
  EXPECT_EQ(std::max(booked[0], booked[1]), 2 * one);
  clock_->advance(2 * one);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

class RealTimeThrottleTest : public test::RemoteTest {
 protected:
  void SetUp() override {
    ::setenv("TORVANE_THROTTLE_BPS", "4000", 1);
    real_clock_ = true;
    RemoteTest::SetUp();
    ::unsetenv("TORVANE_THROTTLE_BPS");
  }
};

TEST_F(RealTimeThrottleTest, HoldsDownloadsToTheRate) {
  add_game("noise", {{"stable", false}});
  std::string bytes(4000, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  auto published = publish("noise", "1", {{"noise.bin", bytes}});
  std::uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& chunk : published.manifest.files.at(0).chunks) {
    auto fetched = run(fetch_chunk(*client_, chunk.hash, std::nullopt));
    ASSERT_TRUE(fetched) << fetched.error().to_string();
    total += fetched->size();
  }
  // Each chunk waits for its own booking on an idle line: total / rate at least.
  ASSERT_GE(total, 4000u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(total * 1000 / 4000) - milliseconds(5));
}

}  // namespace
}  // namespace torvane::client

namespace torvane::client {
namespace {

// Bytes that zstd cannot shrink, so a chunk's frame is about their size.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// A client whose stall limit is 1 s and whose whole-request limit is shorter
// than a paced answer takes to arrive.
class SlowLinkTest : public test::RemoteTest {
 protected:
  void SetUp() override {
    options_.stall_limit = std::chrono::seconds(1);
    options_.timeout = std::chrono::milliseconds(1500);
    RemoteTest::SetUp();
    add_game("slow-road", {{"stable", false}});
    published_ = publish("slow-road", "1", {{"noise.bin", noise(600, 7)}});
    auto pointer = run(fetch_channel_pointer(*client_, "slow-road", "stable"));
    ASSERT_TRUE(pointer) << pointer.error().to_string();
    pointer_ = *pointer;
    chunk_ = published_.manifest.files.at(0).chunks.at(0);
  }

  static std::string failure(const ClientError& error) {
    const auto* network = error.as<ClientError::Network>();
    if (network == nullptr) return "not a network error: " + error.to_string();
    return fmt::format("{} {}", network->error.is_timeout() ? "timeout" : "other", network->error.full());
  }

  server::Published published_;
  ChannelPointer pointer_;
  core::ChunkRef chunk_;
};

TEST_F(SlowLinkTest, ContentArrivesHoweverSlowWhileBytesKeepComing) {
  // About 3 s: past the whole-request limit, never silent for 1 s.
  server_->faults().push(Route::Chunk, Fault::paced(std::max<std::size_t>(chunk_.zsize / 3, 10)));
  auto chunk = run(fetch_chunk(*client_, chunk_.hash, std::nullopt));
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  EXPECT_EQ(chunk->size(), chunk_.zsize);
  EXPECT_TRUE(clock_->requested().empty()) << "in one attempt";

  // About 2 s too.
  const auto manifest_size = core::manifest_to_json(published_.manifest).size();
  server_->faults().push(Route::Manifest, Fault::paced(std::max<std::size_t>(manifest_size / 2, 10)));
  auto manifest = run(fetch_manifest(*client_, pointer_, core::NATIVE_PLATFORM));
  ASSERT_TRUE(manifest) << manifest.error().to_string();

  // An API answer keeps its whole-request limit.
  server_->faults().push(Route::Pointer, Fault::paced(100));
  auto pointer = run(fetch_channel_pointer(*client_, "slow-road", "stable"));
  ASSERT_FALSE(pointer);
  EXPECT_TRUE(failure(pointer.error()).starts_with("timeout")) << failure(pointer.error());
}

TEST_F(SlowLinkTest, SilenceEndsEveryKindOfRequestAtTheStallLimit) {
  server_->faults().push(Route::Manifest, Fault::hang());
  auto manifest = run(fetch_manifest(*client_, pointer_, core::NATIVE_PLATFORM));
  ASSERT_FALSE(manifest);
  EXPECT_TRUE(failure(manifest.error()).ends_with("no data arrived for 1 second")) << failure(manifest.error());

  server_->faults().push(Route::Pointer, Fault::hang());
  auto pointer = run(fetch_channel_pointer(*client_, "slow-road", "stable"));
  ASSERT_FALSE(pointer);
  EXPECT_TRUE(failure(pointer.error()).starts_with("timeout")) << failure(pointer.error());

  // A silent attempt is cut and tried again after the usual wait.
  server_->faults().push(Route::Chunk, Fault::hang());
  auto chunk = run(fetch_chunk(*client_, chunk_.hash, std::nullopt));
  ASSERT_TRUE(chunk) << chunk.error().to_string();
  EXPECT_EQ(clock_->requested(), std::vector<runtime::Clock::duration>{milliseconds(400)});
}

}  // namespace
}  // namespace torvane::client

namespace torvane::client {
namespace {

using ContentOverHttpTest = test::RemoteTest;

TEST_F(ContentOverHttpTest, GrantNeverTravelsOverHttpWhileTheApiUsesHttps) {
  add_game("open-road", {{"stable", false}});
  auto published = publish("open-road", "1", {{"a.txt", std::string(3000, 'x')}});
  const auto chunk = published.manifest.files.at(0).chunks.at(0).hash;
  const auto grant = server_->grant_for("player@example.com", 4'102'444'800);
  // The API is reached over https (nothing needs to answer there), the CDN over plain http.
  auto client = make_client("https://127.0.0.1:9");
  client->set_cdn(served_.base_url() + "/cdn");
  ASSERT_TRUE(run(fetch_chunk(*client, chunk, std::nullopt))) << "public content without a grant comes as before";

  client->set_grant(grant);
  ASSERT_NE(client->current_grant(), nullptr);
  server_->log().clear();
  auto refused = run(fetch_chunk(*client, chunk, std::nullopt));
  ASSERT_FALSE(refused);
  const auto* network = refused.error().as<ClientError::Network>();
  ASSERT_NE(network, nullptr) << refused.error().to_string();
  EXPECT_TRUE(network->error.is_connect()) << "the launcher's sentence: it can't reach the server";
  EXPECT_NE(network->error.full().find("only over https"), std::string::npos) << network->error.full();
  EXPECT_TRUE(clock_->requested().empty()) << "not tried again";
  auto pointer = run(fetch_cached_channel_pointer(*client, "open-road", "stable"));
  ASSERT_FALSE(pointer);
  EXPECT_NE(pointer.error().as<ClientError::Network>(), nullptr) << pointer.error().to_string();
  EXPECT_TRUE(requests().empty()) << "nothing was sent";

  // An API over plain http: the grant goes to its plain CDN as before.
  client_->set_grant(grant);
  ASSERT_TRUE(run(fetch_chunk(*client_, chunk, std::nullopt)));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_NE(requests()[0].header("x-torvane-grant"), nullptr);
}

}  // namespace
}  // namespace torvane::client
