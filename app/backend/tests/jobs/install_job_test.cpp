// Whole install, update and repair jobs as the launcher runs them, against
// the local catalogue server: what lands on disk, what the server was asked,
// and what the game's entry shows afterwards.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <spawn.h>
#include <sys/wait.h>

#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/play/launch.hpp"
#include "torvane/backend/state/game_status.hpp"
#include "torvane/backend/testing/game_processes.hpp"
#include "torvane/backend/testing/game_watch.hpp"
#include "torvane/backend/testing/served_launcher.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/install/uninstall.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/space.hpp"

extern char** environ;

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;
using server::Fault;
using server::FileMap;
using server::Route;
using test::JobOutcome;
using test::ServedLauncher;

// Distinct, content-chunked bytes.
std::string text(const std::string& seed, std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += fmt::format("{}:{};", seed, bytes.size() * 7919 % 100003);
  bytes.resize(size);
  return bytes;
}

using testkit::read_file;
using testkit::write_file;

// Every regular file below `folder`, "/"-joined, with its bytes.
FileMap files_in(const fs::path& folder) {
  FileMap found;
  if (!fs::exists(folder)) return found;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) found[fs::relative(item.path(), folder).generic_string()] = read_file(item.path());
  }
  return found;
}

std::set<std::string> chunk_hashes(const core::Manifest& manifest) {
  std::set<std::string> hashes;
  for (const auto& file : manifest.files) {
    for (const auto& chunk : file.chunks) hashes.insert(chunk.hash);
  }
  return hashes;
}

const FileMap V1{{"bin/start", text("start", 2000)},
                  {"data/a.pak", text("a", 6000)},
                  {"data/b.pak", text("b", 4000)},
                  {"readme.txt", text("readme", 300)}};

class InstallJob : public ServedLauncher {};

TEST_F(InstallJob, InstallsUpdatesAndChecksAGame) {
  const core::Manifest v1 = publish("1.0", V1, {"bin/start"});
  EXPECT_EQ(run_job(JobKind::Install).error, std::nullopt);
  EXPECT_EQ(files_in(dirs().install), V1);
  EXPECT_TRUE(fs::exists(library_ / "library.json"));  // the default library, made for the job
  auto state = client::read_install_state(dirs());
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->name, "g");
  EXPECT_EQ((*state)->platform, std::string(core::NATIVE_PLATFORM));
  GameEntry game = entry();
  ASSERT_TRUE(game.location);
  EXPECT_EQ(game.location->root, library_);
  EXPECT_EQ(game.installed_version, "1.0");
  ASSERT_TRUE(game.latest);
  EXPECT_EQ(game.latest->version, "1.0");

  // One changed file, one gone, one new: only the chunks 1.0 lacks are fetched, each once.
  FileMap v2_files = V1;
  v2_files["data/b.pak"] = text("b", 4000).substr(0, 2000) + text("b2", 2500);
  v2_files.erase("readme.txt");
  v2_files["data/c.pak"] = text("c", 1500);
  const core::Manifest v2 = publish("1.1", v2_files, {"bin/start"});
  server_->log().clear();
  EXPECT_EQ(run_job(JobKind::Update).error, std::nullopt);
  EXPECT_EQ(files_in(dirs().install), v2_files);
  std::set<std::string> fetched;
  for (const auto& request : chunk_requests()) EXPECT_TRUE(fetched.insert(request.target).second) << request.target;
  std::set<std::string> expected;
  const std::set<std::string> old_chunks = chunk_hashes(v1);
  for (const std::string& hash : chunk_hashes(v2)) {
    if (!old_chunks.contains(hash)) expected.insert(fmt::format("/cdn/chunks/{}.zst", hash));
  }
  EXPECT_EQ(fetched, expected);
  game = entry();
  EXPECT_EQ(game.installed_version, "1.1");
  EXPECT_EQ(game.download_estimate, std::nullopt);
  EXPECT_FALSE(fs::exists(dirs().downloading));

  server_->log().clear();
  const JobOutcome checked = run_job(JobKind::Repair);
  EXPECT_EQ(checked.error, std::nullopt);
  EXPECT_EQ(checked.notice, "Every file checked out.");
  EXPECT_TRUE(chunk_requests().empty());
}

