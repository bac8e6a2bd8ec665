#include "torvane/publisher/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "torvane/core/chunk.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/core/path_text.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/runtime/parallel_pass.hpp"

namespace torvane::publisher {
namespace {

namespace fs = std::filesystem;

struct FoundFile {
  core::ChunkInput input;
  bool executable = false;
};

PublisherError walk_error(const fs::path& path, std::error_code code) {
  return PublisherError(fmt::format("can't read {}", path.string()), {system_error_text(code)});
}

// The entries' names in ascending byte order; one folder handle at a time.
Result<std::vector<std::string>, PublisherError> sorted_names(const fs::path& folder) {
  std::error_code code;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, code);
  for (; !code && it != fs::directory_iterator(); it.increment(code)) names.push_back(it->path().filename().native());
  if (code) return fail(walk_error(folder, code));
  std::sort(names.begin(), names.end());
  return names;
}

class Walk {
 public:
  explicit Walk(const fs::path& root) : root_(root) {}

  Result<void, PublisherError> folder(const fs::path& relative) {
    const fs::path here = relative.empty() ? root_ : root_ / relative;
    TORVANE_TRY(std::vector<std::string> names, sorted_names(here));
    for (const std::string& name : names) TORVANE_TRY_VOID(entry(here / name, relative / name));
    return {};
  }

  std::vector<FoundFile> take() { return std::move(found_); }

 private:
  Result<void, PublisherError> entry(const fs::path& path, const fs::path& relative) {
    std::error_code code;
    const fs::file_status status = fs::symlink_status(path, code);
    if (code) return fail(walk_error(path, code));
    if (fs::is_symlink(status)) {
      fmt::print(stderr, "warning: skipping symlink {}\n", path.string());
      return {};
    }
    if (fs::is_directory(status)) return folder(relative);
    TORVANE_TRY(std::string text, core::relative_path_text(relative));
    // A FIFO would block the scan's open, and a device or socket is no build file.
    if (!fs::is_regular_file(status) || !core::is_safe_path(text)) {
      return fail(PublisherError(fmt::format("refusing to publish path {}", text)));
    }
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    found_.push_back(FoundFile{core::ChunkInput{std::move(text), path}, executable});
    return {};
  }

  const fs::path& root_;
  std::vector<FoundFile> found_;
};

}  // namespace

Result<ScannedBuild, PublisherError> scan_build_folder(const fs::path& dir, std::string game, std::string version,
                                                       std::optional<std::string> launch,
                                                       runtime::DataParallelPool* pool) {
  Walk walk(dir);
  TORVANE_TRY_VOID(walk.folder({}));
  std::vector<FoundFile> found = walk.take();
  if (found.empty()) return fail(PublisherError(fmt::format("{} contains no files", dir.string())));

  // Each file's mapping lives only while that file is chunked.
  runtime::PassOptions options;
  options.rule = runtime::ErrorRule::FirstStored;
  options.pool = pool;
  auto entries = runtime::parallel_file_pass(found, options, [](FoundFile& file) -> Result<core::FileEntry, PublisherError> {
    TORVANE_TRY(core::ChunkedFile chunked, core::chunk_file(file.input, core::PUBLISH_CHUNK_SIZES));
    chunked.entry.executable = file.executable;
    return std::move(chunked.entry);
  });
  if (!entries) return fail(std::move(entries).error());

  ScannedBuild build;
  build.manifest = core::Manifest{1, std::move(game), std::move(version), std::move(launch), std::move(*entries)};
  build.files.reserve(found.size());
  for (FoundFile& file : found) build.files.push_back(BuildFile{std::move(file.input.disk_path)});
  return build;
}

}  // namespace torvane::publisher
