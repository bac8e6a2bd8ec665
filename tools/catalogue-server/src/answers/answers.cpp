/*
 * Writes the one-member error body that error_reply sends with its status.
 */
#include "answers/answers.hpp"

namespace torvane::catalogue_server {

std::string error_body(std::string_view error) {
  json::Writer out;
  out.begin_object();
  write_member(out, "error", error);
  out.end_object();
  return out.take();
}

}  // namespace torvane::catalogue_server
