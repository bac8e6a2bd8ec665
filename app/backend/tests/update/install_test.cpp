// Installing a release over a copy of a small program in a folder of the
// test's own, and the program running anew under the same pid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/backend/update/install.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;

// The probe is built twice: as the running launcher's version and as the next one.
constexpr const char* NEXT_VERSION = "0.2.0";

std::string as_appimage(std::string program) {
  program.replace(8, 3, std::string("AI\x02", 3));
  return program;
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_folder);
    place(testkit::read_file(TORVANE_INSTALL_PROBE));
    testkit::write_file(release_file, testkit::read_file(TORVANE_INSTALL_PROBE_NEXT));
  }

  void place(const std::string& bytes) {
    testkit::write_file(program, bytes);
    fs::permissions(program, fs::perms(0755));
  }

  testkit::ChildRun install(std::vector<std::string> environment = {}, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{release_file.string(), NEXT_VERSION};
    args.insert(args.end(), extra.begin(), extra.end());
    environment.emplace_back("APPIMAGE");  // unset unless the case sets it
    return testkit::run_child(program.string(), args, environment);
  }

  // The install failed with `error` and left the program and its folder as they were.
  void expect_refused(const testkit::ChildRun& run, const std::string& error, const std::string& before) {
    EXPECT_TRUE(run.exited_with(3)) << run.describe();
    EXPECT_EQ(run.err, error + "\n");
    EXPECT_EQ(testkit::read_file(program), before);
    EXPECT_EQ(entries_of(program_folder), std::vector<std::string>{program.filename().string()});
  }

  testkit::TempFolder folder;
  fs::path program_folder = folder / "opt" / "torvane";
  fs::path program = program_folder / "torvane";
  fs::path release_file = folder / "release";
};

TEST_F(InstallTest, TheReleaseReplacesTheProgramAndRunsUnderTheSamePid) {
  auto run = install();
  ASSERT_TRUE(run.succeeded()) << run.describe();
  std::smatch found;
  const std::regex lines(R"(installing from \S+ as (\d+)\nrunning 0\.2\.0 as (\d+) with (.*); inherited (\d+)\n)");
  ASSERT_TRUE(std::regex_match(run.out, found, lines)) << run.out;
  EXPECT_EQ(found[1], found[2]);  // the same process, a new program
  EXPECT_EQ(found[3], release_file.string() + " " + NEXT_VERSION);
  EXPECT_EQ(found[4], "0") << "descriptors above 2 are closed on exec";

  EXPECT_EQ(testkit::read_file(program), testkit::read_file(release_file));
  auto status = sys::path_status(program);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mode, 0755 & ~sys::process_umask());
  EXPECT_EQ(entries_of(program_folder), std::vector<std::string>{"torvane"});
}

TEST_F(InstallTest, AnAppImageIsReplacedByAnAppImageOnly) {
  program = program_folder / "Torvane.AppImage";
  fs::remove(program_folder / "torvane");
  place(as_appimage(testkit::read_file(TORVANE_INSTALL_PROBE)));
  const std::string before = testkit::read_file(program);
  const std::vector<std::string> as_image{"APPIMAGE=" + program.string()};

  // The program's own kind of file, not an AppImage.
  expect_refused(install(as_image), std::string(NOT_A_PROGRAM), before);

  testkit::write_file(release_file, as_appimage(testkit::read_file(TORVANE_INSTALL_PROBE_NEXT)));
  auto run = install(as_image);
  ASSERT_TRUE(run.succeeded()) << run.describe();
  EXPECT_NE(run.out.find("running 0.2.0"), std::string::npos) << run.out;
  EXPECT_EQ(testkit::read_file(program), testkit::read_file(release_file));
}

TEST_F(InstallTest, FilesThatAreNoProgramAreRefused) {
  const std::string before = testkit::read_file(program);
  const std::string elf = testkit::read_file(TORVANE_INSTALL_PROBE_NEXT);
  std::string other_machine = elf;
  other_machine[18] = static_cast<char>(183);  // AArch64
  std::string relocatable = elf;
  relocatable[16] = 1;
  for (const std::string& bytes : {std::string("#!/bin/sh\necho hi\n"), elf.substr(0, 63), other_machine,
                                   relocatable, std::string()}) {
    testkit::write_file(release_file, bytes);
    expect_refused(install(), std::string(NOT_A_PROGRAM), before);
  }
}

TEST_F(InstallTest, AFolderTheUserCannotWriteFailsWithTheSystemsText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the install as another user";
  // Root writes anywhere: the child drops to nobody first. The folders are
  // readable by everyone, so only the write is refused.
  for (const fs::path& path : {folder.path(), folder / "opt", program_folder}) fs::permissions(path, fs::perms(0755));
  const std::string before = testkit::read_file(program);
  expect_refused(install({}, {"as-nobody"}), "couldn't write in " + program_folder.string() + ": Permission denied",
                 before);
}

TEST(ProgramCheckTest, KnowsExecutablesAndAppImages) {
  const std::string elf = testkit::read_file(TORVANE_INSTALL_PROBE);
  const std::vector<std::uint8_t> plain(elf.begin(), elf.end());
  const std::string image_text = as_appimage(elf);
  const std::vector<std::uint8_t> image(image_text.begin(), image_text.end());
  EXPECT_TRUE(is_launcher_program(plain, false));
  EXPECT_FALSE(is_launcher_program(plain, true));
  EXPECT_TRUE(is_launcher_program(image, true));
  EXPECT_TRUE(is_launcher_program(image, false));  // still an x86-64 executable
}

TEST(PendingInstallTest, TheReleaseStaysKeptUntilAnInstallReturns) {
  test::LauncherFixture fixture;
  auto launcher = fixture.make();
  int calls = 0;
  auto failing = [&](const PendingLauncherUpdate&) -> Result<void, std::string> {
    ++calls;
    return fail(std::string("invalid updater binary format"));
  };
  EXPECT_EQ(install_pending_update(*launcher, failing).error(), NO_UPDATE_DOWNLOADED);
  EXPECT_EQ(calls, 0);

  PendingLauncherUpdate kept;
  kept.version = "0.2.0";
  kept.installer = {1, 2, 3};
  launcher->pending_update.set(kept);
  EXPECT_EQ(install_pending_update(*launcher, failing).error(),
            "Couldn't install the update: invalid updater binary format");
  ASSERT_TRUE(launcher->pending_update.get());
  EXPECT_EQ(launcher->pending_update.get()->installer, kept.installer);

  std::vector<std::uint8_t> given;
  auto returning = [&](const PendingLauncherUpdate& release) -> Result<void, std::string> {
    given = release.installer;
    return {};
  };
  EXPECT_TRUE(install_pending_update(*launcher, returning));
  EXPECT_EQ(given, kept.installer);
  EXPECT_FALSE(launcher->pending_update.get());
}

}  // namespace
}  // namespace torvane::backend
