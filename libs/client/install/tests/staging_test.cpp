#include "torvane/client/install/staging.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "chunked_files.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/space.hpp"

namespace torvane::client {
namespace {

using core::FileEntry;
using core::Manifest;
using test::chunk_bytes;
using test::content_of;
using test::entry_of;
using test::read_bytes;
using test::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

std::string compress(const std::string& bytes) { return std::string(as_text(core::compress_bytes(as_bytes(bytes), 3))); }

// Serves chunks from memory and records what was asked. A chunk can be made
// to fail, or to hang until the batch cancels it.
struct FakeServer {
  std::mutex mutex;
  std::map<std::string, std::string> chunks;
  std::map<std::string, ClientError> failures;
  std::set<std::string> hanging;
  std::vector<std::string> requests;
  int in_flight = 0;
  int most_in_flight = 0;

  void serve(const std::string& bytes) { chunks[core::blake3_hex(bytes)] = compress(bytes); }
};

asio::awaitable<Result<std::string, ClientError>> fake_fetch(std::shared_ptr<FakeServer> server,
                                                                           std::string hash) {
  bool hang = false;
  std::optional<ClientError> failure;
  {
    std::lock_guard guard(server->mutex);
    server->requests.push_back(hash);
    server->most_in_flight = std::max(server->most_in_flight, ++server->in_flight);
    hang = server->hanging.contains(hash);
    if (auto f = server->failures.find(hash); f != server->failures.end()) failure = f->second;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(hang ? std::chrono::seconds(120) : std::chrono::milliseconds(failure ? 50 : 1));
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (...) {
    std::lock_guard guard(server->mutex);
    --server->in_flight;
    throw;  // cancelled, as a dropped request is
  }
  std::lock_guard guard(server->mutex);
  --server->in_flight;
  if (failure) co_return fail(*failure);
  auto found = server->chunks.find(hash);
  if (found == server->chunks.end()) co_return fail(ClientError::not_found("chunk"));
  co_return found->second;
}

class BuildUpdate : public ::testing::Test {
 protected:
  BuildUpdate() { runtime_.start(); }

  fs::path cache() const { return dirs_.downloading / "chunks"; }
  fs::path staged_file(const std::string& path) const { return join_manifest_path(dirs_.downloading / "staging", path); }
  void install(const std::string& path, const std::string& bytes) { write_bytes(join_manifest_path(dirs_.install, path), bytes); }

  Result<void, ClientError> run(InstallPlan plan, const Manifest& manifest) {
    auto server = server_;
    ProgressSink sink([this](const InstallProgress& report) {
      std::lock_guard guard(reports_mutex_);
      reports_.push_back(report);
    });
    StageJob job{std::move(plan),
                 dirs_,
                 manifest,
                 [server](const std::string& hash) { return fake_fetch(server, hash); },
                 runtime_.blocking_executor(),
                 sink,
                 cancel_};
    return runtime::block_on(runtime_.io_executor(), build_update(std::move(job)));
  }

  std::vector<Downloading> downloading_reports() {
    std::vector<Downloading> out;
    for (const auto& r : reports_) {
      if (auto* d = std::get_if<Downloading>(&r)) out.push_back(*d);
    }
    return out;
  }

  static Manifest manifest_of(std::vector<FileEntry> files) { return Manifest{1, "g", "2", std::nullopt, std::move(files)}; }

  test::TempFolder root_;
  GameDirs dirs_ = *game_dirs(root_.path(), "g");
  runtime::Runtime runtime_;
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  runtime::CancelFlag cancel_;
  std::mutex reports_mutex_;
  std::vector<InstallProgress> reports_;
};

TEST_F(BuildUpdate, AFreshInstallDownloadsRebuildsAndRecordsTheUpdate) {
  const std::string a = chunk_bytes("a", 4000), b = chunk_bytes("b", 3000), s = chunk_bytes("s", 2000);
  for (const auto& c : {a, b, s}) server_->serve(c);
  const Manifest next = manifest_of({entry_of("bin/run", {a, s}, true), entry_of("data", {s, b})});
  InstallPlan plan = plan_update(std::nullopt, next.files);
  std::uint64_t zsizes = 0;
  for (auto& chunk : plan.chunks) zsizes += chunk.zsize = static_cast<std::uint32_t>(server_->chunks[chunk.hash].size());

  ASSERT_TRUE(run(plan, next));
  EXPECT_EQ(read_bytes(staged_file("bin/run")), a + s);
  EXPECT_EQ(read_bytes(staged_file("data")), s + b);
  EXPECT_EQ(server_->requests.size(), 3u);
  const auto downloads = downloading_reports();
  ASSERT_EQ(downloads.size(), 4u);
  EXPECT_EQ(downloads.front(), (Downloading{0, zsizes, 0, 3}));
  EXPECT_EQ(downloads.back(), (Downloading{zsizes, zsizes, 3, 3}));
  EXPECT_EQ(std::get<Building>(reports_.back()).total_bytes, next.files[0].size + next.files[1].size);
  EXPECT_EQ(read_bytes(dirs_.downloading / "staged.json"),
            fmt::format(R"({{"manifest":{},"build":["bin/run","data"],"chmod":[],"remove":[]}})",
                        core::manifest_to_json(next)));
}

TEST_F(BuildUpdate, CachedChunksOfTheRightLengthAreNotFetched) {
  const std::string a = chunk_bytes("a"), b = chunk_bytes("b");
  server_->serve(b);
  write_bytes(cache() / core::blake3_hex(a), a);
  write_bytes(cache() / core::blake3_hex(b), "short");  // fetched again and replaced
  const Manifest next = manifest_of({entry_of("f", {a, b})});
  InstallPlan plan = plan_update(std::nullopt, next.files);
  plan.chunks[0].zsize = 10;
  plan.chunks[1].zsize = 20;
  ASSERT_TRUE(run(plan, next));
  EXPECT_THAT(server_->requests, ElementsAre(core::blake3_hex(b)));
  EXPECT_EQ(read_bytes(cache() / core::blake3_hex(b)), b);
  EXPECT_EQ(downloading_reports().front(), (Downloading{10, 30, 1, 2}));
}

TEST_F(BuildUpdate, NeedsSixtyFourMebibytesBeyondWhatItWrites) {
  const std::string a = chunk_bytes("a");
  server_->serve(a);
  const Manifest next = manifest_of({entry_of("f", {a})});
  const std::uint64_t need = SPACE_MARGIN + 300 + 300;  // the file, and its chunk in the cache
  for (const std::uint64_t available : {need, need - 1}) {
    fs::remove_all(dirs_.downloading);  // the chunk is missing again
    sys::ScopedSpaceReading space([&](const fs::path&) { return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{0, available, 0, 0}); });
    auto built = run(plan_update(std::nullopt, next.files), next);
    EXPECT_EQ(built.has_value(), available == need);
    if (!built) {
      EXPECT_EQ(built.error().to_string(), fmt::format("not enough disk space: need {} bytes, {} available", need, available));
      EXPECT_TRUE(fs::is_directory(dirs_.downloading / "staging"));  // the folders come first
    }
  }
  EXPECT_EQ(server_->requests.size(), 1u);  // only the run that had room
}

TEST_F(BuildUpdate, AnEmptyPlanStillRecordsTheUpdate) {
  sys::ScopedSpaceReading space([](const fs::path&) { return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{0, SPACE_MARGIN, 0, 0}); });
  const Manifest next = manifest_of({});
  ASSERT_TRUE(run(InstallPlan{}, next));
  EXPECT_THAT(downloading_reports(), ElementsAre(Downloading{0, 0, 0, 0}));
  EXPECT_TRUE(fs::is_directory(cache()));
  EXPECT_EQ(read_bytes(dirs_.downloading / "staged.json"),
            fmt::format(R"({{"manifest":{},"build":[],"chmod":[],"remove":[]}})", core::manifest_to_json(next)));
}

TEST_F(BuildUpdate, ACancelledJobFetchesNothing) {
  const std::string a = chunk_bytes("a");
  server_->serve(a);
  const Manifest next = manifest_of({entry_of("f", {a})});
  cancel_.cancel();
  auto built = run(plan_update(std::nullopt, next.files), next);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "cancelled");
  EXPECT_THAT(server_->requests, IsEmpty());
  EXPECT_FALSE(fs::exists(dirs_.downloading / "staged.json"));
}

