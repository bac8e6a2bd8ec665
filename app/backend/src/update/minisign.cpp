#include "torvane/backend/update/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "torvane/base/panic.hpp"

namespace torvane::backend {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t KEY_LINE_BYTES = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t SIGNATURE_LINE_BYTES = 2 + 8 + crypto_sign_BYTES;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) panic("libsodium could not be initialised");
}

std::string error(std::string_view text) { return std::string(text); }

// The lines of a text file, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A base64 line of exactly `size` bytes, or none.
std::optional<std::string> decode_exactly(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Result<std::string, std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int status = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                       text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  if (end != text.data() + text.size()) {
    const auto offset = static_cast<std::size_t>(end - text.data());
    return fail(fmt::format("Invalid base64 byte 0x{:02x} at offset {}", static_cast<unsigned char>(text[offset]),
                            offset));
  }
  if (status != 0) return fail(std::string("Invalid base64 length or padding"));
  out.resize(length);
  return out;
}

Result<MinisignKey, std::string> read_minisign_key_line(std::string_view line) {
  auto bytes = decode_exactly(line, KEY_LINE_BYTES);
  if (!bytes) return fail(error(minisign_error::INVALID_ENCODING));
  if (bytes->compare(0, 2, "Ed") != 0) return fail(error(minisign_error::UNEXPECTED_ALGORITHM));
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.public_key.data(), bytes->data() + 10, key.public_key.size());
  return key;
}

Result<MinisignKey, std::string> read_minisign_public_key(std::string_view file_base64) {
  TORVANE_TRY(const std::string file, decode_base64(file_base64));
  auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return fail(error(minisign_error::INVALID_ENCODING));
  return read_minisign_key_line(lines[1]);
}

Result<std::string, std::string> verify_minisign(const MinisignKey& key, std::span<const std::uint8_t> file,
                                                 std::string_view signature_file) {
  ensure_sodium();
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return fail(error(minisign_error::INVALID_ENCODING));
  }
  auto signature_line = decode_exactly(lines[1], SIGNATURE_LINE_BYTES);
  auto global_signature = decode_exactly(lines[3], crypto_sign_BYTES);
  if (!signature_line || !global_signature) return fail(error(minisign_error::INVALID_ENCODING));

  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return fail(error(minisign_error::UNSUPPORTED_ALGORITHM));
  if (std::memcmp(signature_line->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return fail(error(minisign_error::OTHER_KEY));
  }
  const std::string_view signature = std::string_view(*signature_line).substr(10);

  int checked = 0;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, file.data(), file.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(bytes_of(signature), hash, sizeof hash, key.public_key.data());
  } else {
    checked = crypto_sign_verify_detached(bytes_of(signature), file.data(), file.size(), key.public_key.data());
  }
  if (checked != 0) return fail(error(minisign_error::VERIFICATION_FAILED));

  // The global signature binds the trusted comment to this very signature.
  const std::string_view trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
  std::string signed_part(signature);
  signed_part.append(trusted_comment);
  if (crypto_sign_verify_detached(bytes_of(*global_signature), bytes_of(signed_part), signed_part.size(),
                                  key.public_key.data()) != 0) {
    return fail(error(minisign_error::VERIFICATION_FAILED));
  }
  return std::string(trusted_comment);
}

}  // namespace torvane::backend
