// Semantic versions: what parses, and the order releases are offered in.
#include <gtest/gtest.h>

#include <vector>

#include "torvane/backend/update/build_settings.hpp"
#include "torvane/backend/update/semver.hpp"
#include "torvane/backend/update/updater.hpp"

namespace torvane::backend {
namespace {

TEST(SemVerTest, ParsesStrictlyAndPrintsWhatItRead) {
  for (const char* text : {"0.1.4", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+001", "18446744073709551615.0.0"}) {
    auto parsed = parse_semver(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->to_string(), text);
  }
  struct Case {
    const char* text;
    const char* error;
  };
  const Case refused[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input after major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a_b", "unexpected character '_' in build metadata"},
      {"1.2.3 ", "unexpected character byte 0x20 after patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 2^64 - 1"},
  };
  for (const Case& c : refused) {
    auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(SemVerTest, LeadingVsAreDropped) {
  EXPECT_EQ(without_leading_v("v1.0.0"), "1.0.0");
  EXPECT_EQ(without_leading_v("vvv1.0.0"), "1.0.0");
  EXPECT_EQ(without_leading_v("V1.0.0"), "V1.0.0");
  EXPECT_EQ(without_leading_v("1.0.0-v"), "1.0.0-v");
}

TEST(SemVerTest, OrdersByPrecedenceThenBuildMetadata) {
  // Ascending; each one ranks above every earlier one.
  const std::vector<const char*> ascending = {
      "0.1.3", "0.1.4-alpha", "0.1.4-alpha.1", "0.1.4-alpha.beta", "0.1.4-beta", "0.1.4-beta.2", "0.1.4-beta.11",
      "0.1.4-rc.1", "0.1.4", "0.1.4+1", "0.1.4+2", "0.1.4+10", "0.1.4+a", "0.1.5", "0.2.0", "0.10.0", "1.0.0",
  };
  std::vector<SemVer> versions;
  for (const char* text : ascending) versions.push_back(*parse_semver(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      EXPECT_EQ(compare_semver(versions[i], versions[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Numbers with leading zeros in build metadata: equal by value, still ordered.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+01"), *parse_semver("1.0.0+1")), std::strong_ordering::less);
}

TEST(SemVerTest, TheBuildsVersionIsWhatReleasesAreComparedWith) {
  auto built = parse_semver(launcher_build_version());
  ASSERT_TRUE(built) << built.error();
  const UpdaterSettings settings = default_updater_settings();
  EXPECT_EQ(settings.current_version, launcher_build_version());
  EXPECT_EQ(settings.public_key, release_public_key());
}

}  // namespace
}  // namespace torvane::backend