TEST_F(InstallJob, RepairRebuildsChangedTruncatedAndDeletedFilesAndNamesExtras) {
  FileMap files = V1;
  files["data/many.pak"] = text("many", 5000);
  const core::Manifest v1 = publish("1.0", files);
  for (const auto& file : v1.files) {
    if (file.path == "data/many.pak") {
      ASSERT_GE(file.chunks.size(), 5u);
    }
  }
  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);

  const fs::path install = dirs().install;
  std::string changed = files["data/a.pak"];
  changed[3000] ^= 0x5a;
  write_file(install / "data/a.pak", changed);
  fs::resize_file(install / "data/b.pak", 1000);
  fs::remove(install / "data/many.pak");
  write_file(install / "notes.txt", "mine");

  const JobOutcome repaired = run_job(JobKind::Repair);
  EXPECT_EQ(repaired.error, std::nullopt);
  EXPECT_EQ(repaired.notice,
            "Repaired 3 files. 1 other file in the folder isn't part of the game (notes.txt). It was left alone.");
  FileMap expected = files;
  expected["notes.txt"] = "mine";
  EXPECT_EQ(files_in(install), expected);
  EXPECT_EQ(entry().installed_version, "1.0");
}

TEST_F(InstallJob, UninstallKeepsOrDeletesTheExtraFiles) {
  publish("1.0", V1);
  for (const client::ExtraFiles extras : {client::ExtraFiles::Keep, client::ExtraFiles::Delete}) {
    ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
    write_file(dirs().install / "saves/slot1", "progress");
    ASSERT_TRUE(client::uninstall_task(dirs(), extras));
    if (extras == client::ExtraFiles::Keep) {
      EXPECT_EQ(files_in(dirs().install), (FileMap{{"saves/slot1", "progress"}}));
    } else {
      EXPECT_FALSE(fs::exists(dirs().install));
    }
    EXPECT_FALSE(fs::exists(dirs().state));
    EXPECT_FALSE(fs::exists(dirs().downloading));
  }
}

TEST_F(InstallJob, APrivateGameInstallsThroughTheGrant) {
  add_game("p", "private");
  ASSERT_TRUE(server_->catalogue().add_user("ann@example.com", "Ann"));
  ASSERT_TRUE(server_->catalogue().give_access("ann@example.com", "p", "stable"));
  const std::string token = server_->accounts().open_session("ann@example.com");
  auto granted = runtime::block_on(runtime_.io_executor(),
                                   client::request_access_grant(*launcher_->current_remote(), token));
  ASSERT_TRUE(granted) << granted.error().to_string();
  const FileMap files{{"p.bin", text("p", 3000)}};
  publish("2.0+b", files, {}, "p");
  list_game("p");

  EXPECT_EQ(run_job(JobKind::Install, "p").error, std::nullopt);
  EXPECT_EQ(files_in(dirs("p").install), files);
  const auto chunks = chunk_requests();
  ASSERT_FALSE(chunks.empty());
  for (const auto& request : chunks) {
    EXPECT_TRUE(request.target.starts_with("/api/private/chunks/")) << request.target;
    EXPECT_TRUE(request.target.ends_with(".zst?game=p&version=2.0%2Bb")) << request.target;
    EXPECT_NE(request.header(client::GRANT_HEADER), nullptr);
  }
}

TEST_F(InstallJob, AnUpdateWaitsWhileTheGameRunsAndIsAppliedOnceItHasExited) {
  // The game runs until the test opens its gate.
  const fs::path gate = served_.folder() / "gate";
  ASSERT_TRUE(test::make_gate(gate));
  FileMap v1 = V1;
  v1["bin/start"] = fmt::format("#!/bin/sh\nread line < '{}'\n", gate.string());
  publish("1.0", v1, {"bin/start"});
  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
  FileMap v2 = v1;
  v2["data/a.pak"] = text("a2", 6000);
  publish("1.1", v2, {"bin/start"});

  launcher_->with_engine([](EngineState& engine) { engine.find_game("g")->launch = "bin/start"; });
  auto launched = launch_game(launcher_, "g");
  ASSERT_TRUE(launched) << launched.error();
  test::ProcessReaper reaper;
  {
    const auto watch = entry().watch;
    std::lock_guard hold(watch->members_lock);
    reaper.group(watch->group);
  }
  const JobOutcome staged = run_job(JobKind::Update);
  EXPECT_EQ(staged.error, std::nullopt);
  EXPECT_EQ(staged.notice, "Version 1.1 is ready. It installs when you close the game.");
  EXPECT_EQ(entry().staged_version, "1.1");
  EXPECT_EQ(entry().installed_version, "1.0");
  EXPECT_EQ(files_in(dirs().install), v1);
  EXPECT_TRUE(fs::exists(dirs().downloading / "staged.json"));

  // Started again while the game still runs: the staged download is used as it is.
  server_->log().clear();
  EXPECT_EQ(run_job(JobKind::Update).notice, "Version 1.1 is ready. It installs when you close the game.");
  EXPECT_TRUE(chunk_requests().empty());

  // The game's end: its watcher applies the update.
  ASSERT_TRUE(test::open_gate(gate));
  wait_until([](const GameEntry& game) { return game.installed_version == "1.1"; });
  EXPECT_EQ(files_in(dirs().install), v2);
  EXPECT_EQ(entry().watch, nullptr);
  EXPECT_EQ(entry().staged_version, std::nullopt);
  EXPECT_EQ(entry().notice, std::nullopt);
  EXPECT_FALSE(fs::exists(dirs().downloading));
  EXPECT_FALSE(fs::exists(dirs().running_json()));
}

