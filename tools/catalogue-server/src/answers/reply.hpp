#pragma once
// The shape of an answer: its status, body and content type.

#include <string>
#include <string_view>

namespace torvane::catalogue_server {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

Reply json_reply(std::string body, int status = 200);
// `status` with the body {"error": error}.
Reply error_reply(int status, std::string_view error);

}  // namespace torvane::catalogue_server
