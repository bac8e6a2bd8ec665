#include "torvane/sys/process_close.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstring>

#include "process_testing.hpp"
#include "torvane/testkit/temp_folder.hpp"
#include "torvane/testkit/virtual_display.hpp"

namespace torvane::sys {
namespace {

using test::eventually;
using test::pass_of;
using test::Session;
using test::wait_status;
using testkit::VirtualDisplay;

StartedProcess start(const testkit::TempFolder& folder, std::vector<std::string> argv,
                     std::vector<std::string> environment = {}) {
  auto started = start_process({std::move(argv), folder.path(), std::move(environment)});
  if (!started) throw std::runtime_error(started.error().text());
  return std::move(*started);
}

bool ended_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

TEST(ProcessClose, WithoutADisplayTheMembersGetSigterm) {
  testkit::TempFolder folder;
  StartedProcess game = start(folder, {"sleep", "600"});
  EXPECT_EQ(request_close(std::vector<ProcessIdentity>{game.identity}, {.display = ""}), CloseRoute::Signal);
  EXPECT_TRUE(ended_by(wait_status(game.child), SIGTERM));
}

TEST(ProcessClose, AnIdentityThatDoesNotLiveIsNotSignalled) {
  testkit::TempFolder folder;
  StartedProcess game = start(folder, {"sleep", "600"});
  ProcessIdentity other{game.identity.pid, game.identity.start_time + 1};
  request_close(std::vector<ProcessIdentity>{other}, {.display = ""});
  force_end(std::vector<ProcessIdentity>{other}, std::nullopt);
  EXPECT_FALSE(game.child.reap());
  ::kill(static_cast<pid_t>(game.identity.pid), SIGKILL);
  EXPECT_TRUE(ended_by(wait_status(game.child), SIGKILL));
}

// A display that takes the connection and never answers.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 900; number < 1000 && name_.empty(); ++number) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, path.data(), path.size());  // the abstract name XCB tries first
      auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        name_ = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

TEST(ProcessClose, ADisplayThatDoesNotAnswerIsNotWaitedFor) {
  SilentDisplay display;
  ASSERT_FALSE(display.name().empty());
  testkit::TempFolder folder;
  StartedProcess game = start(folder, {"sleep", "600"});
  CloseOptions options{.display = display.name(), .display_wait = std::chrono::milliseconds(100)};
  EXPECT_EQ(request_close(std::vector<ProcessIdentity>{game.identity}, options), CloseRoute::Signal);
  EXPECT_TRUE(ended_by(wait_status(game.child), SIGTERM));
}

TEST(ProcessClose, TheGamesWindowsGetTheCloseRequest) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  struct Case {
    const char* kind;
    CloseRoute route;
    bool closed_by_request;  // else ended by SIGTERM
  };
  // "listed" last: it leaves the root's client list behind.
  const Case cases[] = {
      {"plain", CloseRoute::Windows, true},
      {"transient", CloseRoute::Signal, false},
      {"no-delete", CloseRoute::Signal, false},
      {"listed", CloseRoute::Windows, true},
  };
  for (const auto& c : cases) {
    testkit::TempFolder folder;
    StartedProcess window =
        start(folder, {TORVANE_PROCESS_HELPER, "window", c.kind, (folder / "ready").string()}, {"DISPLAY=" + display.name()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "ready"); })) << c.kind;

    CloseRoute route = request_close(std::vector<ProcessIdentity>{window.identity}, {.display = display.name()});
    EXPECT_EQ(route, c.route) << c.kind;
    int status = wait_status(window.child);
    if (c.closed_by_request) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.kind << ' ' << status;
    } else {
      EXPECT_TRUE(ended_by(status, SIGTERM)) << c.kind << ' ' << status;
    }
  }
}

TEST(ProcessClose, AWindowOfAnotherProcessIsLeftAlone) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testkit::TempFolder folder;
  StartedProcess window =
      start(folder, {TORVANE_PROCESS_HELPER, "window", "plain", (folder / "ready").string()}, {"DISPLAY=" + display.name()});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "ready"); }));
  StartedProcess game = start(folder, {"sleep", "600"});

  EXPECT_EQ(request_close(std::vector<ProcessIdentity>{game.identity}, {.display = display.name()}), CloseRoute::Signal);
  EXPECT_TRUE(ended_by(wait_status(game.child), SIGTERM));
  EXPECT_FALSE(window.child.reap());
  ::kill(static_cast<pid_t>(window.identity.pid), SIGKILL);
  wait_status(window.child);
}

TEST(ProcessClose, AForcedEndStopsATreeThatIgnoresSigterm) {
  struct Case {
    const char* name;
    bool members;  // signal the members
    bool group;    // signal the session's group
  };
  for (const Case c : {Case{"members", true, false}, Case{"group", false, true}}) {
    testkit::TempFolder folder;
    Session game(folder.path(), "trap '' TERM; sleep 600 & sleep 600 & wait");
    ScanPass pass;
    ASSERT_TRUE(eventually([&] {
      pass = pass_of(game.membership());
      return pass.membership.members.size() == 3;
    })) << c.name;
    ASSERT_TRUE(pass.group_live);
    EXPECT_EQ(request_close(pass.membership.members, {.display = ""}), CloseRoute::Signal);

    std::vector<ProcessIdentity> members = c.members ? pass.membership.members : std::vector<ProcessIdentity>{};
    force_end(members, c.group ? pass.membership.session : std::nullopt);
    EXPECT_TRUE(ended_by(wait_status(game.child()), SIGKILL)) << c.name;
    EXPECT_TRUE(eventually([&] { return pass_of(pass.membership).membership.members.empty(); })) << c.name;
  }
}

}  // namespace
}  // namespace torvane::sys
