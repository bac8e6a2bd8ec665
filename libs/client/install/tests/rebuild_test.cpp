#include "torvane/client/install/rebuild.hpp"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "chunked_files.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {
namespace {

using core::FileEntry;
using test::chunk_bytes;
using test::content_of;
using test::entry_of;
using test::read_bytes;
using test::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A game with an install folder, a chunk cache and a staging folder, and the
// job that rebuilds into it.
class Rebuild : public ::testing::Test {
 protected:
  fs::path install() const { return root_ / "games" / "g"; }
  fs::path cache() const { return root_ / "downloading" / "g" / "chunks"; }
  fs::path staging() const { return root_ / "downloading" / "g" / "staging"; }

  void cache_chunk(const std::string& bytes) { write_bytes(cache() / core::blake3_hex(bytes), bytes); }
  void install_file(const std::string& path, const std::vector<std::string>& chunks) {
    write_bytes(join_manifest_path(install(), path), content_of(chunks));
  }
  // Every chunk of `entry` planned as a copy out of the installed file `from`.
  void plan_local(const FileEntry& from) {
    for (const auto& chunk : from.chunks) sources_.try_emplace(chunk.hash, LocalSource{from.path, chunk.offset, chunk.size});
  }

  Result<FailedChunks, ClientError> run(std::vector<FileEntry> files) {
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    ProgressSink sink([this](const InstallProgress& report) {
      std::lock_guard guard(reports_mutex_);
      reports_.push_back(std::get<Building>(report));
    });
    return rebuild_task(
        RebuildJob{install(), staging(), cache(), std::move(files), sources_, cancel_, done_, sink, total, verified_});
  }

  std::string staged(const std::string& path) const { return read_bytes(join_manifest_path(staging(), path)); }
  bool staged_exists(const std::string& path) const { return fs::exists(join_manifest_path(staging(), path)); }

  test::TempFolder root_;
  LocalSources sources_;
  std::shared_ptr<VerifiedChunks> verified_;
  runtime::CancelFlag cancel_;
  BuildCounter done_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex reports_mutex_;
  std::vector<Building> reports_;
};

TEST_F(Rebuild, TakesChunksFromTheCacheAndFromInstalledFiles) {
  const std::vector<std::string> old_chunks{chunk_bytes("a"), chunk_bytes("b", 5000)};
  install_file("old.bin", old_chunks);
  plan_local(entry_of("old.bin", old_chunks));
  const std::string fresh = chunk_bytes("new", 700);
  cache_chunk(fresh);

  // b is read twice from one installed file, out of order.
  const std::vector<std::string> chunks{old_chunks[1], fresh, old_chunks[0], old_chunks[1]};
  auto failed = run({entry_of("dir/sub/new.bin", chunks, true), entry_of("empty", {})});
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_THAT(*failed, IsEmpty());
  EXPECT_EQ(staged("dir/sub/new.bin"), content_of(chunks));
  EXPECT_EQ(staged("empty"), "");

  const mode_t umask = sys::process_umask();
  EXPECT_EQ(fs::status(join_manifest_path(staging(), "dir/sub/new.bin")).permissions(),
            static_cast<fs::perms>(0755 & ~umask));
  EXPECT_EQ(fs::status(join_manifest_path(staging(), "empty")).permissions(), static_cast<fs::perms>(0644 & ~umask));
  EXPECT_EQ(done_->load(), content_of(chunks).size());
  EXPECT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_.back().total_bytes, content_of(chunks).size());
}

TEST_F(Rebuild, OverwritesAnEarlierAttemptAndResetsItsMode) {
  const std::string chunk = chunk_bytes("x");
  cache_chunk(chunk);
  write_bytes(staging() / "run", "left over from an earlier attempt, longer than the chunk.........................");
  fs::permissions(staging() / "run", static_cast<fs::perms>(0700));
  ASSERT_TRUE(run({entry_of("run", {chunk})}));
  EXPECT_EQ(staged("run"), chunk);
  EXPECT_EQ(fs::status(staging() / "run").permissions(), static_cast<fs::perms>(0644 & ~sys::process_umask()));
}

TEST_F(Rebuild, TheCacheWinsOverALocalSource) {
  const std::string chunk = chunk_bytes("c");
  cache_chunk(chunk);
  sources_.emplace(core::blake3_hex(chunk), LocalSource{"not-there", 0, 300});
  auto failed = run({entry_of("f", {chunk})});
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, IsEmpty());
  EXPECT_EQ(staged("f"), chunk);
}

// A chunk that is neither cached nor in an installed file was stored in the
// cache and is gone since (with its folder, when the library was deleted):
// the error names the file that is missing.
TEST_F(Rebuild, AChunkGoneFromTheCacheIsToldByItsPath) {
  const std::string chunk = chunk_bytes("lost");
  auto failed = run({entry_of("f", {chunk})});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            fmt::format("io: open {}: No such file or directory", (cache() / core::blake3_hex(chunk)).string()));
}

