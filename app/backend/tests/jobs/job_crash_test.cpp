// Whole install and update jobs, each run by torvane-job in a child process
// that the crash hook kills at a chosen file operation. After each kill the
// game's folders must tell a consistent story, and a second, unhindered job
// must bring the game to the new build with every file in place.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "torvane/backend/jobs/install_job.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/game_status.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/random_bytes.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;

constexpr const char* SLUG = "vale";

// --- files on the disk

using testkit::read_file;

// Bytes that do not repeat, so that no two chunks of a build share a hash.
std::string noise(std::uint64_t seed, std::size_t size) {
  return std::string(as_text(testkit::pseudo_random(size, seed)));
}

// What a folder holds: each regular file's bytes and whether it is executable.
struct FileState {
  std::string bytes;
  bool executable = false;
  friend bool operator==(const FileState&, const FileState&) = default;
  friend void PrintTo(const FileState& file, std::ostream* out) {
    *out << file.bytes.size() << " bytes " << core::blake3_hex(file.bytes).substr(0, 12)
         << (file.executable ? " executable" : "");
  }
};
using Tree = std::map<std::string, FileState>;

// A folder that does not exist holds nothing; anything but plain files and
// folders shows up under a name no build uses.
Tree tree_of(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).generic_string();
    if (entry.is_symlink() || (!entry.is_regular_file() && !entry.is_directory())) {
      tree["<odd> " + path] = {};
    } else if (entry.is_regular_file()) {
      const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      tree[path] = FileState{read_file(entry.path()), executable};
    }
  }
  return tree;
}

// One build as published: path to bytes, and the paths published executable.
struct Build {
  std::string version;
  std::map<std::string, std::string> files;
  std::set<std::string> executables;

  Tree tree() const {
    Tree tree;
    for (const auto& [path, bytes] : files) tree[path] = FileState{bytes, executables.count(path) > 0};
    return tree;
  }
};

