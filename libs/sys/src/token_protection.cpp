#include "torvane/sys/token_protection.hpp"

#include <cstddef>
#include <optional>

#include "random_hex.hpp"
#include "secret_service.hpp"

namespace torvane::sys {
namespace {

constexpr std::size_t SESSION_ID_BYTES = 16;

std::optional<std::string> random_session_id() {
  auto id = detail::random_hex(SESSION_ID_BYTES);
  if (!id) return std::nullopt;
  return std::move(*id);
}

// The id a protected text names; none for any other text.
std::optional<std::string_view> session_id_of(std::string_view saved) {
  if (!saved.starts_with(SECRET_SERVICE_PREFIX)) return std::nullopt;
  std::string_view id = saved.substr(SECRET_SERVICE_PREFIX.size());
  if (id.size() != 2 * SESSION_ID_BYTES) return std::nullopt;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

}  // namespace

std::string protect_token(std::string_view token, std::chrono::milliseconds backstop) {
  auto id = random_session_id();
  if (!id || !detail::secret_service_store(*id, token, backstop)) return std::string(token);
  return std::string(SECRET_SERVICE_PREFIX) + *id;
}

std::string unprotect_token(std::string_view saved, std::chrono::milliseconds backstop) {
  auto id = session_id_of(saved);
  if (!id) return std::string(saved);
  return detail::secret_service_lookup(*id, backstop).value_or(std::string(saved));
}

void forget_token(std::string_view saved, std::chrono::milliseconds backstop) {
  if (auto id = session_id_of(saved)) detail::secret_service_remove(*id, backstop);
}

}  // namespace torvane::sys
