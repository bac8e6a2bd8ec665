// Signatures made by minisign itself, verified against the key given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minisign_tool.hpp"
#include "torvane/backend/update/build_settings.hpp"
#include "torvane/backend/update/minisign.hpp"
#include "torvane/backend/update/release_signature.hpp"

namespace torvane::backend {
namespace {

using test::SignatureForm;
using test::SigningKey;

// The lines of a signature file, and the file made from them again.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(release, "the launcher's program, version 0.2.0\n");
    auto parsed = read_minisign_public_key(key.public_key_base64());
    ASSERT_TRUE(parsed) << parsed.error();
    public_key = *parsed;
  }

  Result<std::string, std::string> verify(const std::string& signature, const std::string& file_bytes) {
    return verify_minisign(public_key, test::bytes_of(file_bytes), signature);
  }
  Result<std::string, std::string> verify(const std::string& signature) {
    return verify(signature, testkit::read_file(release));
  }

  testkit::TempFolder folder;
  std::filesystem::path release = folder / "torvane";
  SigningKey key{folder.path(), "release"};
  SigningKey other{folder.path(), "other"};
  MinisignKey public_key;
};

TEST_F(MinisignTest, BothFormsVerifyAndGiveTheTrustedComment) {
  const std::string comment = "timestamp:1700000000\tfile:torvane\tversion:0.2.0";
  for (SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    auto verified = verify(key.sign(release, comment, form));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, comment);
  }
}

TEST_F(MinisignTest, TheKeyIdIsMinisignsOwn) {
  // minisign names the key by its id, printed as a little-endian number in hex.
  const std::string pub = testkit::read_file(key.public_file());
  const std::size_t start = pub.find("public key ") + 11;
  const std::uint64_t named = std::stoull(pub.substr(start, pub.find('\n') - start), nullptr, 16);
  std::uint64_t ours = 0;
  for (std::size_t i = 0; i < public_key.key_id.size(); ++i) ours |= std::uint64_t{public_key.key_id[i]} << (8 * i);
  EXPECT_EQ(ours, named);
}

