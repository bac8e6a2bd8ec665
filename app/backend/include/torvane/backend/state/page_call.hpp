#pragma once
// One call from the page, as the desktop shell hands it to the command
// dispatcher: a name, its arguments and the handle that answers it. The shell
// owns the transport; the dispatcher knows nothing of windows or web views.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "torvane/json/value.hpp"

namespace torvane::backend {

// Answers the page once, from any thread. A handle dropped without an answer
// leaves the page's call pending, which only the shell may decide to do.
class PageAnswer {
 public:
  virtual ~PageAnswer() = default;
  // `json` is the compact JSON of the result ("null" when there is none).
  virtual void resolve(std::string json) = 0;
  // `text` is the message the page shows unchanged.
  virtual void reject(std::string text) = 0;
};

// The page always sends one JSON value; the shell can also deliver raw bytes,
// which no command accepts.
using PageArguments = std::variant<json::Value, std::vector<std::byte>>;

struct PageCall {
  std::string name;
  PageArguments arguments;
  std::unique_ptr<PageAnswer> answer;
};

}  // namespace torvane::backend
