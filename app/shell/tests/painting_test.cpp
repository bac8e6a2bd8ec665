#include "torvane/shell/painting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

TEST(Painting, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> devices;
    bool gpu;
  };
  // card0 is a display controller (a virtual machine's has no 3D engine);
  // the render node is what the web process would paint on.
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"by-path", "renderD129"}, true},
      {{"renderD"}, false},
      {{"renderDx"}, false},
  };
  for (const Case& c : cases) {
    const testkit::TempFolder dri;
    for (const std::string& device : c.devices) testkit::write_file(dri.path() / device, "");
    EXPECT_EQ(has_render_node(dri.path()), c.gpu) << ::testing::PrintToString(c.devices);
  }
}

TEST(Painting, AMissingDeviceFolderHoldsNone) {
  const testkit::TempFolder folder;
  EXPECT_FALSE(has_render_node(folder.path() / "dri"));
}

}  // namespace
}  // namespace torvane::shell
