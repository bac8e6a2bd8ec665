#include "torvane/catalogue_server/grant.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <fmt/core.h>

#include "catalogue/catalogue_answers.hpp"
#include "store/files.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/map.hpp"
#include "torvane/json/record.hpp"

namespace torvane::catalogue_server {
namespace {

constexpr std::size_t KEY_BYTES = 32;

// A grant's payload as the signer wrote it.
struct GrantPayload {
  std::uint64_t exp = 0;
  std::map<std::string, std::map<std::string, std::string>> games;
};

constexpr auto json_record(json::Tag<GrantPayload>) {
  return json::record<GrantPayload>("GrantPayload", json::required("exp", &GrantPayload::exp),
                                    json::required("games", &GrantPayload::games));
}

}  // namespace

std::string base64url(std::string_view bytes) {
  constexpr int VARIANT = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_encoded_len(bytes.size(), VARIANT), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), VARIANT);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::string> from_base64url(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string random_base64url(std::size_t bytes) {
  if (sodium_init() < 0) panic("sodium init");
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url(raw);
}

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

GrantSigner::GrantSigner() {
  if (sodium_init() < 0) panic("sodium init");
  key_.resize(KEY_BYTES);
  randombytes_buf(key_.data(), key_.size());
}

Result<void, std::string> GrantSigner::keep_key_in(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("can't create {}", file.string()));
    const bool written = ::write(fd, key_.data(), key_.size()) == static_cast<ssize_t>(key_.size());
    if (::close(fd) != 0 || !written) return fail(fmt::format("can't write {}", file.string()));
    return {};
  }
  TORVANE_TRY(auto key, read_whole_file(file));
  if (key.size() != KEY_BYTES) return fail(fmt::format("{} is not a grant key", file.string()));
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
  return {};
}

std::string GrantSigner::signature(std::string_view payload_text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(payload_text.data()), payload_text.size(), mac, &length);
  return base64url(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::string GrantSigner::issue(const GrantScope& scope, std::uint64_t exp) {
  std::string payload_text = base64url(grant_payload_json(scope, exp));
  std::string token = payload_text + "." + signature(payload_text);
  std::lock_guard lock(mutex_);
  issued_.emplace(std::move(payload_text), std::make_pair(scope, exp));
  return token;
}

Result<GrantScope, GrantRefusal> GrantSigner::check(std::string_view token, std::uint64_t now) const {
  if (token.empty()) return fail(GrantRefusal::Missing);
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return fail(GrantRefusal::Invalid);
  auto payload_text = token.substr(0, dot);
  auto expected = signature(payload_text);
  auto given = token.substr(dot + 1);
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
    return fail(GrantRefusal::Invalid);
  }
  std::lock_guard lock(mutex_);
  auto found = issued_.find(payload_text);
  if (found == issued_.end()) {
    // Signed with the kept key before a restart: the payload is ours, so read it.
    auto text = from_base64url(payload_text);
    if (!text) return fail(GrantRefusal::Invalid);
    auto payload = json::parse<GrantPayload>(*text);
    if (!payload) return fail(GrantRefusal::Invalid);
    GrantScope scope;
    for (const auto& [slug, channels] : payload->games) {
      for (const auto& [channel, right] : channels) scope[slug].insert(channel);
    }
    found = issued_.emplace(std::string(payload_text), std::make_pair(std::move(scope), payload->exp)).first;
  }
  if (found->second.second <= now) return fail(GrantRefusal::Expired);
  return found->second.first;
}

}  // namespace torvane::catalogue_server
