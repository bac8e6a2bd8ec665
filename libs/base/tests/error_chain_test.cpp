#include "torvane/base/error_chain.hpp"
#include "torvane/base/panic.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(ErrorChain, ShortAndFullForms) {
  ErrorChain root("open /tmp/x", {"No such file or directory"});
  ErrorChain outer = ErrorChain::wrap("scan build", root);
  EXPECT_EQ(outer.to_string(), "scan build");
  EXPECT_EQ(outer.full(), "scan build: open /tmp/x: No such file or directory");
  EXPECT_EQ(ErrorChain("alone").full(), "alone");
}

TEST(ErrorChain, SystemCauseUsesTheSystemText) {
  auto error = ErrorChain::from_system("mmap a.bin", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(error.full(), "mmap a.bin: No such file or directory");
}

TEST(Panic, CarriesItsFixedText) {
  try {
    panic("manifest serializes");
    FAIL() << "panic returned";
  } catch (const Panic& p) {
    EXPECT_EQ(p.text(), "manifest serializes");
  }
}

}  // namespace
}  // namespace torvane
