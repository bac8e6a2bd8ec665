/*
 * Builds replies with a JSON content type; error_reply first wraps its text with error_body.
 */
#include "answers/reply.hpp"

#include "answers/answers.hpp"

namespace torvane::catalogue_server {

Reply json_reply(std::string body, int status) { return Reply{status, std::move(body), "application/json"}; }

Reply error_reply(int status, std::string_view error) { return json_reply(error_body(error), status); }

}  // namespace torvane::catalogue_server
