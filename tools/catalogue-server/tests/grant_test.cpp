#include "torvane/catalogue_server/grant.hpp"

#include <gtest/gtest.h>

namespace torvane::catalogue_server {
namespace {

const GrantScope SCOPE{{"secret-base", {"stable"}}};

TEST(GrantSigner, AcceptsItsOwnUnexpiredTokenAndItsScope) {
  GrantSigner signer;
  auto token = signer.issue(SCOPE, 2000);
  auto checked = signer.check(token, 1999);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, SCOPE);
}

TEST(GrantSigner, PayloadIsUnpaddedBase64UrlOfTheGrantDocument) {
  GrantSigner signer;
  auto token = signer.issue(SCOPE, 2000);
  auto payload = from_base64url(token.substr(0, token.find('.')));
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, R"({"exp":2000,"games":{"secret-base":{"stable":"play"}}})");
  EXPECT_EQ(token.find('='), std::string::npos);
}

TEST(GrantSigner, RefusesEveryTokenItDidNotSignAsIs) {
  GrantSigner signer;
  GrantSigner other;
  auto token = signer.issue(SCOPE, 2000);
  auto dot = token.find('.');
  auto wider = base64url(R"({"exp":2000,"games":{"secret-base":{"stable":"play"},"x":{"y":"play"}}})");
  std::string flipped_signature = token;
  flipped_signature.back() = flipped_signature.back() == 'A' ? 'B' : 'A';
  struct Case {
    std::string name;
    std::string token;
    GrantRefusal refusal;
  } cases[] = {
      {"empty", "", GrantRefusal::Missing},
      {"payload only", token.substr(0, dot), GrantRefusal::Invalid},
      {"other payload, same signature", wider + token.substr(dot), GrantRefusal::Invalid},
      {"signature changed", flipped_signature, GrantRefusal::Invalid},
      {"another server's key", other.issue(SCOPE, 2000), GrantRefusal::Invalid},
  };
  for (const auto& c : cases) {
    auto checked = signer.check(c.token, 1000);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.refusal) << c.name;
  }
}

TEST(GrantSigner, RefusesATokenFromItsExpiryOn) {
  GrantSigner signer;
  auto token = signer.issue(SCOPE, 2000);
  for (std::uint64_t now : {2000u, 2001u}) {
    auto checked = signer.check(token, now);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), GrantRefusal::Expired);
  }
}

}  // namespace
}  // namespace torvane::catalogue_server
