#include "torvane/client/install/verify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "chunked_files.hpp"
#include "torvane/core/manifest_json.hpp"

namespace torvane::client {
namespace {

using core::FileEntry;
using core::Manifest;
using test::entry_of;
using test::read_bytes;
using test::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

Manifest manifest_of(std::vector<FileEntry> files) { return Manifest{1, "g", "1", std::nullopt, std::move(files)}; }

// Every report a pass sends, kept in arrival order.
struct Reports {
  std::mutex mutex;
  std::vector<Verifying> seen;

  ProgressSink sink(std::function<void(const Verifying&)> also = {}) {
    return ProgressSink([this, also](const InstallProgress& report) {
      const Verifying& verifying = std::get<Verifying>(report);
      {
        std::lock_guard guard(mutex);
        seen.push_back(verifying);
      }
      if (also) also(verifying);
    });
  }
  std::uint64_t most_done() {
    std::uint64_t most = 0;
    for (const Verifying& report : seen) most = std::max(most, report.done_bytes);
    return most;
  }
};

class Verify : public ::testing::Test {
 protected:
  fs::path at(const std::string& path) const { return join_manifest_path(install_, path); }
  void put(const FileEntry& entry, const std::string& bytes) const { write_bytes(at(entry.path), bytes); }

  Result<VerifyOutcome, ClientError> verify(const std::vector<FileEntry>& files, ProgressSink sink = {},
                                            runtime::CancelFlag cancel = {}) const {
    return verify_task(install_, manifest_of(files), std::move(sink), std::move(cancel));
  }

  test::TempFolder root_;
  fs::path install_ = root_.path() / "games" / "g";
};

TEST_F(Verify, FindsMissingChangedAndResizedFilesAndCountsOnlyHashedBytes) {
  const FileEntry good = entry_of("Good", {"good bytes"});
  const FileEntry empty = entry_of("empty", {});
  const FileEntry changed = entry_of("sub/changed", {"0123456789"});
  const FileEntry shorter = entry_of("sub/shorter", {"0123456789"});
  const FileEntry longer = entry_of("longer", {"0123456789"});
  const FileEntry missing = entry_of("gone/missing", {"x"});
  const FileEntry folder = entry_of("folder", {"x"});
  const FileEntry pipe = entry_of("pipe", {"x"});
  put(good, "good bytes");
  put(empty, "");
  put(changed, "0123456780");
  put(shorter, "012345678");
  put(longer, "0123456789!");
  write_bytes(at("folder/inside"), "x");
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);  // opening it would wait for a writer

  Reports reports;
  const std::vector files{good, empty, changed, shorter, longer, missing, folder, pipe};
  auto outcome = verify(files, reports.sink());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_THAT(outcome->failed,
              ElementsAre("folder", "gone/missing", "longer", "pipe", "sub/changed", "sub/shorter"));
  // The folder's content is not part of the build either.
  EXPECT_THAT(outcome->extras, ElementsAre("folder/inside"));

