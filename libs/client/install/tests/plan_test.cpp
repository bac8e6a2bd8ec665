#include "torvane/client/install/plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvane::client {
namespace {

using core::ChunkRef;
using core::FileEntry;
using core::Manifest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// A file whose chunks are laid end to end; the chunk sizes are given, the
// compressed size is the chunk's size halved.
FileEntry file(std::string path, std::string hash, std::vector<std::pair<std::string, std::uint32_t>> chunks,
               bool executable = false) {
  FileEntry entry{std::move(path), 0, std::move(hash), executable, {}};
  for (auto& [chunk_hash, size] : chunks) {
    entry.chunks.push_back(ChunkRef{chunk_hash, entry.size, size, size / 2});
    entry.size += size;
  }
  return entry;
}

Manifest manifest(std::vector<FileEntry> files) { return Manifest{1, "g", "2", std::nullopt, std::move(files)}; }

std::vector<std::string> paths(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

TEST(PlanUpdate, FreshInstallFetchesEveryDistinctChunkInFirstAppearanceOrder) {
  const auto files = std::vector{file("b", "B", {{"c2", 10}, {"c1", 20}}), file("a", "A", {{"c1", 20}, {"c3", 30}})};
  const InstallPlan plan = plan_update(std::nullopt, files);
  EXPECT_THAT(paths(plan.rebuild), ElementsAre("b", "a"));
  EXPECT_THAT(plan.chmod, IsEmpty());
  EXPECT_THAT(plan.remove, IsEmpty());
  EXPECT_THAT(plan.local_sources, IsEmpty());
  EXPECT_THAT(plan.chunks, ElementsAre(ChunkFetch{"c2", 10, 5}, ChunkFetch{"c1", 20, 10}, ChunkFetch{"c3", 30, 15}));
}

TEST(PlanUpdate, EqualBuildsPlanNothing) {
  const Manifest m = manifest({file("a", "A", {{"c1", 4}}), file("d/b", "B", {{"c2", 4}})});
  const InstallPlan plan = plan_update(m, m.files);
  EXPECT_THAT(plan.rebuild, IsEmpty());
  EXPECT_THAT(plan.chmod, IsEmpty());
  EXPECT_THAT(plan.remove, IsEmpty());
  EXPECT_THAT(plan.chunks, IsEmpty());
  EXPECT_THAT(plan.local_sources, IsEmpty());
  EXPECT_EQ(download_size(m, m), std::make_pair(std::string("2"), std::uint64_t{0}));
}

TEST(PlanUpdate, ExecutableFlagAloneIsAChmodAndDownloadsNothing) {
  const Manifest old = manifest({file("run", "R", {{"c1", 8}})});
  const Manifest next = manifest({file("run", "R", {{"c1", 8}}, true)});
  const InstallPlan plan = plan_update(old, next.files);
  EXPECT_THAT(plan.rebuild, IsEmpty());
  EXPECT_THAT(paths(plan.chmod), ElementsAre("run"));
  EXPECT_TRUE(plan.chmod[0].executable);
  EXPECT_EQ(download_size(old, next).second, 0u);
}

TEST(PlanUpdate, SameHashAndSizeCutDifferentlyIsUnchanged) {
  const Manifest old = manifest({file("a", "A", {{"c1", 4}, {"c2", 4}})});
  const auto next = std::vector{file("a", "A", {{"c9", 8}})};
  const InstallPlan plan = plan_update(old, next);
  EXPECT_THAT(plan.rebuild, IsEmpty());
  EXPECT_THAT(plan.chunks, IsEmpty());
}

TEST(PlanUpdate, MovedFileIsCopiedFromItsOldPlace) {
  const Manifest old = manifest({file("x", "X", {{"s", 4}}), file("old", "F", {{"c1", 4}, {"s", 4}})});
  const auto next = std::vector{file("x", "X", {{"s", 4}}), file("new", "F", {{"c1", 4}, {"s", 4}})};
  const InstallPlan plan = plan_update(old, next);
  EXPECT_THAT(paths(plan.rebuild), ElementsAre("new"));
  EXPECT_THAT(plan.remove, ElementsAre("old"));
  EXPECT_THAT(plan.chunks, IsEmpty());
  // "s" occurs first in x, so it is copied from there.
  EXPECT_THAT(plan.local_sources, UnorderedElementsAre(Pair("c1", LocalSource{"old", 0, 4}),
                                                       Pair("s", LocalSource{"x", 0, 4})));
}

TEST(PlanUpdate, ChangedFileKeepsItsUnchangedChunksLocal) {
  const Manifest old = manifest({file("a", "A1", {{"c1", 4}, {"c2", 6}, {"c3", 2}})});
  const auto next = std::vector{file("a", "A2", {{"c1", 4}, {"c2", 6}, {"n1", 3}})};
  const InstallPlan plan = plan_update(old, next);
  EXPECT_THAT(paths(plan.rebuild), ElementsAre("a"));
  EXPECT_THAT(plan.chunks, ElementsAre(ChunkFetch{"n1", 3, 1}));
  EXPECT_THAT(plan.local_sources, UnorderedElementsAre(Pair("c1", LocalSource{"a", 0, 4}),
                                                       Pair("c2", LocalSource{"a", 4, 6})));
}

TEST(PlanUpdate, SharedNewChunkIsFetchedOnceWithItsFirstSizes) {
  FileEntry b = file("b", "B", {{"n", 9}});
  b.chunks[0].zsize = 77;  // a later occurrence with other sizes adds nothing
  const auto next = std::vector{file("a", "A", {{"n", 8}}), b};
  const InstallPlan plan = plan_update(manifest({}), next);
  EXPECT_THAT(plan.chunks, ElementsAre(ChunkFetch{"n", 8, 4}));
}

TEST(PlanUpdate, ChunkHeldTwiceIsTakenFromItsFirstOccurrence) {
  const Manifest old = manifest({file("p", "P", {{"z", 2}, {"s", 4}, {"s", 4}}), file("q", "Q", {{"s", 4}})});
  const auto next = std::vector{file("p", "P", {{"z", 2}, {"s", 4}, {"s", 4}}), file("r", "R", {{"s", 4}})};
  const InstallPlan plan = plan_update(old, next);
  EXPECT_THAT(paths(plan.rebuild), ElementsAre("r"));
  EXPECT_THAT(plan.remove, ElementsAre("q"));
  EXPECT_THAT(plan.local_sources, UnorderedElementsAre(Pair("s", LocalSource{"p", 2, 4})));
}

TEST(PlanUpdate, PathsCompareByBytes) {
  const Manifest old = manifest({file("Data/A.pak", "A", {{"c", 4}})});
  const auto next = std::vector{file("data/a.pak", "A", {{"c", 4}})};
  const InstallPlan plan = plan_update(old, next);
  EXPECT_THAT(paths(plan.rebuild), ElementsAre("data/a.pak"));
  EXPECT_THAT(plan.remove, ElementsAre("Data/A.pak"));
  EXPECT_THAT(plan.chunks, IsEmpty());
}

TEST(PlanUpdate, EmptyNewBuildRemovesEverythingInInstalledOrder) {
  const Manifest old = manifest({file("z", "Z", {{"c1", 1}}), file("a", "A", {{"c2", 1}})});
  const InstallPlan plan = plan_update(old, {});
  EXPECT_THAT(plan.remove, ElementsAre("z", "a"));
  EXPECT_THAT(plan.rebuild, IsEmpty());
  EXPECT_THAT(plan.chunks, IsEmpty());
  EXPECT_THAT(plan.local_sources, IsEmpty());
}

TEST(PlanUpdate, RepeatedInstalledPathUsesTheLaterEntry) {
  const Manifest old = manifest({file("a", "OLD", {{"c1", 4}}), file("a", "A", {{"c2", 4}})});
  const InstallPlan plan = plan_update(old, std::vector{file("a", "A", {{"c2", 4}})});
  EXPECT_THAT(plan.rebuild, IsEmpty());
  EXPECT_THAT(plan.remove, IsEmpty());
}

TEST(PlanRepair, RebuildsOnlyTheFailedFilesFromTheirFirstOccurrence) {
  const auto files = std::vector{file("a", "A", {{"s", 4}}), file("b", "B", {{"b1", 3}, {"s", 4}, {"b2", 5}}),
                                 file("c", "C", {{"c1", 2}})};
  const InstallPlan plan = plan_repair(files, {"b"});
  EXPECT_THAT(paths(plan.rebuild), ElementsAre("b"));
  EXPECT_THAT(plan.chmod, IsEmpty());
  EXPECT_THAT(plan.remove, IsEmpty());
  EXPECT_THAT(plan.chunks, IsEmpty());
  EXPECT_THAT(plan.local_sources, UnorderedElementsAre(Pair("b1", LocalSource{"b", 0, 3}),
                                                       Pair("s", LocalSource{"a", 0, 4}),
                                                       Pair("b2", LocalSource{"b", 7, 5})));
  EXPECT_THAT(plan_repair(files, {}).rebuild, IsEmpty());
}

TEST(DownloadSize, SumsCompressedSizesOfTheChunksToFetch) {
  const Manifest old = manifest({file("a", "A1", {{"c1", 40}})});
  const Manifest next = manifest({file("a", "A2", {{"c1", 40}, {"n1", 10}, {"n2", 6}}), file("b", "B", {{"n1", 10}})});
  EXPECT_EQ(download_size(old, next), std::make_pair(std::string("2"), std::uint64_t{5 + 3}));
  EXPECT_EQ(download_size(std::nullopt, next).second, 20u + 5 + 3);
}

}  // namespace
}  // namespace torvane::client
