#pragma once
// How the web process paints the page: on the GPU where the machine has one
// (WebKit's own choice), else on the processor. Without a GPU, WebKit's GPU
// painting runs on Mesa's software rasterizer, which compiles its shaders and
// rasterizes on the processor all the same, and the first frame waits for it.

#include <filesystem>

namespace torvane::shell {

// Whether `dri`, the kernel's folder of DRM devices, holds a render node
// ("renderD" and its minor number), the device a web process renders on. A
// folder that is missing or cannot be read holds none.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Without a render node, asks WebKit to paint on the processor, unless the
// user's environment already says how. Web processes read it from the
// environment they inherit, so call it before GTK starts and before any
// other thread runs.
void choose_painting();

}  // namespace torvane::shell