// The update waited for the game to close, and meanwhile one of its staged
// files went: the apply names it, records nothing, and the next update
// stages the build again.
TEST_F(InstallJob, AStagedFileThatWentIsNamedAndTheNextUpdateStagesAgain) {
  publish("1.0", V1);
  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
  FileMap v2 = V1;
  v2["data/a.pak"] = text("a2", 6000);
  v2["data/b.pak"] = text("b2", 4000);
  publish("1.1", v2);
  ASSERT_TRUE(test::set_game_watch(*launcher_, "g", std::make_shared<ProcessWatch>()));
  ASSERT_EQ(run_job(JobKind::Update).error, std::nullopt);
  ASSERT_EQ(entry().staged_version, "1.1");
  fs::remove(dirs().downloading / "staging" / "data" / "b.pak");

  ASSERT_TRUE(test::set_game_watch(*launcher_, "g", nullptr));
  runtime::spawn_detached(runtime_.io_executor(), apply_after_exit_task(launcher_, "g"), "apply after exit");
  wait_until([](const GameEntry& game) { return game.error.has_value(); });
  EXPECT_EQ(entry().error, "The staged file data/b.pak is missing; install or update again to download it.");
  EXPECT_EQ(entry().staged_version, std::nullopt);
  EXPECT_EQ(entry().installed_version, "1.0");
  EXPECT_EQ(files_in(dirs().install), V1);
  EXPECT_FALSE(fs::exists(dirs().downloading));

  EXPECT_EQ(run_job(JobKind::Update).error, std::nullopt);
  EXPECT_EQ(entry().installed_version, "1.1");
  EXPECT_EQ(files_in(dirs().install), v2);
}

// Deleted by hand while manifest.json stayed: an install or an update puts
// the whole game back rather than finding it up to date.
TEST_F(InstallJob, AGameWhoseFolderIsGoneIsInstalledAgain) {
  publish("1.0", V1);
  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
  for (const JobKind kind : {JobKind::Install, JobKind::Update}) {
    SCOPED_TRACE(job_kind_text(kind));
    fs::remove_all(dirs().install);
    EXPECT_EQ(run_job(kind).error, std::nullopt);
    EXPECT_EQ(files_in(dirs().install), V1);
  }
}

TEST_F(InstallJob, ASecondJobOnTheSameGameIsRefusedWhileTheFirstRuns) {
  publish("1.0", V1);
  server_->faults().push(Route::Pointer, Fault::wait(std::chrono::milliseconds(500)));
  ASSERT_TRUE(begin_job(launcher_, "g", JobKind::Install));
  for (const JobKind kind : {JobKind::Install, JobKind::Repair}) {
    auto second = begin_job(launcher_, "g", kind);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Already working on this game.");
  }
  wait_until([](const GameEntry& game) { return !game.job; });
  EXPECT_EQ(entry().error, std::nullopt);
  EXPECT_EQ(entry().installed_version, "1.0");
}

