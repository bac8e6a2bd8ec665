/*
 * Chooses the address asked for updates, checks its form and fills in its placeholders. The
 * environment can replace the built-in address or, with a blank value, turn updates off.
 * address_scheme accepts an address by returning its lower-cased scheme, and looks at host and
 * port only for schemes that name a host. Filling is a separate step on the text and repeats none
 * of those checks.
 */
#include "torvane/backend/update/update_address.hpp"

#include <array>
#include <cstdlib>

#include "torvane/backend/update/release_manifest.hpp"
#include "torvane/base/text.hpp"
#include "torvane/core/platform.hpp"

namespace torvane::backend {

namespace {


char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Schemes whose addresses always name a host.
bool names_a_host(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Works on the unsigned value so that bytes from 0x80 up aren't negative and caught by the first
// test. Braces aren't listed, so a host may hold a placeholder such as {{target}}.
bool forbidden_in_host(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

Result<void, std::string> check_port(std::string_view port) {
  // Five digits at most keep the sum within 99999, so it can't overflow. An empty port, as in
  // "host:", passes with the value 0.
  if (port.size() > 5) return fail(std::string("invalid port number"));
  unsigned value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return fail(std::string("invalid port number"));
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return fail(std::string("invalid port number"));
  return {};
}

// Works on what follows the scheme's colon. "//user@host:8443/path" loses its slashes, is cut at
// the path to "user@host:8443", and ends as host "host" and port "8443".
Result<void, std::string> check_authority(std::string_view rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // User information goes before the colon search, since a colon inside it would be taken for the
  // start of the port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(std::string("invalid IPv6 address"));
    // The host keeps its brackets, which exempts it from the character check below; that check
    // would refuse its colons.
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(':')) {
      port = after.substr(1);
    } else if (!after.empty()) {
      return fail(std::string("invalid IPv6 address"));
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail(std::string("empty host"));
  if (!host.starts_with('[')) {
    for (char c : host) {
      if (forbidden_in_host(c)) return fail(std::string("invalid domain character"));
    }
  }
  if (port) return check_port(*port);
  return {};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains `from` can't be replaced
  // again without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> update_url_from(const char* value) {
  // Null means the variable isn't set. Text that isn't valid UTF-8 counts the same, whereas a set
  // but blank value means no updates at all.
  if (value == nullptr) return std::string(BUILT_IN_UPDATE_URL);
  const std::string_view text(value);
  if (decode_utf8_lossy(text) != text) return std::string(BUILT_IN_UPDATE_URL);
  if (trim_unicode_white_space(text).empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> launcher_update_url() {
  return update_url_from(std::getenv(std::string(UPDATE_URL_VARIABLE).c_str()));
}

Result<std::string, std::string> address_scheme(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(address[0])) {
    return fail(std::string("relative URL without a base"));
  }
  std::string scheme;
  for (char c : address.substr(0, colon)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return fail(std::string("relative URL without a base"));
    }
    scheme += lower(c);
  }
  // Other schemes pass on their form alone, without a look at what follows the colon.
  if (names_a_host(scheme)) {
    TORVANE_TRY_VOID(check_authority(address.substr(colon + 1)));
  }
  return scheme;
}

std::string fill_placeholders(std::string_view address, std::string_view current_version) {
  const std::string_view platform = core::NATIVE_PLATFORM;
  // The first dash splits the platform: "linux-x86_64" would give target "linux" and arch
  // "x86_64".
  const std::size_t dash = platform.find('-');
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"current_version", current_version},
      {"target", platform.substr(0, dash)},
      {"arch", platform.substr(dash + 1)},
      {"bundle_type", UPDATE_BUNDLE},
  }};
  std::string filled(address);
  for (const auto& [name, value] : values) {
    replace_all(filled, "{{" + std::string(name) + "}}", value);
    // Also finds braces that were already percent-encoded, in upper-case hex.
    replace_all(filled, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return filled;
}

}  // namespace torvane::backend
