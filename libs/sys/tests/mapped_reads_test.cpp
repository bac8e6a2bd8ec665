#include "torvane/sys/mapped_reads.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "torvane/sys/files.hpp"
#include "torvane/sys/mapping.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

constexpr std::size_t PAGE = 4096;

// A mapping of three pages whose file is then cut to one page: the third
// page lies past the file's new end.
class MappedReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_file(path_, std::string(3 * PAGE, 'x')));
    auto mapped = Mapping::map_file(path_);
    ASSERT_TRUE(mapped) << mapped.error().describe();
    mapping_ = std::move(*mapped);
    ASSERT_EQ(::truncate(path_.c_str(), PAGE), 0);
  }

  // Sums the bytes of [from, to): reads only, which the compiler must keep.
  std::uint64_t sum(std::size_t from, std::size_t to) const {
    std::uint64_t total = 0;
    for (std::size_t i = from; i < to; ++i) total += std::to_integer<std::uint8_t>(mapping_.data()[i]);
    kept_ = total;
    return total;
  }

  testkit::TempFolder dir_;
  std::filesystem::path path_ = dir_ / "shrinking";
  Mapping mapping_;
  mutable volatile std::uint64_t kept_ = 0;
};

TEST_F(MappedReadsTest, AReadPastTheNewEndFailsTheGuardAndTheProcessGoesOn) {
  std::uint64_t total = 0;
  auto inside = [&] { total = sum(0, PAGE); };
  EXPECT_TRUE(guard_mapped_reads(inside));
  EXPECT_EQ(total, PAGE * 'x');

  auto past = [&] { total = sum(2 * PAGE, 3 * PAGE); };
  EXPECT_FALSE(guard_mapped_reads(past));
  // The signal is not left blocked: the next fault is caught as well.
  EXPECT_FALSE(guard_mapped_reads(past));
}

TEST_F(MappedReadsTest, AnInnerGuardCatchesItsOwnFaultAndTheOuterOneGoesOn) {
  bool inner_ran_out = false;
  auto outer = [&] {
    auto inner = [&] { (void)sum(2 * PAGE, 3 * PAGE); };
    inner_ran_out = !guard_mapped_reads(inner);
  };
  EXPECT_TRUE(guard_mapped_reads(outer));
  EXPECT_TRUE(inner_ran_out);
}

TEST_F(MappedReadsTest, AFaultOutsideEveryGuardStillEndsTheProcess) {
  auto guarded = [&] { (void)sum(2 * PAGE, 3 * PAGE); };
  ASSERT_FALSE(guard_mapped_reads(guarded));  // the handler is in place
  // The sanitizers' own handler, when there is one, reports and aborts.
  auto killed = [](int status) {
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT);
  };
  EXPECT_EXIT((void)sum(2 * PAGE, 3 * PAGE), killed, "");
}

}  // namespace
}  // namespace torvane::sys
