// Speed of verifying a 100 MiB launcher release already in memory, in bytes
// per second: the prehashed minisign form releases are signed in, and the
// legacy form that signs the whole file.
//
// The release, its key and signatures are made here with libsodium in
// minisign's formats. TORVANE_UPDATE_BENCH_DIR=<folder> also writes
// "release", "release.pub" and "release.minisig" there, so that compare.sh
// can run `minisign -V` on the same file.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "torvane/backend/update/minisign.hpp"
#include "torvane/backend/update/release_signature.hpp"
#include "torvane/testkit/random_bytes.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

// Builds one signed release in memory and times verify_release on it, once with each kind of
// signature. Both benchmarks share the object that release() makes on first use, so generating the
// bytes, signing them and writing files happen before the timed loop. signature_file signs for
// both forms, and verify runs the same loop for both, so the two results differ only in the
// signature passed in.
constexpr std::size_t RELEASE_BYTES = std::size_t{100} << 20;
// Written into the signed trusted comment and also passed to verify_release, so signer and
// verifier name the same version.
constexpr std::string_view VERSION = "1.0.0";

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL: 3 bytes give 5 here, and the resize below leaves
  // the 4 characters of text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string as_text(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

struct Release {
  std::vector<std::uint8_t> bytes;
  std::string public_file;
  std::string prehashed;  // signature files
  std::string legacy;
  MinisignKey key;
};

// Reads release.bytes, so these must be filled first. The id must be the eight bytes that stand in
// the public key.
std::string signature_file(const Release& release, const unsigned char* secret, std::string_view id, bool prehashed) {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const unsigned char* message = release.bytes.data();
  std::size_t length = release.bytes.size();
  // The prehashed form signs a 64-byte BLAKE2b digest; otherwise message and length still cover
  // all 104,857,600 bytes.
  if (prehashed) {
    crypto_generichash(hash.data(), hash.size(), message, length, nullptr, 0);
    message = hash.data();
    length = hash.size();
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message, length, secret);
  const std::string comment = "timestamp:0\tfile:release\tversion:" + std::string(VERSION);
  // The second signature covers the raw 64 signature bytes followed by the comment text, without
  // its "trusted comment: " prefix, which ties the comment to this signature.
  const std::string global_input = as_text(signature.data(), signature.size()) + comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret);
  // The two-letter tag tells the forms apart. Tag, id and signature make 2 + 8 + 64 = 74 bytes, or
  // 100 base64 characters.
  const std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(id) +
                           as_text(signature.data(), signature.size());
  return "untrusted comment: signature from the update benchmark\n" + base64(line) +
         "\ntrusted comment: " + comment + "\n" + base64(as_text(global.data(), global.size())) + "\n";
}

const Release& release() {
  // A static local runs this once per process, so the key pair is new in each run but the same for
  // both benchmarks.
  static const Release made = [] {
    if (sodium_init() < 0) std::abort();
    Release r;
    const auto bytes = testkit::pseudo_random(RELEASE_BYTES, 7);
    r.bytes.resize(bytes.size());
    std::memcpy(r.bytes.data(), bytes.data(), bytes.size());
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    // None of the eight bytes is zero, so building the string from a literal keeps them all. The
    // comment line below prints them in reverse order.
    const std::string id = "\x01\x23\x45\x67\x89\xab\xcd\xef";
    r.public_file = "untrusted comment: minisign public key EFCDAB8967452301\n" +
                    base64("Ed" + id + as_text(public_key.data(), public_key.size())) + "\n";
    r.prehashed = signature_file(r, secret_key.data(), id, true);
    r.legacy = signature_file(r, secret_key.data(), id, false);
    // The reader gets the whole key file in another layer of base64, as verify does with the
    // signature file.
    r.key = *read_minisign_public_key(base64(r.public_file));
    if (const char* folder = std::getenv("TORVANE_UPDATE_BENCH_DIR")) {
      const std::filesystem::path dir(folder);
      testkit::write_file(dir / "release", std::string_view(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()));
      testkit::write_file(dir / "release.pub", r.public_file);
      testkit::write_file(dir / "release.minisig", r.prehashed);
    }
    return r;
  }();
  return made;
}

void verify(benchmark::State& state, const std::string& signature_file) {
  const Release& r = release();
  // Encoded before the loop, so this step is not timed.
  const std::string signature = base64(signature_file);
  for (auto _ : state) {
    auto verified = verify_release(r.key, r.bytes, signature, VERSION);
    if (!verified) state.SkipWithError(verified.error().c_str());
    benchmark::DoNotOptimize(verified);
  }
  // Counts the release's full size for each iteration in both forms, so the rates compare
  // directly; with UseRealTime they are per second of wall-clock time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.bytes.size()));
}

void BM_VerifyRelease(benchmark::State& state) { verify(state, release().prehashed); }
void BM_VerifyReleaseLegacy(benchmark::State& state) { verify(state, release().legacy); }

BENCHMARK(BM_VerifyRelease)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyReleaseLegacy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace torvane::backend

BENCHMARK_MAIN();
