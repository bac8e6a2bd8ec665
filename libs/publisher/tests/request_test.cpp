// The request's checks, in their order, with their exact texts; a refused
// request emits nothing and touches nothing.

#include <gtest/gtest.h>

#include "publisher_fixture.hpp"

namespace torvane::publisher {
namespace {

const std::string VERSION_SENTENCE =
    "Versions use letters, digits, dots, dashes, plus and underscores, like 1.2.0 or 1.3.0-beta.1.";
const std::string KNOWN = "windows-x86_64, windows-aarch64, linux-x86_64, linux-aarch64, macos-aarch64, macos-x86_64";

TEST(PublishRequest, ChecksRunInOrderAndTheFirstFailureIsTheError) {
  testkit::TempFolder folder;
  testkit::write_file(folder / "file", "x");
  const std::string folder_text = folder.path().string();
  struct Case {
    std::vector<std::string> platforms;
    std::string game;
    std::string version;
    std::filesystem::path dir;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, "BAD", ".bad", "/nowhere", "Say which platform the build is for, e.g. --platform windows-x86_64."},
      {{"windows-x86_64", "win64", "linux"}, "g", "1.0", folder.path(), "Unknown platform win64. Use one of: " + KNOWN + "."},
      {{"Windows-x86_64"}, "g", "1.0", folder.path(), "Unknown platform Windows-x86_64. Use one of: " + KNOWN + "."},
      {{"linux-x86_64"}, "-g", "1.0", folder.path(), "invalid game slug -g"},
      {{"linux-x86_64"}, "Game", "1.0", folder.path(), "invalid game slug Game"},
      {{"linux-x86_64"}, "", "1.0", folder.path(), "invalid game slug "},
      {{"linux-x86_64"}, std::string(65, 'g'), "1.0", folder.path(), "invalid game slug " + std::string(65, 'g')},
      {{"linux-x86_64"}, "Bad", ".1", folder.path(), "invalid game slug Bad"},
      {{"linux-x86_64"}, "g", ".1", folder.path(), VERSION_SENTENCE},
      {{"linux-x86_64"}, "g", "1/2", folder.path(), VERSION_SENTENCE},
      {{"linux-x86_64"}, "g", "1.0", folder.path() / "file", folder_text + "/file isn't a folder"},
      {{"linux-x86_64"}, "g", "1.0", folder.path() / "missing", folder_text + "/missing isn't a folder"},
      {{"linux-x86_64"}, "g-", "-1+b_2", folder.path(), ""},
      {{"linux-x86_64"}, std::string(64, 'g'), std::string(64, '1'), folder.path(), ""},
  };
  for (const auto& c : cases) {
    PublishOptions options;
    options.platforms = c.platforms;
    options.game = c.game;
    options.version = c.version;
    options.dir = c.dir;
    auto checked = check_publish_request(options);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.game << " " << c.version << ": " << checked.error().full();
    } else {
      ASSERT_FALSE(checked) << c.error;
      EXPECT_EQ(checked.error().full(), c.error);
    }
  }
}

class PublishRequestTest : public test::PublisherTest {};

TEST_F(PublishRequestTest, ARefusedRequestEmitsNothingAndSendsNothing) {
  test::EventLog events;
  auto options = this->options(served_.folder() / "missing");
  auto published = publish(options, &events);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().full(), (served_.folder() / "missing").string() + " isn't a folder");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(server_->log().all().empty());
}

}  // namespace
}  // namespace torvane::publisher
