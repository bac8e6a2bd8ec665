#pragma once
// Redirects, followed by our own code so that no sensitive header reaches
// another origin.

#include <cstddef>
#include <optional>

#include "torvane/base/result.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"

namespace torvane::http {

class Redirects {
 public:
  // The request that follows `answer` to `request`, or none when the answer is
  // the final one. `followed` counts the redirects already taken.
  static Result<std::optional<Request>, Error> next(const Request& request, const Response& answer,
                                                   std::size_t followed, std::size_t limit);
};

}  // namespace torvane::http
