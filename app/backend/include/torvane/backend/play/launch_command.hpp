#pragma once
// A game's launch command: a line the user sets per game. "%command%" stands
// for the game's launch file, words before it run first (a wrapper such as
// `gamemoderun %command%`), words without it are passed to the game as
// arguments, and NAME=value words at the start set environment variables.

#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view UNCLOSED_QUOTE = "The launch command has a quote that isn't closed.";
inline constexpr std::string_view COMMAND_PLACEHOLDER = "%command%";

// The words of a command split like a POSIX shell without expansions:
// blanks, tabs and line feeds separate words; a backslash takes the next
// character literally (a backslash and a line feed vanish together); '#'
// at the start of a word comments out the rest of the line; single quotes
// keep everything; double quotes keep everything but \$ \` \" \\ and a
// continued line. Touching parts form one word, and "" is an empty word.
// Fails with UNCLOSED_QUOTE when the text ends inside quotes.
Result<std::vector<std::string>, std::string> split_launch_command(std::string_view text);

// NAME=value where NAME starts with an ASCII letter or '_' and goes on with
// letters, digits or '_'; the value may be empty or hold further '='.
bool is_assignment(std::string_view word);

// What to start: the program and its arguments, and the variables to set
// on top of the launcher's environment.
struct LaunchLine {
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // NAME=value, in order

  friend bool operator==(const LaunchLine&, const LaunchLine&) = default;
};

// The leading assignment words set variables. When another word holds
// "%command%", those words are the program and its arguments, each
// occurrence replaced by the launch file; else the launch file is the
// program and the other words its arguments.
LaunchLine launch_line(std::vector<std::string> words, std::string_view launch_file);

}  // namespace torvane::backend
