#include "torvane/client/install/plan.hpp"

#include <string_view>
#include <unordered_set>

namespace torvane::client {

using core::FileEntry;

namespace {

// Lookups point into the manifests' own texts; the later of two equal paths wins.
std::unordered_map<std::string_view, const FileEntry*> index_by_path(const std::vector<FileEntry>& files) {
  std::unordered_map<std::string_view, const FileEntry*> by_path;
  by_path.reserve(files.size());
  for (const FileEntry& file : files) by_path.insert_or_assign(file.path, &file);
  return by_path;
}

void plan_changes(InstallPlan& plan, const std::vector<FileEntry>& installed,
                  const std::vector<FileEntry>& files) {
  const auto by_path = index_by_path(installed);
  for (const FileEntry& file : files) {
    auto found = by_path.find(file.path);
    if (found == by_path.end() || found->second->hash != file.hash || found->second->size != file.size) {
      plan.rebuild.push_back(file);
    } else if (found->second->executable != file.executable) {
      plan.chmod.push_back(file);
    }
  }
}

void plan_removals(InstallPlan& plan, const std::vector<FileEntry>& installed,
                   const std::vector<FileEntry>& files) {
  std::unordered_set<std::string_view> kept;
  kept.reserve(files.size());
  for (const FileEntry& file : files) kept.insert(file.path);
  for (const FileEntry& file : installed) {
    if (!kept.contains(file.path)) plan.remove.push_back(file.path);
  }
}

}  // namespace

InstallPlan plan_update(const std::optional<core::Manifest>& installed, const std::vector<FileEntry>& files) {
  static const std::vector<FileEntry> nothing;
  const std::vector<FileEntry>& old_files = installed ? installed->files : nothing;
  InstallPlan plan;
  plan_changes(plan, old_files, files);
  plan_removals(plan, old_files, files);
  group_plan_chunks(plan, old_files);
  return plan;
}

InstallPlan plan_repair(const std::vector<FileEntry>& files, const std::set<std::string>& failed) {
  InstallPlan plan;
  for (const FileEntry& file : files) {
    if (failed.contains(file.path)) plan.rebuild.push_back(file);
  }
  group_plan_chunks(plan, files);
  return plan;
}

void group_plan_chunks(InstallPlan& plan, const std::vector<FileEntry>& sources) {
  // The first place a chunk occurs in the source files wins.
  std::unordered_map<std::string_view, LocalSource> on_disk;
  for (const FileEntry& file : sources) {
    for (const core::ChunkRef& chunk : file.chunks) {
      if (!on_disk.contains(chunk.hash)) on_disk.emplace(chunk.hash, LocalSource{file.path, chunk.offset, chunk.size});
    }
  }
  std::unordered_set<std::string_view> fetched;
  for (const FileEntry& file : plan.rebuild) {
    for (const core::ChunkRef& chunk : file.chunks) {
      if (auto local = on_disk.find(chunk.hash); local != on_disk.end()) {
        plan.local_sources.try_emplace(chunk.hash, local->second);
      } else if (fetched.insert(chunk.hash).second) {
        plan.chunks.push_back(ChunkFetch{chunk.hash, chunk.size, chunk.zsize});
      }
    }
  }
}

std::uint64_t download_bytes(const InstallPlan& plan) {
  std::uint64_t bytes = 0;
  for (const ChunkFetch& chunk : plan.chunks) bytes += chunk.zsize;
  return bytes;
}

std::pair<std::string, std::uint64_t> download_size(const std::optional<core::Manifest>& installed,
                                                    const core::Manifest& next) {
  return {next.version, download_bytes(plan_update(installed, next.files))};
}

}  // namespace torvane::client
