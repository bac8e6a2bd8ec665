#pragma once
// Device-code sign-in and bearer sessions. Sessions are kept in a file of
// the data folder when one is given, so a restart keeps everybody signed
// in; sign-ins still waiting for approval are held in memory only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"

namespace torvane::catalogue_server {

struct DeviceSettings {
  std::chrono::seconds interval{5};
  std::chrono::seconds expires_in{600};
  // When set, every new code is approved at once for this user (the demo).
  std::optional<std::string> auto_approve_email;
};

struct DeviceCodeAnswer {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t interval = 0;
  std::uint64_t expires_in = 0;
};

// One poll's outcome: the access token, or the error word of the answer.
// Neither: a success answer that carries no token.
struct PollAnswer {
  std::string access_token;
  std::string error;  // "authorization_pending", "slow_down", "access_denied", "expired_token", "invalid_grant"
};

// A scripted answer to one poll of a device sign-in.
enum class DevicePoll {
  Pending,   // authorization_pending
  SlowDown,  // slow_down
  Denied,    // access_denied; the sign-in ends
  Expired,   // expired_token; the sign-in ends
  NoToken,   // a success answer without access_token
  Approve,   // the token of a new session for the script's user
};

class Accounts {
 public:
  explicit Accounts(DeviceSettings settings = {});

  DeviceCodeAnswer begin_device_sign_in(std::string_view base_url);
  PollAnswer poll(std::string_view device_code);
  // False when no waiting sign-in has this user code.
  bool approve(std::string_view user_code, std::string_view email);
  bool deny(std::string_view user_code);

  std::string open_session(std::string_view email);
  std::optional<std::string> session_email(std::string_view token) const;
  bool close_session(std::string_view token);

  void set_device_settings(DeviceSettings settings);
  // Reads the sessions kept in `file` (none when it is missing) and writes
  // every later change there.
  Result<void, std::string> keep_sessions_in(std::filesystem::path file);
  // While steps are left, each poll of a waiting sign-in takes the next one
  // in place of the real flow and its pacing, so that a client on a test
  // clock may poll as fast as it likes. Approve signs in `email`.
  void script_polls(std::vector<DevicePoll> steps, std::string email = {});

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Waiting, Approved, Denied };
  struct Pending {
    std::string user_code;
    std::string email;
    State state = State::Waiting;
    Clock::time_point expires;
    Clock::time_point last_poll;
    std::chrono::seconds interval;
  };

  mutable std::mutex mutex_;
  DeviceSettings settings_;
  std::map<std::string, Pending, std::less<>> pending_;       // by device code
  // A token's SHA-256 to the e-mail: the tokens themselves are never stored.
  std::map<std::string, std::string, std::less<>> sessions_;
  std::filesystem::path file_;
  void add_session_locked(const std::string& token, std::string email);
  void save_locked() const;
  std::deque<DevicePoll> script_;
  std::string script_email_;
};

}  // namespace torvane::catalogue_server
