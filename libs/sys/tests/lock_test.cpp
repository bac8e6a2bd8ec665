#include "torvane/sys/lock.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "torvane/testkit/temp_folder.hpp"
#include "torvane/sys/files.hpp"

extern char** environ;

namespace torvane::sys {
namespace {

// Runs `body` in a forked child and returns its exit status.
template <class Body>
int in_child(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int LOCKED = 10;
constexpr int BUSY = 11;
constexpr int OTHER = 12;

int child_tries_lock(const std::filesystem::path& path) {
  auto lock = lock_file(path);
  if (lock) return LOCKED;
  return lock.error().busy() ? BUSY : OTHER;
}

TEST(FileLock, TwoHoldersInOneProcessExcludeEachOther) {
  testkit::TempFolder dir;
  auto path = dir / "lock";
  auto first = lock_file(path);
  ASSERT_TRUE(first) << first.error().describe();

  auto second = lock_file(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().busy());
  EXPECT_FALSE(second.error().not_found());

  first->release();
  EXPECT_FALSE(first->held());
  auto third = lock_file(path);
  EXPECT_TRUE(third);
  // Nothing is written into the lock file, and it stays.
  auto st = path_status(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 0u);
}

TEST(FileLock, AnotherProcessIsRefusedWhileHeld) {
  testkit::TempFolder dir;
  auto path = dir / "lock";
  {
    auto held = lock_file(path);
    ASSERT_TRUE(held);
    EXPECT_EQ(in_child([&] { return child_tries_lock(path); }), BUSY);
  }
  EXPECT_EQ(in_child([&] { return child_tries_lock(path); }), LOCKED);
}

TEST(FileLock, LaunchedProgramDoesNotKeepTheLock) {
  testkit::TempFolder dir;
  auto path = dir / "lock";
  auto held = lock_file(path);
  ASSERT_TRUE(held);

  pid_t pid = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ), 0);

  // Had the program inherited the descriptor, it would hold the lock on after our release.
  held->release();
  auto again = lock_file(path);
  EXPECT_TRUE(again) << again.error().describe();

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(FileLock, MissingFolderIsAnErrorNotBusy) {
  testkit::TempFolder dir;
  auto lock = lock_file(dir / "no-such-folder" / "lock");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().not_found());
  EXPECT_FALSE(lock.error().busy());
}

// The waiting lock of a folder: the folder holds it, nothing is made in it,
// and a second holder waits until the first lets go.
TEST(FolderLock, WaitsForTheHolderAndLeavesTheFolderAsItWas) {
  testkit::TempFolder dir;
  auto held = lock_folder_waiting(dir.path());
  ASSERT_TRUE(held) << held.error().describe();
  EXPECT_TRUE(list_folder(dir.path())->empty());
  const int probe = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);

  std::atomic<bool> second_held{false};
  std::thread second([&] {
    auto lock = lock_folder_waiting(dir.path());
    second_held = lock.has_value();
  });
  held->release();
  second.join();
  EXPECT_TRUE(second_held);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  EXPECT_TRUE(lock_folder_waiting(dir / "missing").error().not_found());
}

}  // namespace
}  // namespace torvane::sys