TEST_F(Rebuild, AWrongWholeFileHashFailsAndLeavesTheFile) {
  const std::string chunk = chunk_bytes("c");
  cache_chunk(chunk);
  FileEntry entry = entry_of("f", {chunk});
  entry.hash = std::string(64, '0');
  auto failed = run({entry});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), fmt::format("integrity check failed: f rebuilt with hash {}, expected {}",
                                                    core::blake3_hex(chunk), entry.hash));
  EXPECT_TRUE(staged_exists("f"));

  // An empty entry succeeds only with the hash of empty input.
  FileEntry empty = entry_of("e", {});
  empty.hash = core::blake3_hex(chunk);
  EXPECT_FALSE(run({empty}));
}

TEST_F(Rebuild, ACancelledJobStartsNoFile) {
  cancel_.cancel();
  auto failed = run({entry_of("f", {chunk_bytes("c")})});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "cancelled");
  EXPECT_FALSE(staged_exists("f"));
}

// An abandoned file puts every chunk the cache lacks into the failed set, so
// that the next pass can build it from the cache alone.
// Chunks whose bytes still hash right at their place stay sources: only the
// damaged and missing ones are reported, all of them in one pass.
TEST_F(Rebuild, AnUnusableSourceAbandonsTheFileAndReportsOnlyItsUnusableChunks) {
  std::vector<std::string> five;
  for (const char* name : {"1", "2", "3", "4", "5"}) five.push_back(chunk_bytes(name));
  const FileEntry entry = entry_of("big.pak", five);
  auto hashes_of = [&](std::vector<std::size_t> indexes) {
    FailedChunks hashes;
    for (std::size_t i : indexes) hashes.insert(entry.chunks[i].hash);
    return hashes;
  };

  struct Case {
    const char* name;
    std::string installed;  // what is on the disk at the planned path; empty: nothing
    FailedChunks failed;
  };
  const std::vector<Case> cases{
      {"deleted", "", hashes_of({0, 1, 2, 3, 4})},
      {"truncated", content_of(five).substr(0, 700), hashes_of({2, 3, 4})},
      {"changed after planning", content_of({five[0], chunk_bytes("other"), five[2], chunk_bytes("x"), five[4]}),
       hashes_of({1, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install());
    if (!c.installed.empty()) write_bytes(install() / "big.pak", c.installed);
    sources_.clear();
    plan_local(entry);
    const std::string other = chunk_bytes("fine");
    cache_chunk(other);

    auto failed = run({entry, entry_of("fine", {other})});
    ASSERT_TRUE(failed) << failed.error().to_string();
    EXPECT_EQ(*failed, c.failed);
    EXPECT_FALSE(staged_exists("big.pak"));
    EXPECT_EQ(staged("fine"), other);
  }
}

TEST_F(Rebuild, TwoDamagedFilesSharingAChunkReportWhatNeitherHolds) {
  const std::string s = chunk_bytes("s"), a1 = chunk_bytes("a1"), b1 = chunk_bytes("b1"), b2 = chunk_bytes("b2");
  const FileEntry a = entry_of("a", {s, a1});
  const FileEntry b = entry_of("b", {s, b1, b2});
  plan_local(a);
  plan_local(b);
  install_file("b", {s, chunk_bytes("damaged"), b2});  // a is gone, b damaged in its middle
  auto failed = run({a, b});
  ASSERT_TRUE(failed);
  // s was planned from a, the first file that holds it.
  EXPECT_EQ(*failed, (FailedChunks{core::blake3_hex(s), core::blake3_hex(a1), core::blake3_hex(b1)}));
  EXPECT_FALSE(staged_exists("a"));
  EXPECT_FALSE(staged_exists("b"));
}

TEST_F(Rebuild, ACorruptCachedChunkIsCaughtAsItIsRead) {
  const std::string good = chunk_bytes("good");
  std::string bad = good;
  bad[10] ^= 1;
  write_bytes(cache() / core::blake3_hex(good), bad);  // the right length, the wrong bytes
  const std::string second = chunk_bytes("second");
  cache_chunk(second);
  auto failed = run({entry_of("f", {good, second})});
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(*failed, (FailedChunks{core::blake3_hex(good)}));
  EXPECT_FALSE(staged_exists("f"));
  // It stays for another file that may still meet it; the next store replaces it.
  EXPECT_TRUE(fs::exists(cache() / core::blake3_hex(good)));
}

// A chunk the update stored and verified itself is read back without being
// hashed again; the whole file's hash still stands guard.
TEST_F(Rebuild, ChunksTheUpdateVerifiedItselfAreNotHashedAgain) {
  const std::string good = chunk_bytes("good");
  std::string bad = good;
  bad[10] ^= 1;
  write_bytes(cache() / core::blake3_hex(good), bad);
  verified_ = std::make_shared<VerifiedChunks>();
  verified_->add(core::blake3_hex(good));
  auto built = run({entry_of("f", {good})});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(),
            fmt::format("integrity check failed: f rebuilt with hash {}, expected {}", core::blake3_hex(bad),
                        core::blake3_hex(good)));
}

TEST_F(Rebuild, AnEmptyListReportsNothing) {
  auto failed = run({});
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, IsEmpty());
  EXPECT_THAT(reports_, IsEmpty());
}

}  // namespace
}  // namespace torvane::client
