// The journal of a power-cut run: raw system calls only, never the
// operations it watches.

#include "torvane/sys/power_loss_journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvane::sys {

namespace {

namespace fs = std::filesystem;

using FileKey = std::pair<dev_t, ino_t>;

std::optional<FileKey> key_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileKey{st.st_dev, st.st_ino};
}

std::optional<std::string> read_all(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

std::optional<std::string> read_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  auto bytes = read_all(fd);
  ::close(fd);
  return bytes;
}

// The file that a descriptor names, read through /proc, which finds it
// wherever it was renamed to, also when the descriptor is write-only.
std::optional<std::string> read_fd(int fd) {
  return read_path(fs::path("/proc/self/fd") / std::to_string(fd));
}

void write_whole(const fs::path& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

// A file of this process's writing: where it is now and what of it is durable.
struct Written {
  fs::path path;
  std::optional<std::string> durable;  // as at its last flush; none: never flushed, so empty
  mode_t mode = 0644;
  bool dirty = false;  // written since then
};

// Something a cut brings back: a file with its durable bytes, a folder with
// its entries, a link with its target.
struct Node {
  enum class Kind { File, Folder, Link } kind = Kind::File;
  std::string name;   // within its folder; empty for the node a change names
  std::string bytes;  // a file's content, a link's target
  mode_t mode = 0644;
  std::vector<Node> entries;
};

// A rename or a removal, and what stood at its target before.
struct NameChange {
  fs::path from;  // empty for a removal
  fs::path to;    // the renamed entry's new path, or the removed one's
  std::optional<Node> before;
  fs::path folder;  // the folder whose flush makes it durable
  bool durable = false;
};

bool lies_in(const fs::path& path, const fs::path& root) {
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// `path` with its `from` prefix replaced by `to`.
fs::path moved(const fs::path& path, const fs::path& from, const fs::path& to) {
  fs::path result = to;
  auto at = path.begin();
  for (auto skip = from.begin(); skip != from.end(); ++skip) ++at;
  for (; at != path.end(); ++at) result /= *at;
  return result;
}

// The names in a folder (none when it cannot be read).
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

void remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const auto& name : entry_names(path)) remove_tree(path / name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void make_folders(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return;
  make_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0777);
}

void restore(const fs::path& path, const Node& node) {
  make_folders(path.parent_path());
  remove_tree(path);
  switch (node.kind) {
    case Node::Kind::File:
      write_whole(path, node.bytes, node.mode);
      break;
    case Node::Kind::Link:
      (void)::symlink(node.bytes.c_str(), path.c_str());
      break;
    case Node::Kind::Folder:
      ::mkdir(path.c_str(), node.mode);
      for (const Node& entry : node.entries) restore(path / entry.name, entry);
      ::chmod(path.c_str(), node.mode);
      break;
  }
}

class Journal {
 public:
  std::recursive_mutex mutex;

  void before_open(const fs::path& path, bool emptied) {
    struct stat st {};
    if (!emptied || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const FileKey key{st.st_dev, st.st_ino};
    // What the file held before this process emptied it had reached the disk.
    if (!files_.contains(key)) files_[key] = Written{path, read_path(path), st.st_mode & 07777, false};
  }

  void opened(int fd, const fs::path& path, bool emptied) {
    const auto key = key_of_fd(fd);
    if (!key) return;
    auto [entry, fresh] = files_.try_emplace(*key);
    if (fresh) {
      struct stat st {};
      ::fstat(fd, &st);
      // A file this process did not write before: what it holds is durable.
      entry->second = Written{path, emptied ? std::nullopt : read_fd(fd), st.st_mode & 07777, false};
    }
    entry->second.path = path;
    if (emptied) entry->second.dirty = true;
  }

  void wrote(int fd) {
    if (auto key = key_of_fd(fd); key && files_.contains(*key)) files_[*key].dirty = true;
  }

  void synced(int fd) {
    const auto key = key_of_fd(fd);
    if (!key) return;
    auto found = files_.find(*key);
    if (found == files_.end()) return;
    found->second.durable = read_fd(fd);
    found->second.dirty = false;
  }

  void before_replace(const fs::path& target) { pending_ = snapshot(target); }

  void renamed(const fs::path& from, const fs::path& to) {
    forget_under(to);  // what stood at the target is gone: `pending_` holds it
    for (auto& [key, file] : files_) {
      if (lies_in(file.path, from)) file.path = moved(file.path, from, to);
    }
    changes_.push_back(NameChange{from, to, std::move(pending_), to.parent_path(), false});
    pending_.reset();
  }

  void removed(const fs::path& path) {
    forget_under(path);
    if (pending_) changes_.push_back(NameChange{{}, path, std::move(pending_), path.parent_path(), false});
    pending_.reset();
  }

  void folder_synced(const fs::path& folder) {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (changes_[i].folder != folder) continue;
      changes_[i].durable = true;
      // A folder whose removal is durable takes what was changed in it along:
      // its own folder is gone and can never be flushed.
      if (!changes_[i].from.empty()) continue;
      for (std::size_t j = 0; j < i; ++j) {
        if (lies_in(changes_[j].to, changes_[i].to)) changes_[j].durable = true;
      }
    }
  }

  // Every file of the device as it is now, and every rename and removal in
  // its folders. A file no longer where the journal knew it was moved by
  // something it did not see, and a change whose folder is gone was undone
  // by one: both are left as they were.
  void file_system_synced(dev_t device) {
    for (auto& [key, file] : files_) {
      struct stat st {};
      if (key.first != device || ::lstat(file.path.c_str(), &st) != 0 || FileKey{st.st_dev, st.st_ino} != key) continue;
      file.durable = read_path(file.path);
      file.dirty = false;
    }
    for (NameChange& change : changes_) {
      struct stat st {};
      if (::stat(change.folder.c_str(), &st) == 0 && st.st_dev == device) change.durable = true;
    }
  }

  // The cut: renames and removals that no flush made durable are undone, the
  // latest first, and then every file written since its last flush is set
  // back to what that flush left.
  void lose_what_was_not_flushed() {
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
      if (change->durable) continue;
      if (!change->from.empty()) {
        struct stat st {};
        if (::lstat(change->to.c_str(), &st) == 0) {
          make_folders(change->from.parent_path());
          remove_tree(change->from);
          ::rename(change->to.c_str(), change->from.c_str());
          for (auto& [key, file] : files_) {
            if (lies_in(file.path, change->to)) file.path = moved(file.path, change->to, change->from);
          }
        }
      }
      if (change->before) {
        restore(change->to, *change->before);
      } else if (change->from.empty()) {
        remove_tree(change->to);
      }
    }
    for (auto& [key, file] : files_) {
      if (!file.dirty) continue;
      struct stat st {};
      if (::lstat(file.path.c_str(), &st) != 0 || FileKey{st.st_dev, st.st_ino} != key) continue;
      write_whole(file.path, file.durable.value_or(std::string()), st.st_mode & 07777);
    }
  }

 private:
  // Files below `root` that are gone from where this journal knew them.
  void forget_under(const fs::path& root) {
    std::erase_if(files_, [&](const auto& item) { return lies_in(item.second.path, root); });
  }

  // What stands at `path` as a cut would leave it.
  std::optional<Node> snapshot(const fs::path& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    Node node;
    node.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      node.kind = Node::Kind::File;
      auto known = files_.find(FileKey{st.st_dev, st.st_ino});
      if (known != files_.end() && known->second.dirty) {
        node.bytes = known->second.durable.value_or(std::string());
      } else {
        node.bytes = read_path(path).value_or(std::string());
      }
    } else if (S_ISLNK(st.st_mode)) {
      node.kind = Node::Kind::Link;
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n > 0) node.bytes.assign(target, static_cast<std::size_t>(n));
    } else if (S_ISDIR(st.st_mode)) {
      node.kind = Node::Kind::Folder;
      for (const auto& name : entry_names(path)) {
        if (auto entry = snapshot(path / name)) {
          entry->name = name;
          node.entries.push_back(std::move(*entry));
        }
      }
    } else {
      return std::nullopt;
    }
    return node;
  }

  std::map<FileKey, Written> files_;
  std::vector<NameChange> changes_;
  std::optional<Node> pending_;
};

