// Device-code sign-in, the account, sign-out, and the browser's page on
// which a user approves or denies a sign-in.

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "accounts/account_answers.hpp"
#include "server/request_body.hpp"
#include "server/server_impl.hpp"

namespace torvane::catalogue_server {
namespace {

constexpr std::string_view CLIENT_ID = "torvane-launcher";
constexpr std::string_view DEVICE_GRANT_TYPE = "urn:ietf:params:oauth:grant-type:device_code";

std::string member_or_empty(const StringMembers& members, std::string_view key) {
  auto found = members.find(key);
  return found == members.end() ? std::string() : found->second;
}

Reply oauth_error(std::string_view error, std::string_view description) {
  return json_reply(oauth_error_json(error, description), 400);
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Reply html_reply(int status, std::string_view title, std::string_view body) {
  return Reply{status,
               fmt::format("<!doctype html><meta charset=\"utf-8\"><title>{0}</title><h1>{0}</h1>{1}\n", title, body),
               "text/html; charset=utf-8"};
}

}  // namespace

Reply device_code(Server::Impl& server, const Call& call) {
  auto body = read_string_members(call.body);
  if (!body) return oauth_error("invalid_request", body.error());
  if (member_or_empty(*body, "client_id") != CLIENT_ID) return oauth_error("invalid_client", "unknown client");
  return json_reply(device_code_json(server.accounts.begin_device_sign_in(server.public_base(call.request))));
}

Reply device_token(Server::Impl& server, const Call& call) {
  auto body = read_string_members(call.body);
  if (!body) return oauth_error("invalid_request", body.error());
  if (member_or_empty(*body, "client_id") != CLIENT_ID) return oauth_error("invalid_client", "unknown client");
  if (member_or_empty(*body, "grant_type") != DEVICE_GRANT_TYPE) {
    return oauth_error("unsupported_grant_type", "expected the device code grant");
  }
  auto answer = server.accounts.poll(member_or_empty(*body, "device_code"));
  if (answer.error.empty()) return json_reply(token_json(answer.access_token));
  return oauth_error(answer.error, answer.error == "invalid_grant" ? "unknown device code" : answer.error);
}

Reply account(Server::Impl& server, const Call& call) {
  auto viewer = server.bearer_user(call.request);
  if (!viewer) return error_reply(401, "invalid token");
  return json_reply(account_json(*viewer, server.catalogue->studios_of(viewer->email)));
}

Reply sign_out(Server::Impl& server, const Call& call) {
  auto value = call.request.get_header_value("Authorization");
  constexpr std::string_view SCHEME = "Bearer ";
  if (!value.starts_with(SCHEME) || !server.accounts.close_session(std::string_view(value).substr(SCHEME.size()))) {
    return error_reply(401, "invalid token");
  }
  return json_reply("{}");
}

Reply device_page(Server::Impl& server, const Call& call) {
  const auto* code = call.target.param("user_code");
  std::string shown = code ? html_escape(*code) : std::string();
  if (server.options.device.auto_approve_email) {
    return html_reply(200, "Signed in", "<p>This demo server approves every sign-in. Return to the launcher.</p>");
  }
  return html_reply(200, "Sign in to Torvane",
                    fmt::format("<form method=\"post\" action=\"/device/approve\">"
                                "<p><label>Code <input name=\"user_code\" value=\"{0}\"></label></p>"
                                "<p><label>E-mail <input name=\"email\"></label></p>"
                                "<p><button>Approve</button> <button formaction=\"/device/deny\">Deny</button></p>"
                                "</form>",
                                shown));
}

// Form fields user_code and email (approve) or user_code (deny).
Reply device_decision(Server::Impl& server, const Call& call) {
  auto form = parse_target("/?" + std::string(call.body));
  if (!form) return html_reply(400, "Bad form", "");
  auto field = [&](std::string_view name) {
    const auto* value = form->param(name);
    return value ? *value : std::string();
  };
  std::string user_code = field("user_code");
  if (call.args[0] == "deny") {
    if (!server.accounts.deny(user_code)) return html_reply(404, "Unknown code", "");
    return html_reply(200, "Sign-in denied", "");
  }
  std::string email = field("email");
  if (!server.catalogue->user(email)) return html_reply(403, "Unknown user", "");
  if (!server.accounts.approve(user_code, email)) return html_reply(404, "Unknown code", "");
  return html_reply(200, "Signed in", "<p>Return to the launcher.</p>");
}

}  // namespace torvane::catalogue_server
