/*
 * Checks how a launch command typed by the user becomes a program call. split_launch_command cuts
 * the text into words by shell-like quoting rules, is_assignment recognises NAME=value words, and
 * launch_line turns the words and the game's path into arguments and environment. The tables feed
 * text through these steps without starting a process.
 */
#include "torvane/backend/play/launch_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace torvane::backend {
namespace {

using Words = std::vector<std::string>;

// The words come out as a shell would cut them, but `$`, backquotes and %command% stay as plain
// text at this stage.
TEST(SplitLaunchCommand, SplitsLikeAShellWithoutExpansions) {
  struct Case {
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"-windowed -fps 60", {"-windowed", "-fps", "60"}},
      {"gamemoderun %command% -windowed", {"gamemoderun", "%command%", "-windowed"}},
      {"env -u X %command%", {"env", "-u", "X", "%command%"}},
      {"A_1=on %command%", {"A_1=on", "%command%"}},
      {"a \t\n b", {"a", "b"}},
      {"a\rb", {"a\rb"}},  // a carriage return is no separator
      // Backslashes outside quotes.
      {"a\\ b", {"a b"}},
      {"\\'\\\"\\\\", {"'\"\\"}},
      {"a\\\nb", {"ab"}},
      {"a \\\n b", {"a", "b"}},
      {"\\\n", {}},
      {"a\\", {"a\\"}},
      {"\\#x", {"#x"}},
      // Comments begin words only.
      {"# all of it", {}},
      {"#x\ny", {"y"}},
      {"x # rest\ny", {"x", "y"}},
      {"x#y", {"x#y"}},
      {"\"\"#x", {"#x"}},
      {"'#x'", {"#x"}},
      // Single quotes keep everything.
      {"'a b' c", {"a b", "c"}},
      {"'a\\b\"c'", {"a\\b\"c"}},
      // Double quotes keep all but four escapes and a continued line.
      {"\"a\\$b\\`c\\\"d\\\\e\"", {"a$b`c\"d\\e"}},
      {"\"a\\nb\\'c\"", {"a\\nb\\'c"}},
      {"\"a\\\nb\"", {"ab"}},
      {"\"a 'b' #c\"", {"a 'b' #c"}},
      // Touching parts form one word; empty quotes an empty word.
      {"a'b'\"c\"d", {"abcd"}},
      {"'' \"\"", {"", ""}},
      {"'%command%' \"with space\"", {"%command%", "with space"}},
      {"--config=%command%.cfg", {"--config=%command%.cfg"}},
      {"h\xC3\xA9llo 'w\xC3\xB6rld'", {"h\xC3\xA9llo", "w\xC3\xB6rld"}},
  };
  // The text is printed with each failure because the cases have no other name.
  for (const auto& c : cases) {
    auto words = split_launch_command(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_EQ(*words, c.words) << c.text;
  }
}

// A backslash before the closing quote keeps it open, as in `"a\"`. Outside quotes a final
// backslash is no failure; it stays in the word.
TEST(SplitLaunchCommand, AnOpenQuoteIsTheOnlyFailure) {
  for (const std::string text : {"'open", "\"open", "a 'b", "\"a\\", "ok \"a\\\"", "'a'\"b"}) {
    auto words = split_launch_command(text);
    ASSERT_FALSE(words) << text;
    EXPECT_EQ(words.error(), "The launch command has a quote that isn't closed.") << text;
  }
}

// The value may be empty or hold further equals signs, but the name must not start with a digit,
// and letters outside ASCII do not count.
TEST(IsAssignment, NamesOfLettersDigitsAndUnderscores) {
  for (const std::string word : {"A=1", "_=x", "a_1=", "PATH=a=b", "x=%command%"}) {
    EXPECT_TRUE(is_assignment(word)) << word;
  }
  for (const std::string word : {"=x", "1X=2", "A-B=1", "A", "\xC3\x89=1", " A=1", ""}) {
    EXPECT_FALSE(is_assignment(word)) << word;
  }
}

// Leading assignments become environment until the first other word, so in `A=1 run B=2 %command%`
// only A=1 does. Without %command% in the remaining words the game goes in front of them. A
// placeholder inside a leading assignment is left as it is and does not count as one: `X=%command%
// -v` still runs the game with -v.
TEST(LaunchLine, FromTheCommandsWords) {
  const std::string game = "/lib/games/g/bin/start";
  struct Case {
    std::string command;
    Words argv;
    Words environment;
  };
  const Case cases[] = {
      {"", {game}, {}},
      {"-windowed -fps 60", {game, "-windowed", "-fps", "60"}, {}},
      {"gamemoderun %command% -windowed", {"gamemoderun", game, "-windowed"}, {}},
      {"env -u X %command%", {"env", "-u", "X", game}, {}},
      {"A_1=on %command%", {game}, {"A_1=on"}},
      {"A=1 run B=2 %command%", {"run", "B=2", game}, {"A=1"}},
      {"A=1 B= C=x=y", {game}, {"A=1", "B=", "C=x=y"}},
      {"X=%command% -v", {game, "-v"}, {"X=%command%"}},
      {"--config=%command%.cfg", {"--config=" + game + ".cfg"}, {}},
      {"1X=2", {game, "1X=2"}, {}},
      {"'%command%' \"with space\"", {game, "with space"}, {}},
      {"wrap %command%:%command%", {"wrap", game + ":" + game}, {}},
  };
  for (const auto& c : cases) {
    auto words = split_launch_command(c.command);
    ASSERT_TRUE(words) << c.command;
    EXPECT_EQ(launch_line(*words, game), (LaunchLine{c.argv, c.environment})) << c.command;
  }
}

// The inserted path is not searched again; otherwise a folder named %command% would be replaced
// inside its own path.
TEST(LaunchLine, ALaunchFileThatHoldsThePlaceholderIsNotReplacedAgain) {
  const std::string game = "/lib/games/%command%/run";
  EXPECT_EQ(launch_line({"a%command%b"}, game).argv, Words{"a/lib/games/%command%/runb"});
}

}  // namespace
}  // namespace torvane::backend
