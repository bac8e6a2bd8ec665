#include "torvane/client/install/staging.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "chunked_files.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/space.hpp"
#include "torvane/testkit/random_bytes.hpp"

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
  // A chunk answered only once its condition holds (or failed after 20 s).
  std::map<std::string, std::function<bool()>> held_until;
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
  if (auto held = server->held_until.find(hash); held != server->held_until.end()) {
    for (int waited = 0; !held->second(); ++waited) {
      if (waited == 20'000) failure = ClientError::server("held too long");
      if (failure) break;
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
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
                 [server](const std::string& hash, std::string) { return fake_fetch(server, hash); },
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

  // The plan of `next`, as a first install when `through_cache` is false;
  // else as an update in which one more file, "local", copies a chunk out of
  // an installed file, which makes the downloads go through the chunk cache.
  InstallPlan plan_for(Manifest& next, bool through_cache) {
    if (!through_cache) return plan_update(std::nullopt, next.files);
    const std::string kept = chunk_bytes("kept");
    install("installed", kept);
    next.files.push_back(entry_of("local", {kept}));
    InstallPlan plan = plan_update(manifest_of({entry_of("installed", {kept})}), next.files);
    EXPECT_EQ(plan.local_sources.size(), 1u);
    return plan;
  }

  void start_over() {
    fs::remove_all(root_.path());
    fs::create_directories(root_.path());
    server_->requests.clear();
    reports_.clear();
  }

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
  for (const bool through_cache : {false, true}) {
    SCOPED_TRACE(through_cache ? "through the chunk cache" : "straight into the staging files");
    start_over();
    write_bytes(cache() / core::blake3_hex(a), a);
    write_bytes(cache() / core::blake3_hex(b), "short");  // fetched again
    Manifest next = manifest_of({entry_of("f", {a, b})});
    InstallPlan plan = plan_for(next, through_cache);
    plan.chunks[0].zsize = 10;
    plan.chunks[1].zsize = 20;
    ASSERT_TRUE(run(plan, next));
    EXPECT_THAT(server_->requests, ElementsAre(core::blake3_hex(b)));
    EXPECT_EQ(read_bytes(staged_file("f")), a + b);
    // The new copy replaces the short one; written straight to its file, the
    // chunk leaves the cache alone (it goes with the downloading folder).
    EXPECT_EQ(read_bytes(cache() / core::blake3_hex(b)), through_cache ? b : "short");
    EXPECT_EQ(downloading_reports().front(), (Downloading{10, 30, 1, 2}));
  }
}

// An interrupted attempt left chunks at their places: each is found there by
// its hash, and only what is missing or damaged is downloaded.
TEST_F(BuildUpdate, ChunksAlreadyAtTheirPlacesInTheStagingFilesAreNotFetchedAgain) {
  const std::string a = chunk_bytes("a"), b = chunk_bytes("b"), c = chunk_bytes("c"), d = chunk_bytes("d");
  for (const auto& chunk : {a, b, c, d}) server_->serve(chunk);
  const Manifest next = manifest_of({entry_of("f", {a, b, c}), entry_of("sub/g", {d}), entry_of("e", {})});
  std::string damaged = b;
  damaged[5] ^= 1;
  write_bytes(staged_file("f"), a + damaged + c.substr(0, 100));  // c cut short
  fs::create_directories(staged_file("sub/g") / "in-the-way");
  write_bytes(staged_file("e"), "left over");
  ASSERT_TRUE(run(plan_update(std::nullopt, next.files), next));
  EXPECT_THAT(server_->requests,
              ElementsAre(core::blake3_hex(b), core::blake3_hex(c), core::blake3_hex(d)));
  EXPECT_EQ(read_bytes(staged_file("f")), a + b + c);
  EXPECT_EQ(read_bytes(staged_file("sub/g")), d);
  EXPECT_EQ(read_bytes(staged_file("e")), "");
}

// A file whose chunks are all at hand is built while the downloads of the
// others go on; the page still sees the downloads first, then the building.
TEST_F(BuildUpdate, FilesAreBuiltWhileDownloadsGoOnAndReportedAfterThem) {
  const std::string late = chunk_bytes("late");
  server_->serve(late);
  Manifest next = manifest_of({entry_of("waits", {late})});
  const InstallPlan plan = plan_for(next, true);  // "local" is built from the installed file alone
  const std::string built_early = chunk_bytes("kept");
  server_->held_until[core::blake3_hex(late)] = [&] {
    return fs::exists(staged_file("local")) && read_bytes(staged_file("local")) == built_early;
  };
  auto built = run(plan, next);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(read_bytes(staged_file("waits")), late);
  std::size_t last_downloading = 0;
  std::optional<std::size_t> first_building;
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    if (std::holds_alternative<Downloading>(reports_[i])) last_downloading = i;
    if (std::holds_alternative<Building>(reports_[i]) && !first_building) first_building = i;
  }
  ASSERT_TRUE(first_building);
  EXPECT_LT(last_downloading, *first_building);
  EXPECT_EQ(std::get<Building>(reports_[*first_building]).done_bytes, built_early.size());
  EXPECT_EQ(std::get<Building>(reports_.back()), (Building{600, 600}));
}

// Staged straight into its file from cached chunks, with no download to wait
// for, a file is counted as built once per mebibyte it is read back in.
TEST_F(BuildUpdate, AFileReadBackIsCountedAsBuiltOncePerMebibyte) {
  constexpr std::uint64_t MIB = 1024 * 1024;
  const std::string a = chunk_bytes("a", MIB + 300), b = chunk_bytes("b", MIB - 295);
  write_bytes(cache() / core::blake3_hex(a), a);
  write_bytes(cache() / core::blake3_hex(b), b);
  const Manifest next = manifest_of({entry_of("f", {a, b})});
  ASSERT_TRUE(run(plan_update(std::nullopt, next.files), next));
  EXPECT_THAT(server_->requests, IsEmpty());
  std::vector<Building> building;
  for (const auto& report : reports_) {
    if (const auto* built = std::get_if<Building>(&report)) building.push_back(*built);
  }
  EXPECT_THAT(building, ElementsAre(Building{MIB, 2 * MIB + 5}, Building{2 * MIB, 2 * MIB + 5},
                                    Building{2 * MIB + 5, 2 * MIB + 5}));
}

TEST_F(BuildUpdate, NeedsSixtyFourMebibytesBeyondWhatItWrites) {
  const std::string a = chunk_bytes("a");
  server_->serve(a);
  for (const bool through_cache : {false, true}) {
    SCOPED_TRACE(through_cache ? "through the chunk cache" : "straight into the staging files");
    start_over();
    Manifest next = manifest_of({entry_of("f", {a})});
    const InstallPlan plan = plan_for(next, through_cache);
    // The files, and through the cache the downloaded chunk once more.
    const std::uint64_t need = SPACE_MARGIN + 300 + (through_cache ? 300 + 300 : 0);
    for (const std::uint64_t available : {need, need - 1}) {
      fs::remove_all(dirs_.downloading);  // the chunk is missing again
      sys::ScopedSpaceReading space([&](const fs::path&) { return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{0, available, 0, 0}); });
      auto built = run(plan, next);
      EXPECT_EQ(built.has_value(), available == need);
      if (!built) {
        EXPECT_EQ(built.error().to_string(), fmt::format("not enough disk space: need {} bytes, {} available", need, available));
        EXPECT_TRUE(fs::is_directory(dirs_.downloading / "staging"));  // the folders come first
        EXPECT_FALSE(fs::exists(staged_file("f")));                    // and no file before the room
      }
    }
    EXPECT_EQ(server_->requests.size(), 1u);  // only the run that had room
  }
}

