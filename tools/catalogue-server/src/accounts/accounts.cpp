/*
 * Keeps device-code sign-ins and sessions in memory, with the sessions optionally mirrored to a
 * file. A sign-in starts in begin_device_sign_in, which files it under a random device code;
 * approve or deny finds it by its user code, and poll turns an approved one into a session and
 * forgets it. Sessions are keyed by a SHA-256 digest, so the token itself goes to the client and
 * is not kept. Apart from the constructor, the public methods lock mutex_, and the _locked helpers
 * expect it held.
 */
#include "torvane/catalogue_server/accounts.hpp"

#include <sodium.h>

#include <fmt/core.h>

#include "store/files.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/catalogue_server/grant.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"

namespace torvane::catalogue_server {
namespace {

// Letters without vowels or look-alikes, as device-code sign-in suggests.
std::string make_user_code() {
  // 20 letters in 8 places give 20^8, about 25.6 billion, codes of the form BCDF-GHJK.
  // randombytes_uniform draws each letter without the bias of a plain modulo.
  constexpr std::string_view LETTERS = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    code += LETTERS[randombytes_uniform(static_cast<std::uint32_t>(LETTERS.size()))];
  }
  return code;
}

struct StoredSession {
  std::string token_sha256;
  std::string email;
};

constexpr auto json_record(json::Tag<StoredSession>) {
  return json::record<StoredSession>("StoredSession", json::required("token_sha256", &StoredSession::token_sha256),
                                     json::required("email", &StoredSession::email));
}

struct SessionFile {
  std::vector<StoredSession> sessions;
};

constexpr auto json_record(json::Tag<SessionFile>) {
  return json::record<SessionFile>("SessionFile", json::required("sessions", &SessionFile::sessions));
}

}  // namespace

Result<void, std::string> Accounts::keep_sessions_in(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  std::error_code error;
  // No file yet is a normal first start. A file that can't be read or parsed returns before file_
  // is set, so later saves don't overwrite it.
  if (std::filesystem::exists(file, error)) {
    TORVANE_TRY(auto text, read_whole_file(file));
    auto stored = json::parse<SessionFile>(text);
    if (!stored) return fail(fmt::format("{}: {}", file.string(), stored.error().to_string()));
    for (auto& session : stored->sessions) sessions_[session.token_sha256] = std::move(session.email);
  }
  file_ = std::move(file);
  return {};
}

void Accounts::add_session_locked(const std::string& token, std::string email) {
  sessions_[sha256_hex(token)] = std::move(email);
  save_locked();
}

// A session that can't be written still works until the server stops.
void Accounts::save_locked() const {
  // Without keep_sessions_in the sessions live in memory only; with it each change rewrites the
  // whole file.
  if (file_.empty()) return;
  SessionFile stored;
  for (const auto& [digest, email] : sessions_) stored.sessions.push_back({digest, email});
  (void)write_file_atomic(file_, json::to_json(stored));
}

Accounts::Accounts(DeviceSettings settings) : settings_(std::move(settings)) {
  // Must succeed before codes and tokens are drawn. It gives 1 when sodium is already initialised,
  // so only a negative result is a failure.
  if (sodium_init() < 0) panic("sodium init");
}

