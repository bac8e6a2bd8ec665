#pragma once
// Whole-file reads and replacing writes of the data folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::catalogue_server {

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);
// Writes a sibling and renames it over the target, so readers never see half a file.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// Lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace torvane::catalogue_server