// 1.0: a few files of 2 to 64 KB.
Build first_build() {
  Build build{"1.0", {}, {"bin/game"}};
  build.files["bin/game"] = noise(1, 40'000);
  build.files["data/big.pak"] = noise(2, 64'000);
  build.files["data/level1.dat"] = noise(3, 24'000);
  build.files["legacy/old.dat"] = noise(4, 20'000);
  build.files["tools/run.sh"] = noise(5, 2'000);
  build.files["readme.txt"] = noise(6, 3'000);
  return build;
}

// 1.1: big.pak changed in the middle (most of its chunks come from the
// installed file), readme.txt replaced, legacy/old.dat removed with its
// folder, two files added (one executable), run.sh made executable.
Build second_build() {
  Build build = first_build();
  build.version = "1.1";
  build.files["data/big.pak"].replace(30'000, 2'000, noise(7, 2'500));
  build.files["readme.txt"] = noise(8, 3'500);
  build.files.erase("legacy/old.dat");
  build.files["data/level2.dat"] = noise(9, 30'000);
  build.files["bin/launcher"] = noise(10, 20'000);
  build.executables.insert({"bin/launcher", "tools/run.sh"});
  return build;
}

// --- the job program in a child process

using testkit::ChildRun;

// Runs torvane-job with TORVANE_CRASH_AT set to `crash_at` (unset when empty).
ChildRun run_job(const std::vector<std::string>& args, const std::string& crash_at) {
  return testkit::run_child(TORVANE_JOB_PROGRAM, args,
                            {crash_at.empty() ? "TORVANE_CRASH_AT" : "TORVANE_CRASH_AT=" + crash_at});
}

// --- what the game's folders say after a kill

// The stages a job leaves the disk in, as far as the disk can tell them apart.
enum class Stage {
  Fetching,  // no staged.json, old build untouched, nothing rebuilt yet
  Building,  // no staged.json, old build untouched, some files rebuilt
  Staged,    // staged.json of the new build, old build untouched
  Applying,  // staged.json, install folder partly changed, manifest.json still old
  Applied,   // manifest.json names the new build, staged.json still there
  Done,      // manifest.json names the new build, no downloading folder
};

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Fetching: return "fetching";
    case Stage::Building: return "building";
    case Stage::Staged: return "staged";
    case Stage::Applying: return "applying";
    case Stage::Applied: return "applied";
    case Stage::Done: return "done";
  }
  return "?";
}

// The invariant after a kill at any point, going from `old` (none for a
// first install) to `next`:
//  - manifest.json names the new version: the install folder holds exactly
//    the new build (every file byte for byte, executable flags, nothing the
//    new build lacks);
//  - manifest.json names the old version (or is absent) without staged.json:
//    the install folder holds exactly the old build (or nothing);
//  - manifest.json names the old version (or is absent) with staged.json:
//    staged.json is the new build's, every file still in the staging folder
//    holds that path's bytes of the new build (nothing staged lost a byte),
//    and every path of the install folder belongs to one of the two builds
//    and holds that path's bytes of one of them, never a partly written file.
// Returns the stage, or a failure message.
Result<Stage, std::string> observe(const client::GameDirs& dirs, const std::optional<Build>& old, const Build& next) {
  auto manifest = client::load_manifest_json(dirs);
  if (!manifest) return fail("manifest.json unreadable: " + manifest.error().to_string());
  auto staged = client::read_staged_update(dirs);
  if (!staged) return fail("staged.json unreadable: " + staged.error().to_string());
  const Tree installed = tree_of(dirs.install);
  const std::optional<std::string> version = *manifest ? std::optional((*manifest)->version) : std::nullopt;

  if (version == next.version) {
    if (installed != next.tree()) return fail(fmt::format("manifest.json names {} before its files are in place", next.version));
    return *staged ? Stage::Applied : Stage::Done;
  }
  if (version != (old ? std::optional(old->version) : std::nullopt)) {
    return fail(fmt::format("manifest.json names {}", version.value_or("nothing")));
  }
  const Tree before = old ? old->tree() : Tree{};
  if (!*staged) {
    if (installed != before) return fail("the install folder changed before staged.json was written");
    return tree_of(dirs.downloading / "staging").empty() ? Stage::Fetching : Stage::Building;
  }
  if ((*staged)->manifest.version != next.version) return fail("staged.json holds " + (*staged)->manifest.version);
  const Tree after = next.tree();
  for (const auto& [path, state] : tree_of(dirs.downloading / "staging")) {
    const auto will = after.find(path);
    if (will == after.end() || will->second != state) return fail(path + " is staged without the new build's bytes");
  }
  for (const auto& [path, state] : installed) {
    const auto was = before.find(path);
    const auto will = after.find(path);
    if ((was == before.end() || was->second.bytes != state.bytes) &&
        (will == after.end() || will->second.bytes != state.bytes)) {
      return fail(path + " holds bytes of neither build");
    }
  }
  return installed == before ? Stage::Staged : Stage::Applying;
}

// --- the fixture

class JobCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    served_.add_game(SLUG, "public", "Vale");
  }

  void TearDown() override { served_.stop(); }

  // Small chunks, so that each file has many and a job does many writes.
  core::Manifest publish(const Build& build) {
    server::test::PublishOptions options;
    options.executables.assign(build.executables.begin(), build.executables.end());
    options.launch = "bin/game";
    return served_.publish(SLUG, build.version, build.files, options).manifest;
  }

  // Installs the first build and keeps a copy of the library as it stands.
  void install_and_keep(const Build& old, const fs::path& pristine) {
    const ChildRun install = job("install");
    ASSERT_TRUE(install.succeeded()) << install.describe();
    ASSERT_EQ(tree_of(dirs_.install), old.tree());
    fs::copy(library_, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  ChildRun job(const std::string& kind, const std::string& crash_at = "") {
    return run_job({"--api", served_.base_url(), "--library", library_.string(), "--game", SLUG, "--kind", kind},
                   crash_at);
  }

  // The library as `pristine` holds it (nothing when it is empty).
  void restore(const fs::path& pristine) {
    fs::remove_all(library_);
    if (!pristine.empty()) fs::copy(pristine, library_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // A job of `kind` killed at `crash_at`, expected to leave one of the
  // `expected` stages; then the same job again, unhindered, and a repair.
  // Stopped as by a power cut, what was not flushed is lost first, which may
  // leave an earlier stage; the folders must tell a consistent story all the same.
  void crash_and_rerun(const std::string& kind, const std::string& crash_at, const std::vector<Stage>& expected,
                       const std::optional<Build>& old, const Build& next, bool power_loss = false) {
    SCOPED_TRACE(fmt::format("{} {} at {}", kind, power_loss ? "cut off" : "killed", crash_at));
    const ChildRun crashed = job(kind, power_loss ? crash_at + ":power-loss" : crash_at);
    if (expected == std::vector{Stage::Done}) {
      ASSERT_TRUE(crashed.succeeded()) << crashed.describe();
    } else {
      ASSERT_TRUE(crashed.killed_by(SIGKILL)) << crashed.describe();
    }
    auto stage = observe(dirs_, old, next);
    ASSERT_TRUE(stage) << stage.error();
    std::vector<std::string_view> names;
    for (const Stage allowed : expected) names.push_back(stage_name(allowed));
    if (!power_loss) {
      EXPECT_THAT(names, ::testing::Contains(stage_name(*stage)));
    }

    const ChildRun again = job(kind);
    ASSERT_TRUE(again.succeeded()) << again.describe();
    auto manifest = client::load_manifest_json(dirs_);
    ASSERT_TRUE(manifest && *manifest);
    EXPECT_EQ((*manifest)->version, next.version);
    EXPECT_EQ(tree_of(dirs_.install), next.tree());
    EXPECT_FALSE(fs::exists(dirs_.downloading));

    const ChildRun repair = job("repair");
    ASSERT_TRUE(repair.succeeded()) << repair.describe();
    EXPECT_EQ(repair.out, "Every file checked out.\n");
  }

  server::test::ServedCatalogue served_;
  fs::path root_ = served_.folder();
  fs::path library_ = root_ / "library";
  client::GameDirs dirs_ = *client::game_dirs(library_, SLUG);

};

// The folders below the root that the paths lie in, each once.
std::uint64_t folders_of(const std::vector<std::string>& paths) {
  std::set<std::string> folders;
  for (const std::string& path : paths) {
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  }
  return folders.size();
}

std::vector<std::string> paths_of(const std::vector<core::FileEntry>& files) {
  std::vector<std::string> paths;
  for (const core::FileEntry& file : files) paths.push_back(file.path);
  return paths;
}

// A crash point: an operation and its count, and the stages it may leave
// (files are built while chunks download, so some points fall in either).
struct Point {
  std::string op;
  std::uint64_t count;
  std::vector<Stage> stages;
  const char* where;
};

// The counts of an update's file operations follow from the plan: each
// downloaded chunk is stored with one create, write and rename; each rebuilt
// file with one create, chmod and write; then the file system is flushed
// once (syncfs); staged.json and manifest.json with create, write, fsync,
// rename and a flush of their folder; the stage and the apply take the game's lock once
// each; before manifest.json the apply flushes the folders it changed (the
// games folder, the install folder and each folder of a rebuilt or removed
// path); it removes the old file and its emptied folder before it removes
// the downloading folder.
TEST_F(JobCrash, AnUpdateKilledAnywhereEndsAtTheNewBuildWhenRunAgain) {
  const Build old = first_build();
  const Build next = second_build();
  const core::Manifest installed = publish(old);
  const fs::path pristine = root_ / "pristine";
  ASSERT_NO_FATAL_FAILURE(install_and_keep(old, pristine));
  const core::Manifest manifest = publish(next);
  const client::InstallPlan plan = client::plan_update(installed, manifest.files);
  const std::uint64_t chunks = plan.chunks.size();
  const std::uint64_t rebuilt = plan.rebuild.size();
  ASSERT_EQ(rebuilt, 4u);
  ASSERT_EQ(plan.chmod.size(), 1u);
  ASSERT_FALSE(plan.local_sources.empty());
  ASSERT_GT(chunks, 40u);
  std::vector<std::string> changed = paths_of(plan.rebuild);
  changed.insert(changed.end(), plan.remove.begin(), plan.remove.end());
  const std::uint64_t changed_folders = 2 + folders_of(changed);

  const std::vector<Point> points{
      {"rename", chunks / 2, {Stage::Fetching, Stage::Building}, "half the chunks stored"},
      {"chmod", 1, {Stage::Building}, "the first rebuilt file just created"},
      {"syncfs", 1, {Stage::Building}, "every rebuilt file written, none flushed"},
      {"rename", chunks + 1, {Stage::Building}, "staged.json written under its temporary name"},
      {"lock", 2, {Stage::Staged}, "staged.json in place, the apply not begun"},
      {"rename", chunks + 2, {Stage::Applying}, "the old file removed, nothing moved yet"},
      {"rename", chunks + 1 + rebuilt / 2, {Stage::Applying}, "half the rebuilt files moved"},
      {"chmod", rebuilt + 1, {Stage::Applying}, "every file moved, the executable flag not set"},
      {"fsync", 2 + 1, {Stage::Applying}, "every file moved, the folders not flushed"},
      {"fsync", 2 + changed_folders, {Stage::Applying}, "one folder left to flush"},
      {"rename", chunks + rebuilt + 2, {Stage::Applying}, "manifest.json written under its temporary name"},
      {"remove", 3, {Stage::Applied}, "manifest.json in place, the downloading folder kept"},
      {"rename", 1'000'000, {Stage::Done}, "never reached"},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.where);
    for (const bool power_loss : {false, true}) {
      if (power_loss && point.stages == std::vector{Stage::Done}) continue;
      restore(pristine);
      crash_and_rerun("update", fmt::format("{}:{}", point.op, point.count), point.stages, old, next, power_loss);
      if (HasFatalFailure()) return;
    }
  }
}

// An update killed while it applies, and then the channel moves on before
// the job runs again: here back to the old files under a new version. The
// files the interrupted apply replaced, removed or re-flagged must not be
// taken for the old build's just because manifest.json still names it.
TEST_F(JobCrash, AnUpdateKilledWhileApplyingThenOvertakenByAnotherBuild) {
  const Build old = first_build();
  const Build next = second_build();
  const core::Manifest installed = publish(old);
  ASSERT_TRUE(job("install").succeeded());
  const core::Manifest manifest = publish(next);
  const std::uint64_t rebuilt = client::plan_update(installed, manifest.files).rebuild.size();

  const ChildRun crashed = job("update", fmt::format("chmod:{}", rebuilt + 1));
  ASSERT_TRUE(crashed.killed_by(SIGKILL)) << crashed.describe();
  auto stage = observe(dirs_, old, next);
  ASSERT_TRUE(stage) << stage.error();
  ASSERT_EQ(stage_name(*stage), stage_name(Stage::Applying));

  Build rollback = first_build();
  rollback.version = "1.2";
  publish(rollback);
  const ChildRun again = job("update");
  ASSERT_TRUE(again.succeeded()) << again.describe();
  auto now = client::load_manifest_json(dirs_);
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->version, "1.2");
  EXPECT_EQ(tree_of(dirs_.install), rollback.tree());
  EXPECT_FALSE(fs::exists(dirs_.downloading));
  const ChildRun repair = job("repair");
  ASSERT_TRUE(repair.succeeded()) << repair.describe();
  EXPECT_EQ(repair.out, "Every file checked out.\n");
}

// An update killed while it applies, or cut off as by a power loss, and then
// the launcher started on the library: the apply is finished as soon as the
// libraries are loaded, and until then the game is not offered to play.
TEST_F(JobCrash, AnUpdateStoppedWhileApplyingIsFinishedWhenTheLauncherStarts) {
  const Build old = first_build();
  const Build next = second_build();
  const core::Manifest installed = publish(old);
  const fs::path pristine = root_ / "pristine";
  ASSERT_NO_FATAL_FAILURE(install_and_keep(old, pristine));
  const core::Manifest manifest = publish(next);
  const client::InstallPlan plan = client::plan_update(installed, manifest.files);
  const std::uint64_t chunks = plan.chunks.size();
  const std::uint64_t rebuilt = plan.rebuild.size();

  for (const std::string& crash_at :
       {fmt::format("rename:{}", chunks + 2), fmt::format("rename:{}", chunks + 1 + rebuilt / 2),
        fmt::format("chmod:{}", rebuilt + 1), fmt::format("rename:{}", chunks + rebuilt + 2)}) {
    for (const bool power_loss : {false, true}) {
      SCOPED_TRACE(fmt::format("{} at {}", power_loss ? "cut off" : "killed", crash_at));
      restore(pristine);
      const ChildRun crashed = job("update", power_loss ? crash_at + ":power-loss" : crash_at);
      ASSERT_TRUE(crashed.killed_by(SIGKILL)) << crashed.describe();
      auto stage = observe(dirs_, old, next);
      ASSERT_TRUE(stage) << stage.error();
      if (!power_loss) {
        ASSERT_EQ(stage_name(*stage), stage_name(Stage::Applying));
      }

      runtime::Runtime rt;
      rt.start();
      LauncherSetup setup;
      setup.io = rt.io_executor();
      setup.blocking = rt.blocking_executor();
      setup.clock = std::make_shared<runtime::SteadyClock>();
      setup.events = std::make_shared<test::RecordingSink>();
      setup.opener = std::make_shared<test::RecordingOpener>();
      setup.job_body = run_install_job;
      setup.after_exit = apply_after_exit_task;
      setup.settings.api_url = served_.base_url();
      setup.settings.libraries = {library_.string()};
      setup.remote = client::build_remote_client(rt.io_executor(), served_.base_url());
      auto launcher = LauncherState::create(std::move(setup));
      load_libraries(*launcher);
      auto game = [&] { return launcher->with_engine([](EngineState& engine) { return *engine.find_game(SLUG); }); };
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      for (;;) {
        const GameEntry now = game();
        if (can_play(now)) {
          ASSERT_EQ(now.installed_version, next.version) << "offered to play before the apply";
        }
        if (!now.staged_version || now.error) break;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the apply never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const GameEntry done = game();
      EXPECT_EQ(done.error, std::nullopt);
      EXPECT_EQ(done.installed_version, next.version);
      EXPECT_TRUE(can_play(done));
      EXPECT_EQ(tree_of(dirs_.install), next.tree());
      EXPECT_FALSE(fs::exists(dirs_.downloading));
      launcher.reset();
      rt.stop();
      rt.join();
      if (HasFailure()) return;
    }
  }
}

// A first install writes library.json and install.json (a create, a flushed
// write, a rename and a folder flush each) first; every chunk is then
// written straight to its places, the first write of a file making it (one
// create for the file and a write per place); each file of several chunks is
// read back; one flush of the file system (syncfs) makes them all durable
// before staged.json is written; the apply moves the whole staging folder and
// flushes the two folders that the move changed.
TEST_F(JobCrash, AFirstInstallKilledMidwayEndsInstalledWhenRunAgain) {
  const Build build = first_build();
  const core::Manifest manifest = publish(build);
  const std::uint64_t chunks = client::plan_update(std::nullopt, manifest.files).chunks.size();
  ASSERT_GT(chunks, 40u);

  const std::vector<Point> points{
      // Other stores may pass their own creates while the kill lands.
      {"create", 3, {Stage::Fetching, Stage::Building}, "the first chunk about to be written"},
      {"create", 2 + chunks / 2, {Stage::Building}, "half the chunks written"},
      {"syncfs", 1, {Stage::Building}, "every file written and read back, none flushed"},
      {"rename", 3, {Stage::Building}, "every file flushed, staged.json under its temporary name"},
      {"lock", 2, {Stage::Staged}, "staged.json in place, the apply not begun"},
      {"fsync", 4 + 2 + 1, {Stage::Applying}, "the staging folder moved, not flushed"},
      {"rename", 5, {Stage::Applying}, "the staging folder moved, manifest.json not written"},
      {"remove", 1, {Stage::Applied}, "manifest.json in place, the downloading folder kept"},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.where);
    for (const bool power_loss : {false, true}) {
      restore({});
      crash_and_rerun("install", fmt::format("{}:{}", point.op, point.count), point.stages, std::nullopt, build,
                      power_loss);
      if (HasFatalFailure()) return;
    }
  }
}

// An install that finds a damaged install.json sets it aside (a rename) and
// then writes the record anew (a create, a flushed write, a rename and a
// flush of the folder). Stopped at either rename, killed or cut off, the
// next install finds the damaged record or none, and claims the game all
// the same.
TEST_F(JobCrash, AnInstallStoppedWhileItSetsADamagedRecordAsideClaimsTheGameWhenRunAgain) {
  const Build build = first_build();
  publish(build);
  const fs::path pristine = root_ / "pristine";
  ASSERT_NO_FATAL_FAILURE(install_and_keep(build, pristine));
  const std::string damaged = read_file(dirs_.install_json()).substr(0, 20);
  for (const std::string crash_at : {"rename:1", "rename:2"}) {
    for (const bool power_loss : {false, true}) {
      SCOPED_TRACE(fmt::format("{} at {}", power_loss ? "cut off" : "killed", crash_at));
      restore(pristine);
      testkit::write_file(dirs_.install_json(), damaged);
      const ChildRun crashed = job("install", power_loss ? crash_at + ":power-loss" : crash_at);
      ASSERT_TRUE(crashed.killed_by(SIGKILL)) << crashed.describe();
      // The damaged record where it was, or set aside with none in its place.
      auto left = client::read_install_state(dirs_);
      if (left) {
        EXPECT_EQ(*left, std::nullopt);
        EXPECT_EQ(read_file(dirs_.install_json().string() + ".broken"), damaged);
      } else {
        EXPECT_TRUE(left.error().is<client::ClientError::Json>()) << left.error().to_string();
        EXPECT_TRUE(crash_at == "rename:1" || power_loss) << "the set-aside was not the first rename";
      }
      EXPECT_EQ(tree_of(dirs_.install), build.tree());

      const ChildRun again = job("install");
      ASSERT_TRUE(again.succeeded()) << again.describe();
      auto record = client::read_install_state(dirs_);
      ASSERT_TRUE(record && *record) << (record ? "none" : record.error().to_string());
      EXPECT_EQ((*record)->game, SLUG);
      EXPECT_EQ(read_file(dirs_.install_json().string() + ".broken"), damaged);
      EXPECT_EQ(tree_of(dirs_.install), build.tree());
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace torvane::backend
