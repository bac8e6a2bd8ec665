#include "torvane/client/error.hpp"

#include <gtest/gtest.h>

#include "torvane/base/result.hpp"

namespace torvane::client {
namespace {

TEST(ClientError, DisplayTexts) {
  struct Case {
    ClientError error;
    std::string text;
  };
  const Case cases[] = {
      {http::Error(http::ErrorKind::Decode, "error decoding response body", "http://h/x", {"expected value"}),
       "network: error decoding response body"},
      {sys::SysError::from_errc(std::errc::no_such_file_or_directory, "rename", "/lib/state/g/install.tmp"),
       "io: rename /lib/state/g/install.tmp: No such file or directory"},
      {sys::SysError::from_errc(std::errc::permission_denied, "statvfs"), "io: statvfs: Permission denied"},
      {ClientError::io("Add a library in Settings first."), "io: Add a library in Settings first."},
      {core::CoreError::hash_mismatch("aa", "bb"), "hash mismatch: expected aa, got bb"},
      {json::Error("missing field `id`", 1, 2), "json: missing field `id` at line 1 column 2"},
      {ClientError::not_found("game list"), "not found: game list"},
      {ClientError::unauthorized("token expired"), "token expired"},
      {ClientError::unauthorized(""), ""},
      {ClientError::server("boom (500 Internal Server Error)"), "server error: boom (500 Internal Server Error)"},
      {ClientError::integrity("manifest doesn't match its pointer"),
       "integrity check failed: manifest doesn't match its pointer"},
      {ClientError::disk_space(1073741824, 5), "not enough disk space: need 1073741824 bytes, 5 available"},
      {ClientError::not_an_install("/games/x"), "/games/x is not a Torvane install"},
      {ClientError::busy("space-game"),
       "space-game is being changed by another Torvane on this computer. Try again when it's done."},
      {ClientError::no_build("1.2", "linux-aarch64"), "1.2 has no build for Linux (ARM64)"},
      {ClientError::no_build("1.2", "macos-aarch64"), "1.2 has no build for macOS (ARM64, Apple silicon)"},
      {ClientError::cancelled(), "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(ClientError, EmbeddedErrorsStayReachableWithTheirCauses) {
  ClientError error(http::Error(http::ErrorKind::Timeout, "operation timed out", "http://h/x", {"after 120 s"}));
  ASSERT_TRUE(error.is<ClientError::Network>());
  EXPECT_TRUE(error.as<ClientError::Network>()->error.is_timeout());
  EXPECT_EQ(error.full(), "network: operation timed out: after 120 s");
  EXPECT_EQ(ClientError::cancelled().full(), "cancelled");
}

TEST(ClientError, ContextLinesLeadTheChainAndLeaveTheDisplayAlone) {
  auto write = []() -> Result<void, ClientError> {
    return fail(sys::SysError::from_errc(std::errc::read_only_file_system, "open", "/lib/state/g/install.tmp"));
  };
  auto claim = [&]() -> Result<void, ClientError> {
    TORVANE_TRY_VOID_CONTEXT(write(), "write install.json of g");
    return {};
  };
  auto install = [&]() -> Result<void, ClientError> {
    TORVANE_TRY_VOID_CONTEXT(claim(), "install g");
    return {};
  };
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "io: open /lib/state/g/install.tmp: Read-only file system");
  EXPECT_EQ(failed.error().full(),
            "install g: write install.json of g: io: open /lib/state/g/install.tmp: Read-only file system");
}

TEST(ClientError, LayersPassEmbeddedErrorsOnInOneStep) {
  auto inner = []() -> Result<int, core::CoreError> { return fail(core::CoreError::invalid_manifest("no files")); };
  auto outer = [&]() -> Result<int, ClientError> {
    TORVANE_TRY(int value, inner());
    return value;
  };
  auto result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "invalid manifest: no files");
}

}  // namespace
}  // namespace torvane::client
