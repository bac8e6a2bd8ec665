#pragma once
// A device sign-in that waits for the user.

#include <string>

namespace torvane::backend {

struct SignInPrompt {
  std::string code;  // the user code to type
  std::string url;   // the verification address
};

}  // namespace torvane::backend
