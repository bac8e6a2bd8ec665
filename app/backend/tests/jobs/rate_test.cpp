#include "torvane/backend/jobs/rate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace torvane::backend {
namespace {

using std::chrono::milliseconds;

struct Step {
  std::string_view phase;
  std::uint64_t done;
  std::int64_t at_ms;  // since the job started
  double rate;         // expected after the report
};

struct RateCase {
  const char* name;
  std::vector<Step> steps;
};

class RateTest : public testing::TestWithParam<RateCase> {};

TEST_P(RateTest, FollowsTheSamplingRule) {
  const MonotonicInstant start = MonotonicInstant{} + std::chrono::hours(1);
  JobProgress job = start_job_progress(JobKind::Update, runtime::CancelFlag{}, start);
  for (const Step& step : GetParam().steps) {
    update_rate(job, step.phase, step.done, 10'000'000, start + milliseconds(step.at_ms));
    EXPECT_EQ(job.phase, step.phase);
    EXPECT_EQ(job.done_bytes, step.done);
    EXPECT_EQ(job.total_bytes, 10'000'000u);
    EXPECT_DOUBLE_EQ(job.rate, step.rate) << "at " << step.at_ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateTest,
    testing::Values(
        RateCase{"first_sample_taken_as_is_then_blended",
                 {{"downloading", 0, 0, 0.0},
                  {"downloading", 1'000'000, 1000, 1'000'000.0},
                  {"downloading", 3'000'000, 2000, 1'400'000.0}}},
        // Reports 0.3 s apart: only the first report at least 0.5 s after the
        // last sample takes one.
        RateCase{"reports_closer_than_half_a_second",
                 {{"downloading", 0, 0, 0.0},
                  {"downloading", 300'000, 300, 0.0},
                  {"downloading", 600'000, 600, 1'000'000.0},
                  {"downloading", 900'000, 900, 1'000'000.0},
                  {"downloading", 1'800'000, 1200, 0.4 * 2'000'000.0 + 0.6 * 1'000'000.0}}},
        RateCase{"phase_change_resets_the_rate",
                 {{"downloading", 0, 0, 0.0},
                  {"downloading", 1'000'000, 1000, 1'000'000.0},
                  {"building", 50, 1100, 0.0},
                  {"building", 50 + 500'000, 2100, 500'000.0}}},
        RateCase{"fewer_done_bytes_than_sampled_give_zero_not_negative",
                 {{"verifying", 0, 0, 0.0},
                  {"verifying", 1'000'000, 1000, 1'000'000.0},
                  {"verifying", 400'000, 2000, 600'000.0}}},
        RateCase{"no_progress_keeps_zero_until_the_first_real_sample",
                 {{"downloading", 0, 0, 0.0},
                  {"downloading", 0, 1000, 0.0},
                  {"downloading", 0, 2000, 0.0},
                  {"downloading", 2'000'000, 3000, 2'000'000.0}}},
        RateCase{"clock_before_the_sample_counts_as_no_time",
                 {{"downloading", 0, 0, 0.0}, {"downloading", 1'000'000, -5000, 0.0}}},
        RateCase{"preparing_reports_start_from_the_job_start",
                 {{"preparing", 1'000'000, 500, 2'000'000.0}}}),
    [](const testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane::backend