TEST_F(MinisignTest, ChangedFilesCommentsAndKeysAreRefused) {
  const std::string good = key.sign(release, "version:0.2.0");
  const std::string legacy = key.sign(release, "version:0.2.0", SignatureForm::Legacy);
  std::string changed_file = testkit::read_file(release);
  changed_file[3] ^= 0x01;
  auto lines = lines_of(good);
  lines[2] = "trusted comment: version:9.9.9";
  const std::string changed_comment = joined(lines);

  struct Case {
    const char* what;
    std::string signature;
    std::string file;
    std::string_view error;
  };
  const Case cases[] = {
      {"changed file", good, changed_file, minisign_error::VERIFICATION_FAILED},
      {"changed file, legacy form", legacy, changed_file, minisign_error::VERIFICATION_FAILED},
      {"changed trusted comment", changed_comment, testkit::read_file(release), minisign_error::VERIFICATION_FAILED},
      {"another key", other.sign(release, "version:0.2.0"), testkit::read_file(release), minisign_error::OTHER_KEY},
  };
  for (const Case& c : cases) {
    auto verified = verify(c.signature, c.file);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefused) {
  const std::string good = key.sign(release, "version:0.2.0");
  auto with_line = [&](std::size_t index, const std::string& line) {
    auto lines = lines_of(good);
    lines[index] = line;
    return joined(lines);
  };
  auto lines = lines_of(good);
  // The signature line with another algorithm, re-encoded.
  auto raw = decode_base64(lines[1]);
  ASSERT_TRUE(raw);
  std::string other_algorithm = *raw;
  other_algorithm[1] = 'X';
  const std::string encoded = test::base64_of(other_algorithm, folder / "scratch");

  struct Case {
    const char* what;
    std::string signature;
    std::string_view error;
  };
  const Case cases[] = {
      {"empty", "", minisign_error::INVALID_ENCODING},
      {"three lines", joined({lines[0], lines[1], lines[2]}), minisign_error::INVALID_ENCODING},
      {"no untrusted prefix", with_line(0, "comment: x"), minisign_error::INVALID_ENCODING},
      {"no trusted prefix", with_line(2, "version:0.2.0"), minisign_error::INVALID_ENCODING},
      {"signature not base64", with_line(1, "not base64!"), minisign_error::INVALID_ENCODING},
      {"signature cut short", with_line(1, lines[1].substr(0, 40)), minisign_error::INVALID_ENCODING},
      {"global signature cut short", with_line(3, lines[3].substr(0, 40)), minisign_error::INVALID_ENCODING},
      {"unknown algorithm", with_line(1, encoded), minisign_error::UNSUPPORTED_ALGORITHM},
  };
  for (const Case& c : cases) {
    auto verified = verify(c.signature);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
  // Windows line ends are line ends.
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_TRUE(verify(crlf));
}

TEST(MinisignKeyTest, PublicKeysAreReadFromTheirFileOrKeyLine) {
  auto built_in = read_minisign_public_key(release_public_key());
  ASSERT_TRUE(built_in) << built_in.error();
  EXPECT_EQ(release_public_key().size(), 152u);

  // "RWQ..." decodes to "Ed"; "RUQ..." (the prehashed mark) is no key algorithm.
  auto line = read_minisign_key_line("RWRQCPB8aGQd/T1Vko+hNhA0oLN7PFz6xmL7ZFbDb37vKmXgbNSgpnM9");
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->key_id, built_in->key_id);
  EXPECT_EQ(read_minisign_key_line("RURQCPB8aGQd/T1Vko+hNhA0oLN7PFz6xmL7ZFbDb37vKmXgbNSgpnM9").error(),
            minisign_error::UNEXPECTED_ALGORITHM);
  EXPECT_EQ(read_minisign_key_line("RWRQCPB8aGQd").error(), minisign_error::INVALID_ENCODING);
  EXPECT_EQ(read_minisign_public_key("aGVsbG8=").error(), minisign_error::INVALID_ENCODING);  // "hello"
  EXPECT_EQ(read_minisign_public_key("not base64").error(), "Invalid base64 byte 0x20 at offset 3");
}

TEST(Base64Test, DecodesStandardBase64WithPadding) {
  EXPECT_EQ(*decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(*decode_base64(""), "");
  EXPECT_EQ(decode_base64("aGVsbG8").error(), "Invalid base64 length or padding");
  EXPECT_EQ(decode_base64("aGVs_G8=").error(), "Invalid base64 byte 0x5f at offset 4");
  EXPECT_EQ(decode_base64("aGVsbG8=aGVs").error(), "Invalid base64 byte 0x61 at offset 8");
}

TEST(SignedVersionTest, TheFirstVersionFieldMustNameTheAnnouncedVersion) {
  struct Case {
    const char* comment;
    const char* announced;
    bool accepted;
  };
  const Case cases[] = {
      {"version:0.2.0", "0.2.0", true},
      {"timestamp:1\tfile:torvane\tversion:0.2.0", "0.2.0", true},
      {"version:v0.2.0", "0.2.0", true},
      {"version:vv0.2.0-rc.1+b7", "0.2.0-rc.1+b7", true},
      {"version:0.2.0+b7", "0.2.0", false},  // build metadata counts
      {"version:0.2.0-rc.1", "0.2.0", false},
      {"version:0.2", "0.2", true},  // not semantic versions: the texts
      {"version:0.2", "0.2.0", false},
      {"version:0.3.0\tversion:0.2.0", "0.2.0", false},  // the first field decides
      {"version:", "0.2.0", false},
      {"version: 0.2.0", "0.2.0", false},
  };
  for (const Case& c : cases) {
    auto checked = check_signed_version(c.comment, c.announced);
    EXPECT_EQ(static_cast<bool>(checked), c.accepted) << c.comment << " for " << c.announced;
  }
  EXPECT_EQ(check_signed_version("version:0.3.0", "0.2.0").error(),
            "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
            "response may have been tampered with to force installing a different release.");
  for (const char* comment : {"", "file:torvane", "timestamp:1\t version:0.2.0", "Version:0.2.0"}) {
    auto checked = check_signed_version(comment, "0.2.0");
    ASSERT_FALSE(checked) << comment;
    EXPECT_EQ(checked.error(),
              "The signature doesn't name the version it was signed for, and only releases signed for their version "
              "are accepted.");
  }
}

TEST_F(MinisignTest, ReleasesCarryTheirSignatureFileAsBase64Text) {
  const std::string signature = test::base64_of(key.sign(release, "file:torvane\tversion:0.2.0"), folder / "b64");
  const auto bytes = test::bytes_of(testkit::read_file(release));
  EXPECT_TRUE(verify_release(public_key, bytes, signature, "0.2.0"));
  EXPECT_EQ(verify_release(public_key, bytes, signature, "0.2.1").error().substr(0, 40),
            "The update was signed for version 0.2.0 ");
  EXPECT_EQ(verify_release(public_key, bytes, "@@@@", "0.2.0").error(), "Invalid base64 byte 0x40 at offset 0");
  const std::string not_text = test::base64_of(std::string("\xff\xfe signature"), folder / "b64");
  EXPECT_EQ(verify_release(public_key, bytes, not_text, "0.2.0").error(),
            "The signature " + not_text +
                " could not be decoded as text. It must be the contents of the release's .minisig file, as valid "
                "base64.");
}

}  // namespace
}  // namespace torvane::backend
