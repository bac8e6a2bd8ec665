#include "torvane/sys/app_data.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "torvane/sys/files.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) { return path_status(path)->mode; }

TEST(AppData, FolderFollowsTheXdgRule) {
  const fs::path user_home = ::getpwuid(::getuid())->pw_dir;
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/app.torvane.launcher"},
      {std::nullopt, "/home/u", "/home/u/.local/share/app.torvane.launcher"},
      {"", "/home/u", "/home/u/.local/share/app.torvane.launcher"},                // empty: ignored
      {"relative/data", "/home/u", "/home/u/.local/share/app.torvane.launcher"},   // relative: ignored
      {"/x/data", std::nullopt, "/x/data/app.torvane.launcher"},
      {std::nullopt, std::nullopt, user_home / ".local/share/app.torvane.launcher"},  // the password entry
      {std::nullopt, "home/u", user_home / ".local/share/app.torvane.launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(app_data_folder(), c.expected);
  }
}

TEST(AppData, PrivateFolderIsTheUsersAlone) {
  TempFolder dir;
  ScopedUmask umask(022);
  ASSERT_TRUE(create_private_folder(dir / "share" / "app"));
  EXPECT_EQ(mode_of(dir / "share" / "app"), 0700u);
  EXPECT_EQ(mode_of(dir / "share"), 0755u);  // parents as mkdir -p makes them

  // A folder already there is made private; so is the folder a link leads to.
  ASSERT_TRUE(create_folders(dir / "open"));
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0755), 0);
  fs::create_directory_symlink(dir / "open", dir / "link");
  ASSERT_TRUE(create_private_folder(dir / "link"));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);

  // Exactly 0700 whatever the umask: the owner keeps the right to write in it.
  ScopedUmask strict(0277);
  ASSERT_TRUE(create_private_folder(dir / "strict"));
  EXPECT_EQ(mode_of(dir / "strict"), 0700u);

  testkit::write_file(dir / "file", "x");
  auto in_the_way = create_private_folder(dir / "file");
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error().code(), std::errc::file_exists);
}

TEST(AppData, PrivateFileReplacesTheTargetThroughItsTmpSibling) {
  TempFolder dir;
  ScopedUmask umask(022);
  testkit::write_file(dir / "settings.json", "old");
  ASSERT_EQ(::chmod((dir / "settings.json").c_str(), 0644), 0);
  ASSERT_TRUE(write_private_file(dir / "settings.json", "{\n}"));
  EXPECT_EQ(testkit::read_file(dir / "settings.json"), "{\n}");
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
  EXPECT_FALSE(path_exists(dir / "settings.tmp"));

  // A target that cannot be replaced keeps its content; the sibling stays.
  ASSERT_TRUE(create_folders(dir / "session.json" / "inside"));
  auto failed = write_private_file(dir / "session.json", "token");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().operation(), "rename");
  EXPECT_TRUE(is_folder(dir / "session.json" / "inside"));
  EXPECT_EQ(mode_of(dir / "session.tmp"), 0600u);
}

TEST(AppData, PrivateFileIsPrivateBeforeAnyByteIsWritten) {
  TempFolder dir;
  ScopedUmask umask(022);
  // A sibling left readable by all: its old mode must not carry the new bytes.
  testkit::write_file(dir / "session.tmp", "left over");
  ASSERT_EQ(::chmod((dir / "session.tmp").c_str(), 0644), 0);

  // With no file size allowed the first write fails, after the open and the mode change.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto failed = write_private_file(dir / "session.json", "token");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, SIG_DFL);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().operation(), "write");
  EXPECT_EQ(mode_of(dir / "session.tmp"), 0600u);
  EXPECT_EQ(testkit::read_file(dir / "session.tmp"), "");
  EXPECT_FALSE(path_exists(dir / "session.json"));
}

}  // namespace
}  // namespace torvane::sys
