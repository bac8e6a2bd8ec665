#include "torvane/core/validate.hpp"

#include <fmt/format.h>

#include "folded_path_set.hpp"

namespace torvane::core {

namespace {

bool is_slug_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_version_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

template <class Pred>
bool all_bytes(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

CoreError invalid(std::string message) { return CoreError::invalid_manifest(std::move(message)); }

// One entry's content: its hashes, and its chunks lying back to back from offset 0.
Result<void, CoreError> check_entry_content(const FileEntry& entry) {
  if (!is_content_hash(entry.hash)) return fail(invalid(fmt::format("bad file hash for {}", entry.path)));
  std::uint64_t sum = 0;
  for (const ChunkRef& chunk : entry.chunks) {
    if (!is_content_hash(chunk.hash)) return fail(invalid(fmt::format("bad chunk hash in {}", entry.path)));
    if (chunk.size > MAX_CHUNK_SIZE) {
      return fail(invalid(fmt::format("chunk {} in {} is larger than 64 MiB", chunk.hash, entry.path)));
    }
    if (chunk.offset != sum) return fail(invalid(fmt::format("non-contiguous chunks in {}", entry.path)));
    sum += chunk.size;
  }
  if (sum != entry.size) return fail(invalid(fmt::format("chunk sizes don't add up for {}", entry.path)));
  return {};
}

}  // namespace

bool is_valid_slug(std::string_view slug) {
  return !slug.empty() && slug.size() <= 64 && slug.front() != '-' && all_bytes(slug, is_slug_byte);
}

bool is_valid_version(std::string_view version) {
  return !version.empty() && version.size() <= 64 && version.front() != '.' &&
         all_bytes(version, is_version_byte);
}

bool is_content_hash(std::string_view text) { return text.size() == 64 && all_bytes(text, is_lower_hex); }

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<void, CoreError> validate_manifest(const Manifest& manifest) {
  if (manifest.format != 1) return fail(invalid(fmt::format("unsupported format {}", manifest.format)));
  if (!is_valid_slug(manifest.game)) return fail(invalid(fmt::format("invalid game slug {}", manifest.game)));
  if (!is_valid_version(manifest.version)) {
    return fail(invalid(fmt::format("invalid version {}", manifest.version)));
  }
  FoldedPathSet paths(manifest.files);
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& entry = manifest.files[i];
    if (!is_safe_path(entry.path)) return fail(invalid(fmt::format("unsafe path {}", entry.path)));
    if (!paths.insert(i)) return fail(invalid(fmt::format("duplicate path {}", entry.path)));
    TORVANE_TRY_VOID(check_entry_content(entry));
  }
  if (manifest.launch && !paths.contains(*manifest.launch)) {
    return fail(invalid(fmt::format("launch target {} is not in the manifest", *manifest.launch)));
  }
  return {};
}

}  // namespace torvane::core
