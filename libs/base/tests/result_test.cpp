#include "torvane/base/result.hpp"

#include <gtest/gtest.h>

#include "torvane/base/error_chain.hpp"

#include <memory>
#include <string>

namespace torvane {
namespace {

struct Oops {
  std::string text;
};

struct WiderError {
  WiderError(Oops o) : text("wrapped " + o.text) {}  // NOLINT: implicit on purpose
  std::string text;
};

Result<int, Oops> half(int n) {
  if (n % 2 != 0) return fail(Oops{"odd"});
  return n / 2;
}

Result<int, WiderError> quarter(int n) {
  TORVANE_TRY(int h, half(n));
  TORVANE_TRY(int q, half(h));
  return q;
}

Result<void, Oops> check_even(int n) {
  TORVANE_TRY_VOID(half(n));
  return {};
}

TEST(Result, CarriesValueOrError) {
  auto ok = half(8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "odd");
}

TEST(Result, TryPropagatesAndConvertsTheError) {
  EXPECT_EQ(*quarter(8), 2);
  auto bad = quarter(6);  // 6 / 2 = 3 is odd
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "wrapped odd");
  EXPECT_TRUE(check_even(2));
  EXPECT_EQ(check_even(1).error().text, "odd");
}

Result<int, ErrorChain> parse_port(std::string_view text) {
  if (text.empty()) return fail(ErrorChain("empty"));
  return static_cast<int>(text.size());
}

Result<int, ErrorChain> read_setting(std::string_view text, int& contexts_made) {
  TORVANE_TRY_CONTEXT(int port, parse_port(text), (++contexts_made, std::string("read the port")));
  TORVANE_TRY_VOID_CONTEXT(parse_port(text), "read it again");
  return port;
}

TEST(Result, ContextFormsAddAnOuterLineOnlyOnFailure) {
  int contexts_made = 0;
  EXPECT_EQ(*read_setting("8080", contexts_made), 4);
  EXPECT_EQ(contexts_made, 0);
  auto bad = read_setting("", contexts_made);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "read the port: empty");
  EXPECT_EQ(contexts_made, 1);
}

TEST(Result, HoldsMoveOnlyValuesAndSameTypedErrors) {
  Result<std::unique_ptr<int>, Oops> owned = std::make_unique<int>(7);
  std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 7);

  Result<std::string, std::string> text = std::string("value");
  Result<std::string, std::string> problem = fail(std::string("error"));
  EXPECT_EQ(*text, "value");
  EXPECT_EQ(problem.error(), "error");
}

}  // namespace
}  // namespace torvane
