#include "torvane/client/remote/digest.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include "torvane/base/panic.hpp"

namespace torvane::client {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) panic("sha256");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 0xF]);
  }
  return text;
}

std::optional<std::string> decode_base64url(std::string_view text) {
  // Every 4 characters carry 3 bytes; a partial group carries fewer.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With no characters to ignore, libsodium refuses any byte outside the
  // alphabet, a dangling single character and non-zero padding bits.
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                             text.size(), nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace torvane::client
