#include "catalogue/cdn_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "catalogue/catalogue_answers.hpp"
#include "catalogue/public_content.hpp"
#include "store/files.hpp"
#include "torvane/catalogue_server/content_store.hpp"

namespace torvane::catalogue_server {
namespace {

namespace fs = std::filesystem;

std::string channel_file_name(std::string_view slug, std::string_view channel) {
  return fmt::format("channels/{}/{}.json", slug, channel);
}

Result<void, std::string> make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(fmt::format("can't create {}: {}", folder.string(), error.message()));
  return {};
}

// A hard link of `source` at `target`, unless `target` is that file already.
// An older file there is replaced by renaming a fresh link over it, so that a
// reader finds the old file or the new one, never none. False when there is
// no source: the routes answer 404 for it too.
Result<bool, std::string> place_link(const fs::path& source, const fs::path& target) {
  struct stat from {};
  if (::stat(source.c_str(), &from) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(fmt::format("can't read {}: {}", source.string(), std::strerror(errno)));
  }
  struct stat to {};
  if (::lstat(target.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) return true;
  auto sibling = target;
  sibling += ".link";
  ::unlink(sibling.c_str());
  if (::link(source.c_str(), sibling.c_str()) != 0 || ::rename(sibling.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(sibling.c_str());
    return fail(fmt::format("can't link {} as {}: {}", source.string(), target.string(), std::strerror(saved)));
  }
  return true;
}

Result<void, std::string> place_bytes(const fs::path& target, std::string_view bytes) {
  if (auto held = read_whole_file(target); held && *held == bytes) return {};
  TORVANE_TRY_VOID(make_folder(target.parent_path()));
  return write_file_atomic(target, bytes);
}

// Takes away every file below `root` not named in `kept` (paths relative to
// it), and the folders that leaves empty.
Result<void, std::string> remove_all_but(const fs::path& root, const std::set<std::string>& kept) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  std::error_code error;
  for (fs::recursive_directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
    std::error_code ignored;
    if (!at->is_symlink(ignored) && at->is_directory(ignored)) {
      folders.push_back(at->path());
    } else if (!kept.contains(at->path().lexically_relative(root).generic_string())) {
      files.push_back(at->path());
    }
  }
  if (error) return fail(fmt::format("can't list {}: {}", root.string(), error.message()));
  for (const auto& file : files) {
    if (fs::remove(file, error); error) return fail(fmt::format("can't remove {}: {}", file.string(), error.message()));
  }
  // Deepest first, so that a folder's emptied subfolders are gone before it is looked at.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  for (const auto& folder : folders) {
    if (folder != root / "chunks" && fs::is_empty(folder, error)) fs::remove(folder, error);
  }
  return {};
}

}  // namespace

CdnFolder::CdnFolder(const fs::path& data_folder) : data_(data_folder), root_(data_folder / "cdn") {}

Result<void, std::string> CdnFolder::write(const CatalogueRecords& records, bool make) const {
  std::error_code error;
  if (!make && !fs::is_directory(root_, error)) return {};
  TORVANE_TRY_VOID(make_folder(root_ / "chunks"));
  const PublicContent content = public_content(records);
  std::set<std::string> kept;
  for (const auto& hash : content.chunks) {
    std::string name = chunk_file_name(hash);
    TORVANE_TRY(const bool placed, place_link(data_ / name, root_ / name));
    if (placed) kept.insert(std::move(name));
  }
  for (const auto& key : content.manifest_keys) {
    TORVANE_TRY_VOID(make_folder((root_ / key).parent_path()));
    TORVANE_TRY(const bool placed, place_link(data_ / key, root_ / key));
    if (placed) kept.insert(key);
  }
  for (const auto& pointer : content.pointers) {
    std::string name = channel_file_name(pointer.game, pointer.channel);
    TORVANE_TRY_VOID(place_bytes(root_ / name, pointer_json(pointer)));
    kept.insert(std::move(name));
  }
  return remove_all_but(root_, kept);
}

}  // namespace torvane::catalogue_server
