#pragma once
// Keys and signatures made by Debian's minisign program, the peer whose
// signature files the launcher verifies.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend::test {

inline constexpr const char* MINISIGN = "/usr/bin/minisign";

enum class SignatureForm { Prehashed, Legacy };

// A key pair in a folder of the test's own, made without a password.
class SigningKey {
 public:
  SigningKey(const std::filesystem::path& folder, const std::string& name)
      : public_file_(folder / (name + ".pub")), secret_file_(folder / (name + ".key")) {
    auto made = testkit::run_child(MINISIGN, {"-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
    EXPECT_TRUE(made.succeeded()) << made.describe();
  }

  // The public-key file as base64, the form the build setting holds.
  std::string public_key_base64() const {
    auto encoded = testkit::run_child("/usr/bin/base64", {"-w0", public_file_.string()});
    EXPECT_TRUE(encoded.succeeded()) << encoded.describe();
    return encoded.out;
  }
  const std::filesystem::path& public_file() const { return public_file_; }

  // The signature file minisign writes for `file`, with `trusted_comment`.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   SignatureForm form = SignatureForm::Prehashed) const {
    const std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> args{"-S", "-s", secret_file_.string(), "-m", file.string(), "-x", signature.string(),
                                  "-t", trusted_comment};
    if (form == SignatureForm::Legacy) args.emplace_back("-l");
    auto signed_run = testkit::run_child(MINISIGN, args);
    EXPECT_TRUE(signed_run.succeeded()) << signed_run.describe();
    return testkit::read_file(signature);
  }

 private:
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

inline std::string base64_of(const std::string& bytes, const std::filesystem::path& scratch) {
  testkit::write_file(scratch, bytes);
  auto encoded = testkit::run_child("/usr/bin/base64", {"-w0", scratch.string()});
  EXPECT_TRUE(encoded.succeeded()) << encoded.describe();
  return encoded.out;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace torvane::backend::test
