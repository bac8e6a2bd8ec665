/*
 * Keeps the catalogue's records in memory in step with the file on disk. Reads and changes both go
 * through refresh_locked, which compares a stat stamp with the one last stored and rebuilds the
 * records only when they differ. A change then runs the caller's function on the records, writes
 * the whole file, stores the new stamp and calls the after-save hook. The functions ending in
 * _locked expect the caller to hold the mutex already.
 */
#include "store/catalogue_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "store/catalogue_json.hpp"
#include "store/files.hpp"
#include "torvane/catalogue_server/names.hpp"
#include "torvane/core/manifest_json.hpp"

namespace torvane::catalogue_server {
namespace {

// Size and uploader are left out on purpose: the chunk list depends only on which manifest is
// named, so a difference there need not cause a new read.
bool same_platform_build(const PlatformBuild& a, const PlatformBuild& b) {
  return a.manifest_key == b.manifest_key && a.manifest_sha256 == b.manifest_sha256;
}

bool same_manifests(const Build& a, const Build& b) {
  // Both maps iterate in key order, so a pairwise walk is enough, and passing both end iterators
  // makes maps of different length unequal.
  return same_platform_build(a.own, b.own) &&
         std::equal(a.platforms.begin(), a.platforms.end(), b.platforms.begin(), b.platforms.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && same_platform_build(x.second, y.second); });
}

// The chunk hashes that the build's stored manifests name.
Result<std::set<std::string>, std::string> collect_build_chunks(const std::filesystem::path& data_folder,
                                                                const Build& build) {
  std::vector<const PlatformBuild*> entries;
  // The build's own manifest counts only when there are no platform entries; with entries for two
  // platforms, exactly those two manifests are read.
  if (build.platforms.empty()) entries.push_back(&build.own);
  for (const auto& [platform, entry] : build.platforms) entries.push_back(&entry);
  std::set<std::string> chunks;
  for (const auto* entry : entries) {
    // The key is checked before it becomes part of a path, because joining an absolute path would
    // replace the data folder.
    if (!is_manifest_key(entry->manifest_key)) return fail(fmt::format("invalid manifest key {}", entry->manifest_key));
    TORVANE_TRY(auto bytes, read_whole_file(data_folder / entry->manifest_key));
    auto manifest = core::parse_manifest_document(bytes);
    if (!manifest) return fail(fmt::format("{}: {}", entry->manifest_key, manifest.error().to_string()));
    for (const auto& file : manifest->files) {
      for (const auto& chunk : file.chunks) chunks.insert(chunk.hash);
    }
  }
  return chunks;
}

}  // namespace

Result<std::shared_ptr<CatalogueFile>, std::string> CatalogueFile::open(std::filesystem::path data_folder,
                                                                       AfterSave after_save) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<CatalogueFile> file(new CatalogueFile(std::move(data_folder), std::move(after_save)));
  std::lock_guard lock(file->mutex_);
  TORVANE_TRY_VOID(file->refresh_locked());
  return file;
}

std::optional<CatalogueFile::FileStamp> CatalogueFile::stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  // Any stat failure gives no stamp, not only a missing file.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005.
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size),
                   std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Result<void, std::string> CatalogueFile::refresh_locked() const {
  // The stamp is taken before the text is read. If the file is replaced in between, the stored
  // stamp is the older one, so the next look sees a difference and reads again.
  const auto stamp = stamp_of(file_path());
  // No file (yet, or any more): what is held stays until a change writes it.
  if (!stamp || stamp == stamp_) return {};
  TORVANE_TRY(auto text, read_whole_file(file_path()));
  TORVANE_TRY(auto state, read_catalogue_file(text));
  // Everything is built aside and swapped in at the end, so a failed parse or manifest read leaves
  // the held records and stamp untouched.
  CatalogueRecords records;
  for (auto& game : state.games) records.games[game.slug] = std::move(game);
  for (auto& user : state.users) records.users[user.email] = std::move(user);
  for (auto& studio : state.studios) records.studios[studio.slug] = std::move(studio);
  for (auto& build : state.builds) {
    auto key = std::make_pair(build.game, build.version);
    // A build whose manifests are the ones already read keeps its chunk list.
    auto known = records_.builds.find(key);
    if (known != records_.builds.end() && same_manifests(known->second.build, build)) {
      // The exposed set is not in the file, so it has to be carried over here or it would be lost
      // on each reload.
      records.builds[key] = StoredBuild{std::move(build), known->second.chunks, known->second.exposed};
      continue;
    }
    TORVANE_TRY(auto chunks, collect_build_chunks(folder_, build));
    records.builds[key] = StoredBuild{std::move(build), std::move(chunks)};
  }
  records_ = std::move(records);
  stamp_ = stamp;
  return {};
}

Result<void, std::string> CatalogueFile::change(
    const std::function<Result<void, std::string>(CatalogueRecords&)>& apply) {
  // The mutex comes first and the folder lock second, in the same order as in hold; refreshing
  // under both means the change starts from the newest file.
  std::lock_guard lock(mutex_);
  TORVANE_TRY(const FileLock others, FileLock::take(folder_ / "catalogue.lock"));
  TORVANE_TRY_VOID(refresh_locked());
  TORVANE_TRY_VOID(apply(records_));
  TORVANE_TRY_VOID(save_locked());
  if (!after_save_) return {};
  // The change stands; what is made from it catches up at the next change.
  if (auto made = after_save_(records_); !made) return fail(fmt::format("saved, but {}", made.error()));
  return {};
}

Result<void, std::string> CatalogueFile::hold(
    const std::function<Result<void, std::string>(const CatalogueRecords&)>& look) const {
  std::lock_guard lock(mutex_);
  TORVANE_TRY(const FileLock others, FileLock::take(folder_ / "catalogue.lock"));
  // Unlike read, a failed refresh is returned and the function is not called.
  TORVANE_TRY_VOID(refresh_locked());
  return look(records_);
}

Result<void, std::string> CatalogueFile::save_locked() const {
  CatalogueState state;
  for (const auto& [slug, game] : records_.games) state.games.push_back(game);
  for (const auto& [key, stored] : records_.builds) state.builds.push_back(stored.build);
  for (const auto& [email, user] : records_.users) state.users.push_back(user);
  for (const auto& [slug, studio] : records_.studios) state.studios.push_back(studio);
  TORVANE_TRY_VOID(write_file_atomic(file_path(), write_catalogue_file(state)));
  // Stamping our own write keeps the next refresh from reading it back.
  stamp_ = stamp_of(file_path());
  return {};
}

}  // namespace torvane::catalogue_server
