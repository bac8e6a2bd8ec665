#pragma once
// Hands addresses and folders to the system: web addresses to GIO's default
// handler, folders (absolute paths or file URIs) to the file manager
// (org.freedesktop.FileManager1 where one answers, else the default handler
// of their file URI). No handler is an error text.

#include <memory>

#include "torvane/backend/state/shell.hpp"

namespace torvane::shell {

std::shared_ptr<backend::Opener> system_opener();

}  // namespace torvane::shell
