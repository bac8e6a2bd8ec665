#include "torvane/core/manifest.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace torvane::core {
namespace {

Manifest sample() {
  Manifest m;
  m.game = "g";
  m.version = "1";
  m.launch = "a";
  m.files.push_back({"a", 3, "h1", true, {{"c1", 0, 1, 1}, {"c2", 1, 2, 2}}});
  m.files.push_back({"b", 0, "h2", false, {}});
  return m;
}

TEST(Manifest, EqualityLooksAtEveryField) {
  EXPECT_TRUE(manifest_eq(sample(), sample()));
  const std::function<void(Manifest&)> changes[] = {
      [](Manifest& m) { m.format = 2; },
      [](Manifest& m) { m.game = "G"; },
      [](Manifest& m) { m.version = "1 "; },
      [](Manifest& m) { m.launch.reset(); },
      [](Manifest& m) { m.launch = ""; },
      [](Manifest& m) { m.files.pop_back(); },
      [](Manifest& m) { std::swap(m.files[0], m.files[1]); },
      [](Manifest& m) { m.files[0].path = "A"; },
      [](Manifest& m) { m.files[0].size = 4; },
      [](Manifest& m) { m.files[0].hash = "h3"; },
      [](Manifest& m) { m.files[0].executable = false; },
      [](Manifest& m) { m.files[0].chunks.pop_back(); },
      [](Manifest& m) { std::swap(m.files[0].chunks[0], m.files[0].chunks[1]); },
      [](Manifest& m) { m.files[0].chunks[1].hash = "c3"; },
      [](Manifest& m) { m.files[0].chunks[1].offset = 2; },
      [](Manifest& m) { m.files[0].chunks[1].size = 3; },
      [](Manifest& m) { m.files[0].chunks[1].zsize = 3; },
  };
  for (std::size_t k = 0; k < std::size(changes); ++k) {
    Manifest changed = sample();
    changes[k](changed);
    EXPECT_FALSE(manifest_eq(sample(), changed)) << "change " << k;
    EXPECT_FALSE(manifest_eq(changed, sample())) << "change " << k;
  }
}

TEST(Manifest, ClonesAreIndependent) {
  const Manifest original = sample();
  Manifest copy = clone_manifest(original);
  EXPECT_TRUE(manifest_eq(copy, original));
  copy.files[0].chunks[0].hash[0] = 'X';
  EXPECT_EQ(original.files[0].chunks[0].hash, "c1");

  auto files = clone_file_entries(original.files);
  EXPECT_TRUE(file_entries_eq(files, original.files));
  files[1].path = "c";
  EXPECT_FALSE(file_entries_eq(files, original.files));
}

}  // namespace
}  // namespace torvane::core
