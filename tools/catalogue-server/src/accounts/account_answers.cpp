#include "accounts/account_answers.hpp"

#include "answers/answers.hpp"

namespace torvane::catalogue_server {

std::string oauth_error_json(std::string_view error, std::string_view description) {
  json::Writer out;
  out.begin_object();
  write_member(out, "error", error);
  write_member(out, "error_description", description);
  out.end_object();
  return out.take();
}

std::string device_code_json(const DeviceCodeAnswer& answer) {
  json::Writer out;
  out.begin_object();
  write_member(out, "device_code", answer.device_code);
  write_member(out, "user_code", answer.user_code);
  write_member(out, "verification_uri", answer.verification_uri);
  write_member(out, "verification_uri_complete", answer.verification_uri_complete);
  write_member(out, "interval", answer.interval);
  write_member(out, "expires_in", answer.expires_in);
  out.end_object();
  return out.take();
}

std::string token_json(std::string_view access_token) {
  json::Writer out;
  out.begin_object();
  if (!access_token.empty()) write_member(out, "access_token", access_token);
  write_member(out, "token_type", "Bearer");
  out.end_object();
  return out.take();
}

std::string account_json(const User& user, const std::vector<StudioEntry>& studios) {
  json::Writer out;
  out.begin_object();
  out.key("user");
  out.begin_object();
  write_member(out, "email", user.email);
  // A user without a name has no such key.
  if (!user.name.empty()) write_member(out, "name", user.name);
  write_flag(out, "platform_admin", user.platform_admin);
  out.end_object();
  out.key("studios");
  out.begin_array();
  for (const StudioEntry& studio : studios) {
    out.begin_object();
    write_member(out, "slug", studio.slug);
    write_member(out, "name", studio.name);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

}  // namespace torvane::catalogue_server
