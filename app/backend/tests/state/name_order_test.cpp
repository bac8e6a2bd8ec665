#include "torvane/backend/state/name_order.hpp"

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>

namespace torvane::backend {
namespace {

TEST(NameOrder, LowerCaseIsFullUnicodeAndLocaleFree) {
  // A Turkish default locale would map "I" to a dotless i; the root locale never does.
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(lowercase_name("Iİ"), "i" "i\xCC\x87");  // İ grows to i + combining dot
  EXPECT_EQ(lowercase_name("ÀÉÎ Game"), "àéî game");
  EXPECT_EQ(lowercase_name("ΣΑΣ"), "σας");  // final sigma
  EXPECT_EQ(lowercase_name("a\xFF"), "a\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
  uloc_setDefault("en_US", &status);
}

TEST(NameOrder, ComparesLowerCasedBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  const Case cases[] = {
      {"apple", "Zebra", true},   // capital Z is below small a in bytes, not here
      {"Zebra", "apple", false},
      {"Game", "game", false},    // equal once lower-cased
      {"game", "Game", false},
      {"Gam", "game", true},      // a proper prefix sorts first
      {"émile", "zed", false},    // é is above z in UTF-8 bytes
      {"", "a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_by_lowercase_name(c.a, c.b), c.before) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace torvane::backend