void Accounts::set_device_settings(DeviceSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

DeviceCodeAnswer Accounts::begin_device_sign_in(std::string_view base_url) {
  std::lock_guard lock(mutex_);
  auto now = Clock::now();
  Pending pending;
  pending.user_code = make_user_code();
  pending.expires = now + settings_.expires_in;
  // Counting from now makes a first poll too soon as well if it comes before the interval has
  // passed.
  pending.last_poll = now;
  // Copied for each sign-in, since poll lengthens it for a client that asks too fast while other
  // sign-ins keep theirs.
  pending.interval = settings_.interval;
  if (settings_.auto_approve_email) {
    pending.email = *settings_.auto_approve_email;
    pending.state = State::Approved;
  }
  DeviceCodeAnswer answer;
  answer.device_code = random_base64url(24);
  answer.user_code = pending.user_code;
  answer.verification_uri = std::string(base_url) + "/device";
  answer.verification_uri_complete = answer.verification_uri + "?user_code=" + pending.user_code;
  answer.interval = static_cast<std::uint64_t>(settings_.interval.count());
  answer.expires_in = static_cast<std::uint64_t>(settings_.expires_in.count());
  pending_.emplace(answer.device_code, std::move(pending));
  return answer;
}

void Accounts::script_polls(std::vector<DevicePoll> steps, std::string email) {
  std::lock_guard lock(mutex_);
  script_.assign(steps.begin(), steps.end());
  script_email_ = std::move(email);
}

PollAnswer Accounts::poll(std::string_view device_code) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(device_code);
  if (found == pending_.end()) return {"", "invalid_grant"};
  // An unknown code is refused above, before it can use up a step. Scripted steps then replace the
  // expiry, interval and approval checks below until the script runs out.
  if (!script_.empty()) {
    const DevicePoll step = script_.front();
    script_.pop_front();
    switch (step) {
      case DevicePoll::Pending:
        return {"", "authorization_pending"};
      case DevicePoll::SlowDown:
        return {"", "slow_down"};
      case DevicePoll::NoToken:
        return {"", ""};
      case DevicePoll::Denied:
        pending_.erase(found);
        return {"", "access_denied"};
      case DevicePoll::Expired:
        pending_.erase(found);
        return {"", "expired_token"};
      case DevicePoll::Approve:
        break;
    }
    std::string token = random_base64url(32);
    add_session_locked(token, script_email_);
    pending_.erase(found);
    return {token, ""};
  }
  Pending& pending = found->second;
  auto now = Clock::now();
  if (now >= pending.expires) {
    pending_.erase(found);
    return {"", "expired_token"};
  }
  // An early poll also resets last_poll, and it adds 5 seconds to the interval. With an interval
  // of 5, a poll after 2 seconds gets slow_down and the next must wait 10 from there. This comes
  // before the state, so an early poll doesn't receive an approval yet.
  bool too_soon = now - pending.last_poll < pending.interval;
  pending.last_poll = now;
  if (too_soon) {
    pending.interval += std::chrono::seconds(5);
    return {"", "slow_down"};
  }
  switch (pending.state) {
    case State::Waiting:
      return {"", "authorization_pending"};
    case State::Denied:
      pending_.erase(found);
      return {"", "access_denied"};
    case State::Approved:
      break;
  }
  std::string token = random_base64url(32);
  // `pending` refers into the entry, so its e-mail is used before the erase. The erase makes the
  // device code good for one token.
  add_session_locked(token, pending.email);
  pending_.erase(found);
  return {token, ""};
}

bool Accounts::approve(std::string_view user_code, std::string_view email) {
  std::lock_guard lock(mutex_);
  for (auto& [code, pending] : pending_) {
    // Only a waiting sign-in can change, so a decision is final and a second approve or deny gives
    // false. The code must match exactly, hyphen and case included.
    if (pending.user_code == user_code && pending.state == State::Waiting) {
      pending.state = State::Approved;
      pending.email = std::string(email);
      return true;
    }
  }
  return false;
}

bool Accounts::deny(std::string_view user_code) {
  std::lock_guard lock(mutex_);
  for (auto& [code, pending] : pending_) {
    if (pending.user_code == user_code && pending.state == State::Waiting) {
      pending.state = State::Denied;
      return true;
    }
  }
  return false;
}

std::string Accounts::open_session(std::string_view email) {
  std::lock_guard lock(mutex_);
  std::string token = random_base64url(32);
  add_session_locked(token, std::string(email));
  return token;
}

std::optional<std::string> Accounts::session_email(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(sha256_hex(token));
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

bool Accounts::close_session(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(sha256_hex(token));
  if (found == sessions_.end()) return false;
  sessions_.erase(found);
  save_locked();
  return true;
}

}  // namespace torvane::catalogue_server
