#pragma once
// The one owner of the data folder's "catalogue.json": its records as last
// read or written, a mutex for this process and the folder's lock file for
// the others. The file is the truth: another process (the publish command)
// may change it while a server runs, so every look reads it again first when
// it has changed, and every change is made on the newest file under the lock
// and written whole. The catalogue's parts reach the records only through it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/records.hpp"
#include "torvane/catalogue_server/studio.hpp"

namespace torvane::catalogue_server {

struct StoredBuild {
  Build build;
  std::set<std::string> chunks;     // the hashes its manifests name
  std::set<std::string> exposed{};  // copied to the public CDN so far; kept in memory only
};

struct CatalogueRecords {
  std::map<std::string, Game> games;                                   // by slug
  std::map<std::pair<std::string, std::string>, StoredBuild> builds;  // by game and version
  std::map<std::string, User> users;                                   // by e-mail address
  std::map<std::string, Studio> studios;                               // by slug
};

// What the data folder keeps beside the records and made from them: called
// with the records as saved, under the mutex and the other processes' lock.
using AfterSave = std::function<Result<void, std::string>(const CatalogueRecords&)>;

class CatalogueFile {
 public:
  // Reads the folder's catalogue file, if there is one; `after_save` runs
  // after every saved change.
  static Result<std::shared_ptr<CatalogueFile>, std::string> open(std::filesystem::path data_folder,
                                                                  AfterSave after_save = {});

  const std::filesystem::path& folder() const { return folder_; }

  // `look` on the records, under the mutex; a file that cannot be read again
  // leaves them as they were.
  template <class Look>
  auto read(Look&& fn) const {
    std::lock_guard lock(mutex_);
    (void)refresh_locked();
    return fn(std::as_const(records_));
  }

  // `touch` on the records, under the mutex, for what is kept in memory only:
  // nothing is saved.
  template <class Touch>
  auto touch(Touch&& fn) {
    std::lock_guard lock(mutex_);
    (void)refresh_locked();
    return fn(records_);
  }

  // Under the mutex and the other processes' lock, on the newest file:
  // `apply`, then save, unless `apply` failed.
  Result<void, std::string> change(const std::function<Result<void, std::string>(CatalogueRecords&)>& apply);

  // Under the mutex and the other processes' lock, on the newest file:
  // `look`, saving nothing. For what is made from the records on disk, so
  // that no change is saved while it is made.
  Result<void, std::string> hold(const std::function<Result<void, std::string>(const CatalogueRecords&)>& look) const;

 private:
  // What identifies one version of the file on disk.
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  CatalogueFile(std::filesystem::path folder, AfterSave after_save)
      : folder_(std::move(folder)), after_save_(std::move(after_save)) {}
  std::filesystem::path file_path() const { return folder_ / "catalogue.json"; }
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
  // Reads the file again when it is not the one last read or written.
  Result<void, std::string> refresh_locked() const;
  Result<void, std::string> save_locked() const;

  std::filesystem::path folder_;
  AfterSave after_save_;
  mutable std::mutex mutex_;
  // The file as last read or written (none: there was no file).
  mutable std::optional<FileStamp> stamp_;
  mutable CatalogueRecords records_;
};

}  // namespace torvane::catalogue_server