TEST_F(BuildUpdate, OneFailedDownloadEndsTheBatchAndDropsTheRest) {
  std::vector<std::string> chunks;
  for (int i = 0; i < 40; ++i) chunks.push_back(chunk_bytes(fmt::format("c{}", i)));
  for (const auto& c : chunks) server_->serve(c);
  const std::string failing = core::blake3_hex(chunks[3]);
  server_->failures.emplace(failing, ClientError::server("chunk gone"));
  for (int i = 4; i < 40; ++i) server_->hanging.insert(core::blake3_hex(chunks[i]));
  const Manifest next = manifest_of({entry_of("f", chunks)});

  auto built = run(plan_update(std::nullopt, next.files), next);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), "server error: chunk gone");
  EXPECT_EQ(server_->most_in_flight, 16);
  // Only the three quick ones can free a slot before the failure, and nothing starts after it.
  EXPECT_GE(server_->requests.size(), 16u);
  EXPECT_LE(server_->requests.size(), 16u + 3);
  EXPECT_EQ(server_->in_flight, 0);                 // the hanging ones were dropped
  EXPECT_EQ(read_bytes(cache() / core::blake3_hex(chunks[0])), chunks[0]);
  EXPECT_FALSE(fs::exists(dirs_.downloading / "staged.json"));
}