// What the launcher shows before an install is what the stage asks for: a
// first install straight into its files, and an update through the chunk
// cache, where a chunk an earlier attempt stored is left out of both.
TEST_F(BuildUpdate, TheEstimateAsksForTheSpaceTheStageChecksFor) {
  const std::string a = chunk_bytes("a", 3000);
  const std::string b = chunk_bytes("b", 5000);
  server_->serve(a);
  server_->serve(b);
  for (const bool through_cache : {false, true}) {
    SCOPED_TRACE(through_cache ? "through the chunk cache" : "straight into the staging files");
    start_over();
    Manifest next = manifest_of({entry_of("f", {a, b})});
    const InstallPlan plan = plan_for(next, through_cache);
    std::optional<Manifest> installed;
    if (through_cache) {
      installed = manifest_of({entry_of("installed", {chunk_bytes("kept")})});
      write_bytes(cache() / core::blake3_hex(b), b);
    }
    const UpdateEstimate estimate = estimate_update(installed, next, cache());
    EXPECT_EQ(estimate.version, "2");
    EXPECT_EQ(estimate.download_bytes, download_bytes(plan));
    const std::uint64_t files = a.size() + b.size() + (through_cache ? chunk_bytes("kept").size() : 0);
    EXPECT_EQ(estimate.needed_bytes, SPACE_MARGIN + files + (through_cache ? a.size() : 0));
    EXPECT_EQ(estimate_update(installed, next, std::nullopt).needed_bytes,
              estimate.needed_bytes + (through_cache ? b.size() : 0));
    for (const std::uint64_t available : {estimate.needed_bytes - 1, estimate.needed_bytes}) {
      sys::ScopedSpaceReading space([&](const fs::path&) { return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{0, available, 0, 0}); });
      EXPECT_EQ(run(plan, next).has_value(), available == estimate.needed_bytes);
    }
  }
}

