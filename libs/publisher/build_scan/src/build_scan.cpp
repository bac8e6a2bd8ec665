#include "torvane/publisher/build_scan.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "torvane/core/path_text.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::publisher {
namespace {

namespace fs = std::filesystem;

PublisherError walk_error(const fs::path& path, const sys::SysError& error) {
  return PublisherError(fmt::format("can't read {}", path.string()), {system_error_text(error.code())});
}

class Walk {
 public:
  explicit Walk(const fs::path& root) : root_(root) {}

  Result<void, PublisherError> folder(const fs::path& relative) {
    const fs::path here = relative.empty() ? root_ : root_ / relative;
    // One folder handle at a time: the listing is read whole before descending.
    auto entries = sys::list_folder(here);
    if (!entries) return fail(walk_error(here, entries.error()));
    for (const sys::FolderEntry& entry : *entries) {
      TORVANE_TRY_VOID(this->entry(here / entry.name, relative / entry.name));
    }
    return {};
  }

  std::vector<FoundFile> take() { return std::move(found_); }

 private:
  Result<void, PublisherError> entry(const fs::path& path, const fs::path& relative) {
    auto status = sys::path_status(path, sys::FollowLinks::No);
    if (!status) return fail(walk_error(path, status.error()));
    if (status->is_symlink()) {
      fmt::print(stderr, "warning: skipping symlink {}\n", path.string());
      return {};
    }
    if (status->is_folder()) return folder(relative);
    TORVANE_TRY(std::string text, core::relative_path_text(relative));
    // A FIFO would block the chunker's open, and a device or socket is no build file.
    if (!status->is_regular() || !core::is_safe_path(text)) {
      return fail(PublisherError(fmt::format("refusing to publish path {}", text)));
    }
    const bool executable = (status->mode & S_IXUSR) != 0;
    found_.push_back(FoundFile{core::ChunkInput{std::move(text), path}, executable});
    return {};
  }

  const fs::path& root_;
  std::vector<FoundFile> found_;
};

}  // namespace

Result<std::vector<FoundFile>, PublisherError> find_build_files(const fs::path& dir) {
  Walk walk(dir);
  TORVANE_TRY_VOID(walk.folder({}));
  return walk.take();
}

}  // namespace torvane::publisher
