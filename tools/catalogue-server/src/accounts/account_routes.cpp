// Device-code sign-in, the account, sign-out, and the browser's page on
// which a user approves or denies a sign-in.

#include "accounts/account_routes.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "accounts/account_answers.hpp"
#include "accounts/senders.hpp"
#include "answers/request_body.hpp"

namespace torvane::catalogue_server {
namespace {

// Both device endpoints compare client_id with this exactly, so a missing one, read as empty, gets
// invalid_client just like a wrong one.
constexpr std::string_view CLIENT_ID = "torvane-launcher";
constexpr std::string_view DEVICE_GRANT_TYPE = "urn:ietf:params:oauth:grant-type:device_code";

// A missing member and an empty one look the same to callers; a member that isn't a JSON string
// reads as empty too.
std::string member_or_empty(const StringMembers& members, std::string_view key) {
  auto found = members.find(key);
  return found == members.end() ? std::string() : found->second;
}

// Each OAuth error goes out as 400, even authorization_pending and slow_down, so a polling client
// must read `error`, not the status, to learn whether to go on.
Reply oauth_error(std::string_view error, std::string_view description) {
  return json_reply(oauth_error_json(error, description), 400);
}

// Works character by character, so the & of an entity it has just written is not escaped again.
// The double quote matters because device_page puts the result inside a double-quoted attribute.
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

// Title and body are inserted as they are, so a caller must escape request text first.
Reply html_reply(int status, std::string_view title, std::string_view body) {
  return Reply{status,
               fmt::format("<!doctype html><meta charset=\"utf-8\"><title>{0}</title><h1>{0}</h1>{1}\n", title, body),
               "text/html; charset=utf-8"};
}

Reply device_code(AccountRoutes& routes, const Call& call) {
  auto body = read_string_members(call.body);
  if (!body) return oauth_error("invalid_request", body.error());
  if (member_or_empty(*body, "client_id") != CLIENT_ID) return oauth_error("invalid_client", "unknown client");
  return json_reply(device_code_json(routes.accounts.begin_device_sign_in(public_base(call.request, routes.base_url))));
}

Reply device_token(AccountRoutes& routes, const Call& call) {
  auto body = read_string_members(call.body);
  if (!body) return oauth_error("invalid_request", body.error());
  if (member_or_empty(*body, "client_id") != CLIENT_ID) return oauth_error("invalid_client", "unknown client");
  if (member_or_empty(*body, "grant_type") != DEVICE_GRANT_TYPE) {
    return oauth_error("unsupported_grant_type", "expected the device code grant");
  }
  auto answer = routes.accounts.poll(member_or_empty(*body, "device_code"));
  // An empty error marks success in the answer of poll; only invalid_grant gets a description of
  // its own, the other codes repeat themselves.
  if (answer.error.empty()) return json_reply(token_json(answer.access_token));
  return oauth_error(answer.error, answer.error == "invalid_grant" ? "unknown device code" : answer.error);
}

Reply account(AccountRoutes& routes, const Call& call) {
  auto viewer = signed_in_user(routes.accounts, routes.users, call.request);
  if (!viewer) return error_reply(401, "invalid token");
  return json_reply(account_json(*viewer, routes.studios.studios_of(viewer->email)));
}

Reply sign_out(AccountRoutes& routes, const Call& call) {
  auto value = call.request.get_header_value("Authorization");
  constexpr std::string_view SCHEME = "Bearer ";
  // close_session tells whether the token had a session, so signing out twice with one token gives
  // 401 the second time.
  if (!value.starts_with(SCHEME) || !routes.accounts.close_session(std::string_view(value).substr(SCHEME.size()))) {
    return error_reply(401, "invalid token");
  }
  return json_reply("{}");
}

Reply device_page(AccountRoutes& routes, const Call& call) {
  // The code comes from the query of verification_uri_complete and prefills the form; with the
  // plain verification_uri the field starts empty for the user to type in.
  const auto* code = call.target.param("user_code");
  std::string shown = code ? html_escape(*code) : std::string();
  // Under this setting begin_device_sign_in stores a sign-in as already approved, so there is
  // nothing left to decide.
  if (routes.device.auto_approve_email) {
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
Reply device_decision(AccountRoutes& routes, const Call& call) {
  // A form body has the syntax of a query string, so the /? prefix lets parse_target decode it:
  // email=a%40b gives a@b. A malformed percent escape gives 400.
  auto form = parse_target("/?" + std::string(call.body));
  if (!form) return html_reply(400, "Bad form", "");
  auto field = [&](std::string_view name) {
    const auto* value = form->param(name);
    return value ? *value : std::string();
  };
  std::string user_code = field("user_code");
  // match_accounts passes on just approve or deny, so whatever is not deny here is an approval.
  if (call.args[0] == "deny") {
    if (!routes.accounts.deny(user_code)) return html_reply(404, "Unknown code", "");
    return html_reply(200, "Sign-in denied", "");
  }
  std::string email = field("email");
  // Checked before approve, which takes any e-mail as given; an unknown user thus leaves the
  // sign-in waiting for another try.
  if (!routes.users.user(email)) return html_reply(403, "Unknown user", "");
  if (!routes.accounts.approve(user_code, email)) return html_reply(404, "Unknown code", "");
  return html_reply(200, "Signed in", "<p>Return to the launcher.</p>");
}

}  // namespace

// The handlers keep a reference to `routes`, so it must outlive the matches.
std::optional<RouteMatch> match_accounts(AccountRoutes& routes, const std::vector<std::string>& s) {
  auto is = [&](std::initializer_list<std::string_view> fixed) {
    // The sizes are compared first because this form of std::equal reads as many segments as
    // `fixed` has.
    return s.size() == fixed.size() && std::equal(fixed.begin(), fixed.end(), s.begin());
  };
  if (is({"api", "auth", "device", "code"})) return route_to(routes, Route::DeviceCode, device_code, "POST");
  if (is({"api", "auth", "device", "token"})) return route_to(routes, Route::DeviceToken, device_token, "POST");
  if (is({"api", "me"})) return route_to(routes, Route::Account, account, "GET");
  if (is({"api", "auth", "sign-out"})) return route_to(routes, Route::SignOut, sign_out, "POST");
  // The browser's side of the device sign-in, and the same decision for tests.
  if (is({"device"})) return route_to(routes, Route::DevicePage, device_page, "GET");
  if (s.size() == 2 && s[0] == "device" && (s[1] == "approve" || s[1] == "deny")) {
    return route_to(routes, Route::DevicePage, device_decision, "POST", {s[1]});
  }
  return std::nullopt;
}

}  // namespace torvane::catalogue_server
