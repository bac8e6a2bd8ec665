#include "torvane/core/manifest.hpp"

namespace torvane::core {
namespace {

bool chunks_eq(const std::vector<ChunkRef>& a, const std::vector<ChunkRef>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].hash != b[k].hash || a[k].offset != b[k].offset || a[k].size != b[k].size ||
        a[k].zsize != b[k].zsize) {
      return false;
    }
  }
  return true;
}

}  // namespace

Manifest clone_manifest(const Manifest& manifest) { return manifest; }

std::vector<FileEntry> clone_file_entries(const std::vector<FileEntry>& files) { return files; }

bool manifest_eq(const Manifest& a, const Manifest& b) {
  return a.format == b.format && a.game == b.game && a.version == b.version && a.launch == b.launch &&
         file_entries_eq(a.files, b.files);
}

bool file_entries_eq(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].path != b[k].path || a[k].size != b[k].size || a[k].hash != b[k].hash ||
        a[k].executable != b[k].executable || !chunks_eq(a[k].chunks, b[k].chunks)) {
      return false;
    }
  }
  return true;
}

}  // namespace torvane::core
