#pragma once
// The signed-in session as the launcher state holds it.

#include <string>

namespace torvane::backend {

struct Session {
  std::string api;  // the api_url the token belongs to
  std::string token;
  std::string email;
  std::string name;

  friend bool operator==(const Session&, const Session&) = default;
};

}  // namespace torvane::backend
