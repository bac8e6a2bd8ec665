// The self-update's readers: the release manifest the update host serves and
// the minisign signature of a release, checked against a key of this target's
// own over a fixed file. The first byte picks the reader (the seeds begin with
// its digit), the rest is the text. Reading never crashes and gives a value or
// an error with a message; a signature that verifies names its version.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "torvane/backend/update/minisign.hpp"
#include "torvane/backend/update/release_manifest.hpp"
#include "torvane/backend/update/release_signature.hpp"
#include "torvane/backend/update/rfc3339.hpp"
#include "torvane/backend/update/semver.hpp"
#include "torvane/base/bytes.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;

void require(bool holds) {
  if (!holds) std::abort();
}

// The base64 of a public-key file made for these seeds, and the file they sign.
constexpr std::string_view PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUVCMkI2MEZCRDdCNjlGNApSV1QwYVh1OUQ3YXlYdFBzb1dSaUN5VExl"
    "cWp2aHRIaWk5d2JYVU0ra0dhRmR5M2l1QnFBajBGKwo=";
constexpr std::string_view SIGNED_FILE = "torvane release file\n";

const MinisignKey& key() {
  static const MinisignKey read = [] {
    auto key = read_minisign_public_key(PUBLIC_KEY);
    require(key.has_value());
    return *key;
  }();
  return read;
}

std::span<const std::uint8_t> signed_file() {
  return {reinterpret_cast<const std::uint8_t*>(SIGNED_FILE.data()), SIGNED_FILE.size()};
}

template <class T>
void require_value_or_message(const Result<T, std::string>& result) {
  require(result.has_value() || !result.error().empty());
}

void read_manifest(std::string_view document) {
  const auto release = read_release_manifest(document);
  require_value_or_message(release);
  if (!release) return;
  require_value_or_message(verify_release(key(), signed_file(), release->signature, "1.2.3"));
}

void read_signature_file(std::string_view text) {
  const auto trusted = verify_minisign(key(), signed_file(), text);
  require_value_or_message(trusted);
  if (trusted) require_value_or_message(check_signed_version(*trusted, "1.2.3"));
}

void read_key(std::string_view text) {
  require_value_or_message(read_minisign_public_key(text));
  require_value_or_message(read_minisign_key_line(text));
  const auto decoded = decode_base64(text);
  require_value_or_message(decoded);
  if (decoded) require(decoded->size() <= text.size());
}

void read_version_texts(std::string_view text) {
  // A trusted comment, then after the first newline the announced version.
  const auto split = text.find('\n');
  const std::string_view comment = text.substr(0, split);
  const std::string_view announced = split == std::string_view::npos ? "" : text.substr(split + 1);
  require_value_or_message(check_signed_version(comment, announced));
  require_value_or_message(parse_semver(announced));
  require_value_or_message(check_rfc3339(comment));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = as_text(std::as_bytes(std::span(data + 1, size - 1)));
  switch (static_cast<std::uint8_t>(data[0] - '0') % 5) {
    case 0: read_manifest(text); break;
    case 1: require_value_or_message(verify_release(key(), signed_file(), text, "1.2.3")); break;
    case 2: read_signature_file(text); break;
    case 3: read_key(text); break;
    case 4: read_version_texts(text); break;
  }
  return 0;
}
