/*
 * Turns a folder into a manifest and a matching list of disk paths. Files are found first, then
 * cut into chunks in a parallel pass, and the results are joined into one build.
 */
#include "torvane/publisher/scan.hpp"

#include <fmt/format.h>

#include "torvane/core/chunk.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/publisher/build_scan.hpp"
#include "torvane/runtime/parallel_pass.hpp"

namespace torvane::publisher {

Result<ScannedBuild, PublisherError> scan_build_folder(const std::filesystem::path& dir, std::string game, std::string version,
                                                       std::optional<std::string> launch,
                                                       runtime::DataParallelPool* pool) {
  TORVANE_TRY(std::vector<FoundFile> found, find_build_files(dir));
  // An empty folder is an error here, so later stages get at least one file.
  if (found.empty()) return fail(PublisherError(fmt::format("{} contains no files", dir.string())));

  runtime::PassOptions options;
  options.rule = runtime::ErrorRule::FirstStored;
  options.pool = pool;
  auto entries = runtime::parallel_file_pass(found, options, [](FoundFile& file) -> Result<core::FileEntry, PublisherError> {
    TORVANE_TRY(core::FileEntry entry, core::chunk_file_entry(file.input, core::PUBLISH_CHUNK_SIZES));
    // Copied over from the folder search, because the chunking step is given only the file's
    // input.
    entry.executable = file.executable;
    return entry;
  });
  if (!entries) return fail(std::move(entries).error());

  ScannedBuild build;
  build.manifest = core::Manifest{1, std::move(game), std::move(version), std::move(launch), std::move(*entries)};
  build.files.reserve(found.size());
  // Paths are moved out only now, since the pass above still reads file.input. Their order must
  // match the manifest's files: chunks refer to both lists by one index.
  for (FoundFile& file : found) build.files.push_back(BuildFile{std::move(file.input.disk_path)});
  return build;
}

}  // namespace torvane::publisher
