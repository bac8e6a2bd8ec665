#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "torvane/base/text.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/install/verify.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {


namespace {

struct PendingFolder {
  std::filesystem::path path;
  std::string text;  // relative to the install folder; empty for the install folder itself
};

}  // namespace

Result<std::vector<std::string>, ClientError> scan_extra_files(const std::filesystem::path& install,
                                                               const std::vector<core::FileEntry>& files) {
  std::unordered_set<std::string_view> named;
  named.reserve(files.size());
  for (const core::FileEntry& file : files) named.insert(file.path);

  std::vector<std::string> extras;
  std::vector<PendingFolder> stack{{install, {}}};
  while (!stack.empty()) {
    const PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    auto entries = sys::list_folder(folder.path);
    if (!entries) {
      if (entries.error().not_found()) continue;
      return fail(std::move(entries).error());
    }
    for (const sys::FolderEntry& entry : *entries) {
      // Names that are not UTF-8 are shown with U+FFFD where their bad bytes were.
      std::string name = decode_utf8_lossy(entry.name);
      std::string text = folder.text.empty() ? std::move(name) : folder.text + "/" + name;
      // A link to a folder is listed like a file and never walked into.
      if (entry.kind == sys::FileKind::Folder) {
        stack.push_back({folder.path / entry.name, std::move(text)});
      } else if (!named.contains(text)) {
        extras.push_back(std::move(text));
      }
    }
  }
  std::sort(extras.begin(), extras.end());
  return extras;
}

Result<std::vector<std::string>, ClientError> find_extra_files(const GameDirs& dirs) {
  TORVANE_TRY(const std::optional<core::Manifest> installed, damaged_as_absent(load_manifest_json(dirs)));
  static const std::vector<core::FileEntry> no_files;
  return scan_extra_files(dirs.install, installed ? installed->files : no_files);
}

}  // namespace torvane::client