  const std::uint64_t total = 10 + 0 + 10 + 10 + 10 + 1 + 1 + 1;
  for (const Verifying& report : reports.seen) EXPECT_EQ(report.total_bytes, total);
  EXPECT_EQ(reports.most_done(), good.size + changed.size);  // files of the wrong size are never read
}

// The owner's execute bit against `executable`; a file whose bytes are wrong
// is failed whatever its mode.
TEST_F(Verify, AFileRightButForItsExecuteBitHasTheWrongMode) {
  const FileEntry lost = entry_of("bin/lost", {"run"}, true);
  const FileEntry gained = entry_of("gained", {"data"});
  const FileEntry kept = entry_of("bin/kept", {"run too"}, true);
  const FileEntry both = entry_of("both", {"bytes"}, true);
  put(lost, "run");
  put(gained, "data");
  put(kept, "run too");
  put(both, "other");
  ASSERT_EQ(::chmod(at("bin/lost").c_str(), 0655), 0);
  ASSERT_EQ(::chmod(at("gained").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(at("bin/kept").c_str(), 0100), 0);
  ASSERT_EQ(::chmod(at("both").c_str(), 0644), 0);
  auto outcome = verify({lost, gained, kept, both});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_THAT(outcome->failed, ElementsAre("both"));
  EXPECT_THAT(outcome->wrong_mode, ElementsAre("bin/lost", "gained"));
}

TEST_F(Verify, ReportsEveryPieceOfALargeFile) {
  std::string bytes(2 * VERIFY_PIECE_BYTES + 5, 'v');
  bytes[VERIFY_PIECE_BYTES + 7] = 'w';
  const FileEntry large = entry_of("large", {bytes});
  put(large, bytes);

  Reports reports;
  auto outcome = verify({large}, reports.sink());
  ASSERT_TRUE(outcome);
  EXPECT_THAT(outcome->failed, IsEmpty());
  const std::uint64_t total = large.size;
  EXPECT_THAT(reports.seen, ElementsAre(Verifying{VERIFY_PIECE_BYTES, total}, Verifying{2 * VERIFY_PIECE_BYTES, total},
                                        Verifying{total, total}));
}

TEST_F(Verify, AFileCutShortWhileItIsReadIsFailedNotAnError) {
  const std::string bytes(3 * VERIFY_PIECE_BYTES, 't');
  const FileEntry file = entry_of("cut", {bytes});
  put(file, bytes);

  Reports reports;
  const fs::path path = at("cut");
  auto outcome = verify({file}, reports.sink([&](const Verifying&) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_THAT(outcome->failed, ElementsAre("cut"));
  EXPECT_EQ(reports.most_done(), VERIFY_PIECE_BYTES);
}

TEST_F(Verify, ExtrasAreListedByBytesWithLinksAsFilesAndEmptyFoldersLeftOut) {
  const FileEntry named = entry_of("data/named", {"n"});
  put(named, "n");
  for (const char* extra : {"data/zz", "Zeta", "alpha", "data/deeper/y", "readme"}) write_bytes(at(extra), "e");
  fs::create_directories(at("empty/emptier"));
  fs::create_directories(root_.path() / "elsewhere");
  write_bytes(root_.path() / "elsewhere" / "outside", "o");
  fs::create_directory_symlink(root_.path() / "elsewhere", at("linked"));
  write_bytes(install_ / "bad\xFF\xC3name", "e");

  // "Readme" is compared byte for byte: the file on disk is "readme".
  auto outcome = verify({named, entry_of("Readme", {"e"})});
  ASSERT_TRUE(outcome);
  EXPECT_THAT(outcome->failed, ElementsAre("Readme"));
  EXPECT_THAT(outcome->extras, ElementsAre("Zeta", "alpha", "bad\uFFFD\uFFFDname", "data/deeper/y", "data/zz",
                                           "linked", "readme"));
}

TEST_F(Verify, NoInstallFolderFailsEveryFileAndHasNoExtras) {
  auto outcome = verify({entry_of("b", {"b"}), entry_of("a/x", {"a"})});
  ASSERT_TRUE(outcome);
  EXPECT_THAT(outcome->failed, ElementsAre("a/x", "b"));
  EXPECT_THAT(outcome->extras, IsEmpty());
}

TEST_F(Verify, AFileThatCannotBeOpenedFailsThePassWithIo) {
  const FileEntry good = entry_of("good", {"g"});
  put(good, "g");
  fs::create_directories(install_);
  fs::create_symlink("loop", at("loop"));  // ELOOP: there, but never readable
  auto outcome = verify({good, entry_of("loop", {"l"}), entry_of("missing", {"m"})});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<ClientError::Io>()) << outcome.error().to_string();
}

TEST_F(Verify, CancelEndsThePassBeforeTheNextFile) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 64; ++i) {
    files.push_back(entry_of("f" + std::to_string(i), {"bytes"}));
    put(files.back(), "bytes");
  }
  runtime::CancelFlag before;
  before.cancel();
  auto at_once = verify(files, {}, before);
  ASSERT_FALSE(at_once);
  EXPECT_TRUE(at_once.error().is<ClientError::Cancelled>());

  // Set by the first report: far fewer files have started than the pass holds.
  runtime::CancelFlag during;
  Reports reports;
  auto midway = verify(files, reports.sink([&](const Verifying&) { during.cancel(); }), during);
  ASSERT_FALSE(midway);
  EXPECT_TRUE(midway.error().is<ClientError::Cancelled>());
  EXPECT_LT(reports.seen.size(), files.size());
}

TEST_F(Verify, FindExtraFilesReadsTheInstalledManifest) {
  const GameDirs dirs = *game_dirs(root_.path(), "g");
  const FileEntry named = entry_of("b/named", {"n"});
  put(named, "n");
  write_bytes(at("b/other"), "o");
  write_bytes(at("a"), "o");

  auto without_manifest = find_extra_files(dirs);
  ASSERT_TRUE(without_manifest);
  EXPECT_THAT(*without_manifest, ElementsAre("a", "b/named", "b/other"));

  write_bytes(dirs.state / "manifest.json", core::manifest_to_json(manifest_of({named})));
  auto with_manifest = find_extra_files(dirs);
  ASSERT_TRUE(with_manifest);
  EXPECT_THAT(*with_manifest, ElementsAre("a", "b/other"));

  // A damaged one names no file, and stays for the job that sets it aside.
  write_bytes(dirs.state / "manifest.json", "{");
  auto damaged = find_extra_files(dirs);
  ASSERT_TRUE(damaged) << damaged.error().to_string();
  EXPECT_THAT(*damaged, ElementsAre("a", "b/named", "b/other"));
  EXPECT_EQ(read_bytes(dirs.state / "manifest.json"), "{");

  // One that cannot be read at all is the error it is.
  fs::remove(dirs.state / "manifest.json");
  fs::create_directories(dirs.state / "manifest.json");
  auto unreadable = find_extra_files(dirs);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<ClientError::Io>()) << unreadable.error().to_string();
}

}  // namespace
}  // namespace torvane::client
