#pragma once
// The file "session.json": one object of the keys api, token, email and name,
// two-space indented, with the token in its protected form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/session.hpp"
#include "torvane/base/result.hpp"
#include "torvane/json/error.hpp"

namespace torvane::backend {

inline constexpr std::string_view SESSION_FILE_NAME = "session.json";

// The file's form of a session whose token is already protected.
std::string session_file_json(const Session& saved);

// A whole document: a session, or none for the JSON value null. All four keys
// are required; unknown keys are skipped; an array of the four texts is read too.
Result<std::optional<Session>, json::Error> parse_session(std::string_view document);

// The session as saved (token still protected), or none when the file is
// missing, unreadable, invalid or null. Blocking, but quick.
std::optional<Session> read_saved_session(const std::filesystem::path& path);

// Start-up's session: the saved one for exactly this api_url, its token
// unprotected; any other case gives none silently and leaves the file alone.
// Blocking: the Secret Service may be asked (within its backstop).
std::optional<Session> load_session_file(const std::filesystem::path& path, std::string_view api_url);

}  // namespace torvane::backend