// Holds the game's lock from another process until killed (no fork, so the
// process killed is the one that holds the lock).
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_file) {
    const std::string path = lock_file.string();
    const char* argv[] = {"flock", "--exclusive", "--no-fork", path.c_str(), "sleep", "120", nullptr};
    if (posix_spawnp(&pid_, "flock", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Holds the game's lock in another process until the holder goes.
std::unique_ptr<LockHolder> hold_lock_elsewhere(const client::GameDirs& dirs) {
  fs::create_directories(dirs.state);
  auto other = std::make_unique<LockHolder>(dirs.state / "lock");
  EXPECT_TRUE(other->started());
  for (;;) {  // until the other process holds the lock
    auto probe = client::lock_game_state(dirs);
    if (!probe) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return other;
}

constexpr const char* BUSY = "g is being changed by another Torvane on this computer. Try again when it's done.";

TEST_F(InstallJob, AGameThatAnotherProcessIsChangingIsBusy) {
  publish("1.0", V1);
  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
  FileMap v2 = V1;
  v2["data/a.pak"] = text("a2", 6000);
  publish("1.1", v2);

  const auto other = hold_lock_elsewhere(dirs());
  server_->log().clear();
  const JobOutcome refused = run_job(JobKind::Update);
  EXPECT_EQ(refused.error, BUSY);
  EXPECT_EQ(files_in(dirs().install), V1);
  EXPECT_TRUE(chunk_requests().empty());
}

// Two launchers installing one game at once: the one that comes second is
// told so before it writes anything of the game's.
TEST_F(InstallJob, AFirstInstallOfAGameAnotherProcessIsChangingIsBusyAndWritesNothing) {
  publish("1.0", V1);
  const auto other = hold_lock_elsewhere(dirs());
  server_->log().clear();
  const JobOutcome refused = run_job(JobKind::Install);
  EXPECT_EQ(refused.error, BUSY);
  EXPECT_FALSE(fs::exists(dirs().install_json()));
  EXPECT_FALSE(fs::exists(dirs().install));
  EXPECT_FALSE(fs::exists(dirs().downloading));
  EXPECT_TRUE(server_->log().all().empty());
}

TEST_F(InstallJob, ACancelledJobShowsNoErrorAndTheNextJobCompletes) {
  publish("1.0", V1);
  // While the channel is looked up: the job goes on until its first download.
  server_->faults().push(Route::Pointer, Fault::wait(std::chrono::milliseconds(300)));
  ASSERT_TRUE(begin_job(launcher_, "g", JobKind::Install));
  cancel_job();
  wait_until([](const GameEntry& game) { return !game.job; });
  EXPECT_EQ(entry().error, std::nullopt);
  EXPECT_TRUE(chunk_requests().empty());
  EXPECT_TRUE(fs::exists(dirs().state / "install.json"));  // a first install keeps its claim
  EXPECT_FALSE(fs::exists(dirs().install));

  // While chunks are downloading.
  server_->faults().push(Route::Chunk, Fault::wait(std::chrono::milliseconds(200)), 64);
  ASSERT_TRUE(begin_job(launcher_, "g", JobKind::Install));
  wait_until([](const GameEntry& game) { return game.job && game.job->phase == phase::DOWNLOADING; });
  cancel_job();
  wait_until([](const GameEntry& game) { return !game.job; });
  EXPECT_EQ(entry().error, std::nullopt);
  EXPECT_FALSE(fs::exists(dirs().install));
  server_->faults().clear();

  EXPECT_EQ(run_job(JobKind::Install).error, std::nullopt);
  EXPECT_EQ(files_in(dirs().install), V1);

  // A repair cancelled before its verification changes nothing.
  fs::resize_file(dirs().install / "data/a.pak", 10);
  server_->faults().push(Route::Pointer, Fault::wait(std::chrono::milliseconds(300)));
  ASSERT_TRUE(begin_job(launcher_, "g", JobKind::Repair));
  cancel_job();
  wait_until([](const GameEntry& game) { return !game.job; });
  EXPECT_EQ(entry().error, std::nullopt);
  EXPECT_EQ(entry().notice, std::nullopt);
  EXPECT_EQ(fs::file_size(dirs().install / "data/a.pak"), 10u);
  EXPECT_EQ(run_job(JobKind::Repair).notice, "Repaired 1 file.");
  EXPECT_EQ(files_in(dirs().install), V1);
}

// A first install over a faulty wire: retried faults are ridden out, damaged
// chunks end the job with nothing installed.
TEST_F(InstallJob, ChunkFaultsAreRetriedOrEndTheJobWithNothingInstalled) {
  struct Case {
    const char* name;
    Fault fault;
    std::size_t times;
    std::string error_start;  // empty: the job succeeds
  };
  constexpr std::size_t EVERY_ANSWER = 1000;
  const std::vector<Case> cases{
      {"503", Fault::error(503, "busy"), 3, ""},
      {"cut body", Fault::cut_body(10), 2, ""},
      // Damage on every chunk answer: the downloads a failed case dropped may
      // still reach the server after its job ended and take a fault of the next.
      {"bad frame header", Fault::bad_magic(), EVERY_ANSWER, "decompression failed: Unknown frame descriptor"},
      {"frame cut short", Fault::short_frame(), EVERY_ANSWER, "decompression failed: Src size is incorrect"},
      {"other bytes", Fault::other_frame(), EVERY_ANSWER, "hash mismatch: expected "},
  };
  publish("1.0", V1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(library_);
    launcher_->with_engine([](EngineState& engine) {
      GameEntry& game = *engine.find_game("g");
      game.location.reset();
      set_installed_manifest(game, std::nullopt);
    });
    server_->faults().clear();
    server_->faults().push(Route::Chunk, c.fault, c.times);

    const JobOutcome outcome = run_job(JobKind::Install);
    if (c.error_start.empty()) {
      EXPECT_EQ(outcome.error, std::nullopt);
      EXPECT_EQ(files_in(dirs().install), V1);
      continue;
    }
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->starts_with(c.error_start)) << *outcome.error;
    EXPECT_FALSE(fs::exists(dirs().install));
    EXPECT_FALSE(fs::exists(dirs().state / "manifest.json"));
    EXPECT_EQ(entry().installed_version, std::nullopt);
  }
}

TEST_F(InstallJob, TooLittleDiskSpaceIsToldInMegabytes) {
  publish("1.0", V1);
  sys::ScopedSpaceReading space([](const fs::path&) {
    return sys::SysResult<sys::VolumeSpace>(sys::VolumeSpace{0, 5'000'000, 0, 0});
  });
  const JobOutcome outcome = run_job(JobKind::Install);
  ASSERT_TRUE(outcome.error);
  EXPECT_THAT(*outcome.error, ::testing::MatchesRegex("Not enough disk space\\. This needs [0-9]+ MB and 5 MB is free\\."));
  EXPECT_TRUE(chunk_requests().empty());
}

// A state file cut short, emptied or overwritten with something else, found
// when the launcher starts: at most two of the engine's own commands bring
// the game to the published build, the files the game wrote stay as they
// were, and the damaged file is set aside beside itself.
TEST_F(InstallJob, ADamagedStateFileIsSetAsideAndTheGameComesBack) {
  publish("1.0", V1);
  ASSERT_EQ(run_job(JobKind::Install).error, std::nullopt);
  write_file(dirs().install / "saves" / "slot1", "progress");
  FileMap v2 = V1;
  v2["data/a.pak"] = text("a2", 6000);
  v2.erase("readme.txt");
  publish("1.1", v2);
  // 1.1 staged while the game ran.
  ASSERT_TRUE(test::set_game_watch(*launcher_, "g", std::make_shared<ProcessWatch>()));
  ASSERT_EQ(run_job(JobKind::Update).error, std::nullopt);
  ASSERT_TRUE(test::set_game_watch(*launcher_, "g", nullptr));
  const fs::path pristine = served_.folder() / "pristine";
  fs::copy(library_, pristine, fs::copy_options::recursive);
  FileMap expected = v2;
  expected["saves/slot1"] = "progress";

  struct Damage {
    const char* name;
    std::string (*of)(const std::string&);
  };
  const Damage damages[] = {
      {"cut short", [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"not JSON", [](const std::string&) { return std::string("\x89PNG\r\n"); }},
  };
  for (const fs::path& file : {dirs().install_json(), dirs().manifest_json(), dirs().staged_json()}) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(fmt::format("{} {}", file.filename().string(), damage.name));
      fs::remove_all(library_);
      fs::copy(pristine, library_, fs::copy_options::recursive);
      // Only the damaged staged.json comes with an update waiting.
      if (file != dirs().staged_json()) fs::remove_all(dirs().downloading);
      const std::string damaged = damage.of(read_file(file));
      write_file(file, damaged);

      // The launcher starts again.
      launcher_->with_engine([](EngineState& engine) { *engine.find_game("g") = test::game_named("g", "g"); });
      load_libraries(*launcher_);
      // A file of 1.0 that 1.1 dropped may stay behind once no manifest.json
      // tells it from the player's own: it is left alone, like them.
      auto back = [&] {
        const FileMap now = files_in(dirs().install);
        return std::all_of(expected.begin(), expected.end(), [&](const auto& file) {
          const auto found = now.find(file.first);
          return found != now.end() && found->second == file.second;
        });
      };
      std::vector<std::string> commands;
      for (const JobKind kind : {entry().installed_version ? JobKind::Update : JobKind::Install, JobKind::Repair}) {
        if (back()) break;
        commands.emplace_back(job_kind_text(kind));
        EXPECT_EQ(run_job(kind).error, std::nullopt) << commands.back();
      }
      EXPECT_TRUE(back()) << ::testing::PrintToString(commands);
      EXPECT_EQ(entry().installed_version, "1.1");
      EXPECT_FALSE(apply_pending(entry()));
      // A staged.json set aside goes with the downloading folder once 1.1 is in place.
      if (file != dirs().staged_json()) {
        EXPECT_EQ(read_file(file.string() + ".broken"), damaged);
      }
    }
  }
}

}  // namespace
}  // namespace torvane::backend