// After a full disk stopped an attempt: the space that its staging files
// take comes back to the next one, which rewrites or truncates them.
TEST_F(BuildUpdate, WhatTheStagingFilesTakeAlreadyIsCreditedToTheNeed) {
  const std::string a = chunk_bytes("a", 40'000);
  const std::string b = chunk_bytes("b", 40'000);
  server_->serve(a);
  server_->serve(b);
  for (const bool through_cache : {false, true}) {
    SCOPED_TRACE(through_cache ? "through the chunk cache" : "straight into the staging files");
    start_over();
    Manifest next = manifest_of({entry_of("f", {a, b})});
    const InstallPlan plan = plan_for(next, through_cache);
    write_bytes(staged_file("f"), a + b);
    struct stat held {};
    ASSERT_EQ(::stat(staged_file("f").c_str(), &held), 0);
    std::uint64_t writes = 0;
    for (const FileEntry& file : plan.rebuild) writes += file.size;
    if (through_cache) writes += a.size() + b.size();
    const std::uint64_t need = SPACE_MARGIN + writes - std::min(writes, static_cast<std::uint64_t>(held.st_blocks) * 512);
    ASSERT_LT(need, SPACE_MARGIN + writes);
    for (const std::uint64_t available : {need - 1, need}) {
      sys::ScopedSpaceReading space([&](const fs::path&) { return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{0, available, 0, 0}); });
      auto built = run(plan, next);
      EXPECT_EQ(built.has_value(), available == need);
      if (!built) {
        EXPECT_EQ(built.error().to_string(), fmt::format("not enough disk space: need {} bytes, {} available", need, available));
      }
    }
    EXPECT_EQ(read_bytes(staged_file("f")), a + b);
  }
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
  EXPECT_EQ(read_bytes(staged_file("f")).substr(0, chunks[0].size()), chunks[0]);  // stored before stays
  EXPECT_FALSE(fs::exists(dirs_.downloading / "staged.json"));
}

// A download's place is taken again as soon as its store has begun: with the
// blocking pool held up, the stores begun wait in it and, while the bodies
// held are small, as many downloads as there are places go on, each then
// waiting for its store; nothing more starts until a store ends. Bodies as
// large as the downloads' share let no download beyond those places start.
class HeldPool : public BuildUpdate {
 protected:
  // Builds a file of CHUNKS with the pool held once the first downloads are
  // asked for; returns how many requests were made while it was held, given
  // time to reach EXPECTED and then for one too many.
  std::size_t asked_while_the_pool_is_held(const std::vector<std::string>& chunks, std::size_t expected) {
    for (const auto& c : chunks) server_->serve(c);
    const Manifest next = manifest_of({entry_of("f", chunks)});
    std::atomic<bool> release{false};
    std::atomic<std::size_t> holding{0};
    const std::size_t threads = runtime::RuntimeOptions{}.blocking_threads;
    // The first downloads end only once the pool is held (the work before
    // them needs it).
    for (std::size_t i = 0; i < MAX_DOWNLOADS_IN_FLIGHT; ++i) {
      server_->held_until.emplace(core::blake3_hex(chunks[i]), [&] { return holding == threads; });
    }
    auto asked = [&] {
      std::lock_guard guard(server_->mutex);
      return server_->requests.size();
    };
    InstallPlan plan = plan_update(std::nullopt, next.files);
    for (auto& chunk : plan.chunks) chunk.zsize = static_cast<std::uint32_t>(server_->chunks[chunk.hash].size());
    auto building = std::async(std::launch::async, [&] { return run(plan, next); });
    while (asked() < MAX_DOWNLOADS_IN_FLIGHT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (std::size_t i = 0; i < threads; ++i) {
      asio::post(runtime_.blocking_executor(), [&] {
        ++holding;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    while (holding < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int waited = 0; asked() < expected && waited < 10'000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a request too many
    const std::size_t while_held = asked();
    release = true;
    auto built = building.get();
    EXPECT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(server_->requests.size(), chunks.size());
    EXPECT_LE(server_->most_in_flight, static_cast<int>(MAX_DOWNLOADS_IN_FLIGHT));
    std::string whole;
    for (const auto& c : chunks) whole += c;
    EXPECT_EQ(read_bytes(staged_file("f")), whole);
    return while_held;
  }
};

TEST_F(HeldPool, SmallChunksKeepTheDownloadsGoingWhileTheirStoresWait) {
  std::vector<std::string> chunks;
  for (int i = 0; i < 40; ++i) chunks.push_back(chunk_bytes(fmt::format("c{}", i)));
  const std::size_t expected = STORES_AT_ONCE + MAX_DOWNLOADS_IN_FLIGHT;
  EXPECT_EQ(asked_while_the_pool_is_held(chunks, expected), expected);
}

TEST_F(HeldPool, LargeChunksHoldNoMoreBodiesThanThereAreDownloads) {
  std::vector<std::string> chunks;
  for (std::uint64_t i = 0; i < 30; ++i) chunks.emplace_back(as_text(testkit::pseudo_random(320 << 10, i + 1)));
  EXPECT_EQ(asked_while_the_pool_is_held(chunks, MAX_DOWNLOADS_IN_FLIGHT), MAX_DOWNLOADS_IN_FLIGHT);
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
  // The second batch is reported like the first: q's lost chunk, and the one
  // of "keep", which was never installed.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_counts;
  for (const Downloading& report : downloading_reports()) chunk_counts.emplace_back(report.done_chunks, report.total_chunks);
  EXPECT_THAT(chunk_counts, ElementsAre(std::pair(0u, 0u), std::pair(0u, 2u), std::pair(1u, 2u), std::pair(2u, 2u)));
  EXPECT_THAT(server_->requests, ::testing::UnorderedElementsAre(core::blake3_hex(q[2]), core::blake3_hex(fresh)));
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

// A chunk of the right length left in the cache by an earlier run is hashed
// before it is used (a power cut may have left other bytes in it).
TEST_F(BuildUpdate, ACorruptCachedChunkIsDownloadedAgain) {
  const std::string a = chunk_bytes("a");
  server_->serve(a);
  std::string wrong = a;
  wrong[0] ^= 1;
  for (const bool through_cache : {false, true}) {
    SCOPED_TRACE(through_cache ? "through the chunk cache" : "straight into the staging files");
    start_over();
    write_bytes(cache() / core::blake3_hex(a), wrong);
    Manifest next = manifest_of({entry_of("f", {a})});
    auto built = run(plan_for(next, through_cache), next);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(read_bytes(staged_file("f")), a);
    EXPECT_THAT(server_->requests, ElementsAre(core::blake3_hex(a)));
    EXPECT_EQ(read_bytes(cache() / core::blake3_hex(a)), through_cache ? a : wrong);
  }
}

}  // namespace
}  // namespace torvane::client
