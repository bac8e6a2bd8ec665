// The middle of the pipeline on its own: the distinct-chunk map, the
// missing-chunk queries in batches, and the upload stream with its limit,
// its retries and its failures.

#include "torvane/publisher/stages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "publisher_fixture.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/catalogue_server/faults.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/publisher/requests.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace torvane::publisher {
namespace {

namespace server = torvane::catalogue_server;
using namespace std::chrono_literals;
using server::Fault;
using server::Route;

core::FileEntry file_of(std::string path, const std::vector<std::string>& hashes) {
  core::FileEntry file{std::move(path), 0, std::string(64, '0'), false, {}};
  for (const std::string& hash : hashes) {
    file.chunks.push_back({hash, file.size, 10, 0});
    file.size += 10;
  }
  return file;
}

TEST(DistinctChunks, TheFirstOccurrenceWinsAcrossFiles) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  core::Manifest manifest{1, "g", "1", {}, {file_of("one", {a, b, a}), file_of("two", {c, b})}};
  const DistinctChunks distinct = distinct_chunks(manifest);
  ASSERT_EQ(distinct.chunks.size(), 3u);
  EXPECT_EQ(distinct.hashes.size(), 3u);
  EXPECT_EQ(distinct.chunks.at(a).file_index, 0u);
  EXPECT_EQ(distinct.chunks.at(a).offset, 0u);
  EXPECT_EQ(distinct.chunks.at(b).offset, 10u);
  EXPECT_EQ(distinct.chunks.at(c).file_index, 1u);

  CompressedSizes sizes{{a, 7}, {b, 8}};
  auto filled = fill_compressed_sizes(manifest, sizes);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().full(), "chunk size missing after upload");
  sizes.emplace(c, 9);
  ASSERT_TRUE(fill_compressed_sizes(manifest, sizes));
  EXPECT_EQ(manifest.files[0].chunks[2].zsize, 7u);
  EXPECT_EQ(manifest.files[1].chunks[1].zsize, 8u);
}

struct HashesBody {
  std::vector<std::string> hashes;
};
constexpr auto json_record(json::Tag<HashesBody>) {
  return json::record<HashesBody>("HashesBody", json::required("hashes", &HashesBody::hashes));
}

class StagesTest : public test::PublisherTest {
 protected:
  // A file of chunks of random bytes of these sizes, as the upload stream sees it.
  void make_chunks(const std::vector<std::size_t>& sizes) {
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    const auto bytes = testkit::pseudo_random(total, 77);
    const auto path = served_.folder() / "chunks.bin";
    testkit::write_file(path, as_text(bytes));
    files_ = {BuildFile{path}};
    std::size_t offset = 0;
    for (std::size_t size : sizes) {
      const std::string hash = core::blake3_hex(std::span(bytes).subspan(offset, size));
      chunks_.emplace(hash, UniqueChunk{0, offset, static_cast<std::uint32_t>(size)});
      hashes_.push_back(hash);
      offset += size;
    }
  }
  void make_chunks(std::size_t count, std::size_t size) { make_chunks(std::vector<std::size_t>(count, size)); }

  Result<UploadResult, PublisherError> upload(const std::vector<std::string>& list, std::size_t concurrency = 16) {
    const ProgressFn progress = events_.sink();
    const UploadWork work{client_, "g", chunks_, files_, concurrency, 3, runtime_.blocking_executor(), cancel_, progress};
    return run(upload_missing(work, list));
  }

  UniqueChunks chunks_;
  std::vector<BuildFile> files_;
  std::vector<std::string> hashes_;
  test::EventLog events_;
};

TEST_F(StagesTest, TwelveThousandAndOneHashesAreAskedAboutInThreeQueries) {
  std::vector<std::string> hashes;
  for (int i = 0; i < 12001; ++i) hashes.push_back(fmt::format("{:064x}", i));
  auto answer = run(query_all_missing(client_, "g", hashes));
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->to_upload, hashes);
  auto queries = requests("POST", "/api/games/g/chunks/missing");
  ASSERT_EQ(queries.size(), 3u);
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    auto body = json::parse<HashesBody>(queries[i].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->hashes.size(), i < 2 ? 5000u : 2001u);
    EXPECT_EQ(body->hashes.front(), hashes[at]);
    at += body->hashes.size();
  }
  EXPECT_TRUE(run(query_all_missing(client_, "g", {}))->to_upload.empty());
  EXPECT_EQ(requests("POST", "/api/games/g/chunks/missing").size(), 3u);
}

