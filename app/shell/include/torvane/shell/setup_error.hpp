#pragma once
// Why the launcher could not be set up; the start-up ends the process with it.

#include <string>

namespace torvane::shell {

struct SetupError {
  enum class Kind {
    Failed,          // the data folder cannot be found or made: the setup failure
    AlreadyRunning,  // another launcher holds the data folder
  };
  Kind kind = Kind::Failed;
  std::string text;
};

}  // namespace torvane::shell
