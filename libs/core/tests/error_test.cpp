#include "torvane/core/error.hpp"

#include <gtest/gtest.h>

#include "torvane/core/validate.hpp"

namespace torvane::core {
namespace {

TEST(CoreError, DisplayAndCauses) {
  struct Case {
    CoreError error;
    const char* display;
    std::vector<std::string> causes;
  };
  const Case cases[] = {
      {CoreError::invalid_manifest("unsafe path a\"b"), "invalid manifest: unsafe path a\"b", {}},
      {CoreError::hash_mismatch("AB", "cd"), "hash mismatch: expected AB, got cd", {}},
      {CoreError::decompress("expected 4 bytes, got 2"), "decompression failed: expected 4 bytes, got 2", {}},
      {CoreError::json(json::Error("expected value", 1, 1)), "json: expected value at line 1 column 1",
       {"expected value at line 1 column 1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.causes(), c.causes);
  }
}

TEST(CoreError, InvalidManifestShowsTheRuleMessageUnchanged) {
  Manifest m;
  m.game = "g";
  m.version = "1";
  m.launch = "";
  EXPECT_EQ(validate_manifest(m).error().to_string(), "invalid manifest: launch target  is not in the manifest");
}

}  // namespace
}  // namespace torvane::core