TEST_F(StagesTest, AMissingHashThatWasNeverAskedAboutFailsTheQuery) {
  const std::string asked(64, 'a');
  const std::string stranger(64, 'f');
  server_->faults().push(Route::MissingChunks,
                         Fault::answer(200, fmt::format(R"({{"missing":["{}"],"present":{{}}}})", stranger), "application/json"));
  auto answer = run(query_all_missing(client_, "g", {asked}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full(), "the server listed chunk " + stranger + " as missing, which was not asked about");
}

TEST_F(StagesTest, NoMoreThanSixteenUploadsAreEverInFlight) {
  make_chunks(40, 4096);
  server_->faults().push(Route::ChunkUpload, Fault::wait(std::chrono::milliseconds(150)), 40);
  auto uploaded = upload(hashes_);
  ASSERT_TRUE(uploaded) << uploaded.error().full();
  EXPECT_EQ(uploaded->uploaded.size(), 40u);
  EXPECT_LE(server_->upload_peak(), 16);
  EXPECT_GE(server_->upload_peak(), 8) << "the uploads overlap";
  // Each chunk once, stored as sent; the last event counts them all.
  EXPECT_EQ(requests("PUT", "/api/games/g/chunks/").size(), 40u);
  for (const UploadedChunk& chunk : uploaded->uploaded) {
    EXPECT_EQ(served_.catalogue().stored_chunk_size(chunk.hash), chunk.zsize);
  }
  auto events = events_.events();
  ASSERT_EQ(events.size(), 41u);
  EXPECT_EQ(std::get<Uploading>(events.front()), (Uploading{0, 40, 0}));
  EXPECT_EQ(std::get<Uploading>(events.back()), (Uploading{40, 40, uploaded->uploaded_bytes}));
}

// The contexts kept between chunks make the frames a fresh one makes.
TEST_F(StagesTest, EveryFrameIsTheOneAFreshContextMakes) {
  make_chunks({70'000, 600'000, 1'000, 1'300'000, 70'000, 300'000});
  ASSERT_TRUE(upload(hashes_, 1));
  const std::string bytes = testkit::read_file(files_[0].disk_path);
  for (const std::string& hash : hashes_) {
    const UniqueChunk& chunk = chunks_.at(hash);
    const auto fresh = core::compress_bytes(as_bytes(std::string_view(bytes).substr(chunk.offset, chunk.size)), 3);
    EXPECT_EQ(testkit::read_file(served_.catalogue().chunk_path(hash)), as_text(fresh));
  }
}

TEST_F(StagesTest, ConcurrencyZeroUploadsOneAtATime) {
  make_chunks(3, 1000);
  server_->faults().push(Route::ChunkUpload, Fault::wait(std::chrono::milliseconds(20)), 3);
  ASSERT_TRUE(upload(hashes_, 0));
  EXPECT_EQ(server_->upload_peak(), 1);
}

TEST_F(StagesTest, TransientAnswersAreRetriedAfterDoublingWaits) {
  make_chunks(1, 1000);
  server_->faults().push(Route::ChunkUpload, Fault::error(503, "busy"), 4);
  auto uploaded = upload(hashes_);
  ASSERT_TRUE(uploaded) << uploaded.error().full();
  EXPECT_EQ(clock_->requested(), (std::vector<runtime::Clock::duration>{250ms, 500ms, 1000ms, 2000ms}));
  auto sent = requests("PUT", "/api/games/g/chunks/");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].body, sent[4].body) << "every attempt sends the same frame";
  EXPECT_EQ(*sent[0].header("x-chunk-size"), "1000");
}

TEST_F(StagesTest, TheFifthTransientFailureAndAnyOtherRefusalEndTheUpload) {
  make_chunks(1, 1000);
  struct Case {
    std::vector<Fault> faults;
    std::string error;
    std::size_t attempts;
    std::size_t waits;
  } cases[] = {
      {std::vector<Fault>(5, Fault::error(503, "busy")), "busy (503 Service Unavailable)", 5, 4},
      {{Fault::error(429, "slow down"), Fault::error(500, "broken"), Fault::error(599, "odd"), Fault::error(502, "a"),
        Fault::error(504, "late")},
       "late (504 Gateway Timeout)", 5, 4},
      {{Fault::error(400, "bad frame")}, "bad frame (400 Bad Request)", 1, 0},
      {{Fault::error(503, "busy"), Fault::error(403, "not yours")}, "not yours", 2, 1},
  };
  for (const auto& c : cases) {
    server_->log().clear();
    server_->faults().clear();
    auto before = clock_->requested().size();
    for (const Fault& fault : c.faults) server_->faults().push(Route::ChunkUpload, fault);
    auto uploaded = upload(hashes_);
    ASSERT_FALSE(uploaded) << c.error;
    EXPECT_EQ(uploaded.error().full(), c.error);
    EXPECT_EQ(requests("PUT", "/api/games/g/chunks/").size(), c.attempts) << c.error;
    EXPECT_EQ(clock_->requested().size() - before, c.waits) << c.error;
  }
}

TEST_F(StagesTest, ACancelledPublishFailsTheNextChunkToStart) {
  make_chunks(3, 1000);
  cancel_.cancel();
  auto uploaded = upload(hashes_);
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().full(), "Publishing was cancelled.");
  EXPECT_TRUE(requests("PUT", "/api/games/g/chunks/").empty());
}

TEST_F(StagesTest, AFailureAbandonsTheUploadsInFlightAndStartsNoMore) {
  make_chunks(40, 1000);
  // The first answers at once with a refusal; the others wait long enough to be in flight.
  server_->faults().push(Route::ChunkUpload, Fault::error(400, "refused"));
  server_->faults().push(Route::ChunkUpload, Fault::wait(std::chrono::milliseconds(300)), 40);
  auto uploaded = upload(hashes_);
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().full(), "refused (400 Bad Request)");
  EXPECT_LE(requests("PUT", "/api/games/g/chunks/").size(), 16u);
  EXPECT_EQ(events_.events().size(), 1u) << "no upload counted after the failure";
}

}  // namespace
}  // namespace torvane::publisher
