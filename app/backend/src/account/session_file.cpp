/*
 * Turns a signed-in session into JSON text and back, and loads a saved one from disk. Reading runs
 * from the size-limited file through the parser to a Session, which is kept only if it belongs to
 * the API address asked for; after that its token is replaced by the unprotected form. Writing
 * only builds text: the token goes in exactly as given, so the caller must hand over the form that
 * belongs on disk.
 */
#include "torvane/backend/account/session_file.hpp"

#include <utility>

#include "torvane/json/record.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/sys/token_protection.hpp"

namespace torvane::backend {

namespace {

struct SessionForm {
  std::string api;
  std::string token;
  std::string email;
  std::string name;
};

constexpr auto json_record(json::Tag<SessionForm>) {
  return json::record<SessionForm>("Session", json::required("api", &SessionForm::api),
                                   json::required("token", &SessionForm::token),
                                   json::required("email", &SessionForm::email),
                                   json::required("name", &SessionForm::name));
}

// Far beyond any session the server hands out; a larger file counts as unreadable.
constexpr std::uint64_t MAX_SESSION_BYTES = 1u << 20;

}  // namespace

std::string session_file_json(const Session& saved) {
  return json::to_json(SessionForm{saved.api, saved.token, saved.email, saved.name}, json::Style::Indented);
}

// Success does not mean there is a session: a document can parse to an empty form, which gives an
// empty optional, while text that does not parse gives the error.
Result<std::optional<Session>, json::Error> parse_session(std::string_view document) {
  TORVANE_TRY(std::optional<SessionForm> form, json::parse<std::optional<SessionForm>>(document));
  if (!form) return std::optional<Session>();
  return std::optional<Session>(
      Session{std::move(form->api), std::move(form->token), std::move(form->email), std::move(form->name)});
}

// A failed read, a failed parse and a document without a session all come back as nullopt. The
// token is still in its stored form here.
std::optional<Session> read_saved_session(const std::filesystem::path& path) {
  auto bytes = sys::read_file(path, MAX_SESSION_BYTES);
  if (!bytes) return std::nullopt;
  auto parsed = parse_session(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<Session> load_session_file(const std::filesystem::path& path, std::string_view api_url) {
  std::optional<Session> session = read_saved_session(path);
  // The address is compared before the keyring is asked anything.
  if (!session || session->api != api_url) return std::nullopt;
  session->token = sys::unprotect_token(session->token);
  return session;
}

}  // namespace torvane::backend