Journal& journal() {
  static Journal* instance = new Journal();  // never destroyed: threads may still use it at exit
  return *instance;
}

}  // namespace

void detail::journal_enter() { journal().mutex.lock(); }

void detail::journal_lose_what_was_not_flushed() { journal().lose_what_was_not_flushed(); }

void detail::journal_leave() { journal().mutex.unlock(); }

// Paths are compared component by component, as written out plainly.
void detail::journal_before_open(const fs::path& path, bool emptied) {
  journal().before_open(path.lexically_normal(), emptied);
}
void detail::journal_opened(int fd, const fs::path& path, bool emptied) {
  journal().opened(fd, path.lexically_normal(), emptied);
}
void detail::journal_wrote(int fd) { journal().wrote(fd); }
void detail::journal_synced(int fd) { journal().synced(fd); }
void detail::journal_before_replace(const fs::path& target) { journal().before_replace(target.lexically_normal()); }
void detail::journal_renamed(const fs::path& from, const fs::path& to) {
  journal().renamed(from.lexically_normal(), to.lexically_normal());
}
void detail::journal_removed(const fs::path& path) { journal().removed(path.lexically_normal()); }
void detail::journal_folder_synced(const fs::path& folder) { journal().folder_synced(folder.lexically_normal()); }
void detail::journal_file_system_synced(dev_t device) { journal().file_system_synced(device); }

}  // namespace torvane::sys