TEST_F(BuildUpdate, ADownloadThatDoesNotMatchItsChunkIsNotStored) {
  const std::string a = chunk_bytes("a");
  const Manifest next = manifest_of({entry_of("f", {a})});
  server_->chunks[core::blake3_hex(a)] = compress(a + "x");
  auto built = run(plan_update(std::nullopt, next.files), next);
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().to_string().starts_with("decompression failed")) << built.error().to_string();
  EXPECT_FALSE(fs::exists(cache() / core::blake3_hex(a)));
}

// The mends: files whose installed sources turn out unusable are built from
// downloaded chunks in the second pass, however many of their chunks are hit.
TEST_F(BuildUpdate, ChangedInstalledFilesAreRebuiltFromDownloadedChunks) {
  std::vector<std::string> p, q;
  for (int i = 0; i < 3; ++i) p.push_back(chunk_bytes(fmt::format("p{}", i)));
  for (int i = 0; i < 3; ++i) q.push_back(chunk_bytes(fmt::format("q{}", i)));
  const std::string fresh = chunk_bytes("fresh");
  for (const auto& c : p) server_->serve(c);
  for (const auto& c : q) server_->serve(c);
  server_->serve(fresh);
  const Manifest old = manifest_of({entry_of("p", p), entry_of("q", q), entry_of("keep", {fresh})});
  // The new file takes chunks from both installed files.
  const Manifest next = manifest_of({entry_of("p", p), entry_of("q", q), entry_of("mix", {q[2], fresh, p[0], p[2], q[0]})});
  install("p", content_of({p[0], chunk_bytes("changed"), p[2]}));  // changed after planning
  install("q", content_of({q[0], q[1]}));                          // shortened after planning
  const InstallPlan plan = plan_update(old, next.files);
  ASSERT_THAT(plan.chunks, IsEmpty());

  auto built = run(plan, next);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(read_bytes(staged_file("mix")), content_of({q[2], fresh, p[0], p[2], q[0]}));
  EXPECT_THAT(downloading_reports(), ElementsAre(Downloading{0, 0, 0, 0}));  // the second batch reports nothing
}

TEST_F(BuildUpdate, ARepairOfAVanishedInstallDownloadsEverything) {
  std::vector<std::string> five;
  for (int i = 0; i < 5; ++i) five.push_back(chunk_bytes(fmt::format("f{}", i)));
  const std::string s = chunk_bytes("s"), a1 = chunk_bytes("a1"), b1 = chunk_bytes("b1"), b2 = chunk_bytes("b2");
  for (const auto& c : five) server_->serve(c);
  for (const auto& c : {s, a1, b1, b2}) server_->serve(c);
  const Manifest manifest = manifest_of({entry_of("big", five), entry_of("a", {s, a1}), entry_of("b", {s, b1, b2})});
  const InstallPlan plan = plan_repair(manifest.files, {"big", "a", "b"});  // nothing is installed at all

  auto built = run(plan, manifest);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(read_bytes(staged_file("big")), content_of(five));
  EXPECT_EQ(read_bytes(staged_file("a")), s + a1);
  EXPECT_EQ(read_bytes(staged_file("b")), s + b1 + b2);
  EXPECT_EQ(server_->requests.size(), 9u);
}

TEST_F(BuildUpdate, ACorruptCachedChunkIsDownloadedAgain) {
  const std::string a = chunk_bytes("a");
  server_->serve(a);
  std::string wrong = a;
  wrong[0] ^= 1;
  write_bytes(cache() / core::blake3_hex(a), wrong);
  const Manifest next = manifest_of({entry_of("f", {a})});
  auto built = run(plan_update(std::nullopt, next.files), next);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(read_bytes(staged_file("f")), a);
  EXPECT_EQ(read_bytes(cache() / core::blake3_hex(a)), a);
}

}  // namespace
}  // namespace torvane::client
