#include "torvane/core/platform.hpp"

#include <gtest/gtest.h>

namespace torvane::core {
namespace {

TEST(PlatformLabel, Table) {
  struct Case {
    const char* id;
    const char* label;
  };
  const Case cases[] = {
      {"windows-x86_64", "Windows (x86-64)"},
      {"windows-aarch64", "Windows (ARM64)"},
      {"linux-x86_64", "Linux (x86-64)"},
      {"linux-aarch64", "Linux (ARM64)"},
      {"macos-aarch64", "macOS (ARM64, Apple silicon)"},
      {"macos-x86_64", "macOS (x86-64, Intel)"},
      {"windows", "Windows"},
      {"", ""},
      {"freebsd-x86_64", "freebsd (x86-64)"},
      {"haiku-aarch64", "haiku (ARM64)"},
      {"haiku-riscv64", "haiku"},
      {"linux-riscv64", "Linux"},
      {"macos-riscv64", "macOS"},
      {"macos", "macOS"},
      // An os spelled like the display name takes the same rules.
      {"macOS-x86_64", "macOS (x86-64, Intel)"},
      {"Linux-x86_64", "Linux (x86-64)"},
      // Only the first "-" splits; the rest belongs to the arch.
      {"linux-x86_64-extra", "Linux"},
      {"-x86_64", " (x86-64)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_label(c.id), c.label) << c.id;
}

TEST(IsKnownPlatform, ExactIdentifiersOnly) {
  for (std::string_view id : KNOWN_PLATFORMS) EXPECT_TRUE(is_known_platform(id)) << id;
  for (std::string_view id : {"Linux-x86_64", "linux-x86_64 ", " linux-x86_64", "linux-riscv64", "linux", ""}) {
    EXPECT_FALSE(is_known_platform(id)) << id;
  }
  EXPECT_TRUE(is_known_platform(NATIVE_PLATFORM));
}

}  // namespace
}  // namespace torvane::core
