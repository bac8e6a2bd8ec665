#include <fmt/format.h>

#include <utility>

#include "state_file.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/sys/lock.hpp"

namespace torvane::client {

constexpr auto json_record(json::Tag<LibraryFile>) {
  return json::record<LibraryFile>("LibraryFile",  //
                                   json::required("format", &LibraryFile::format),
                                   json::required("id", &LibraryFile::id));
}

std::string library_file_json(const LibraryFile& file) {
  return json::to_json(file, json::Style::Indented);
}

Result<std::optional<LibraryFile>, ClientError> load_library_json(const std::filesystem::path& path) {
  return detail::read_record_file<LibraryFile>(path, [](std::string_view doc) { return json::parse<LibraryFile>(doc); });
}

Result<std::optional<LibraryLocation>, ClientError> read_library_file(const std::filesystem::path& folder) {
  TORVANE_TRY(std::optional<LibraryFile> file, load_library_json(library_json(folder)));
  if (!file) return std::optional<LibraryLocation>();
  if (file->format >= 2) {
    return fail(ClientError::integrity(fmt::format("{} was made by a newer Torvane", folder.string())));
  }
  return std::optional<LibraryLocation>(LibraryLocation{folder, std::move(file->id)});
}

Result<LibraryLocation, ClientError> prepare_library(const std::filesystem::path& root) {
  TORVANE_TRY(auto existing, read_library_file(root));
  if (existing) return std::move(*existing);
  TORVANE_TRY_VOID(sys::create_folders(root));
  // Another maker may be at the same point, writing through the same
  // temporary file: one at a time, and the second keeps the first's record.
  TORVANE_TRY(const sys::FileLock making, sys::lock_folder_waiting(root));
  TORVANE_TRY(existing, read_library_file(root));
  if (existing) return std::move(*existing);
  LibraryFile file{1, new_library_id(root)};
  TORVANE_TRY_VOID(write_atomic(library_json(root), library_file_json(file)));
  return LibraryLocation{root, std::move(file.id)};
}

}  // namespace torvane::client
