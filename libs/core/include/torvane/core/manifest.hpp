#pragma once
// The manifest of one build of one game for one platform, and its records.
// Records are plain values: every copy is deep, and they carry no invariants
// of their own (validate_manifest enforces those).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvane::core {

// One content-defined chunk of a file.
struct ChunkRef {
  std::string hash;      // BLAKE3 of the uncompressed bytes, 64 lower-case hex
  std::uint64_t offset = 0;
  std::uint32_t size = 0;   // uncompressed length
  std::uint32_t zsize = 0;  // compressed length as stored; 0 until known
};

// One file of a build.
struct FileEntry {
  std::string path;  // relative, "/"-separated
  std::uint64_t size = 0;
  std::string hash;  // BLAKE3 of the whole file
  bool executable = false;
  std::vector<ChunkRef> chunks;  // in file order
};

struct Manifest {
  std::uint32_t format = 1;
  std::string game;
  std::string version;
  std::optional<std::string> launch;
  std::vector<FileEntry> files;
};

// Deep, independent copies (records own every text and list outright).
Manifest clone_manifest(const Manifest& manifest);
std::vector<FileEntry> clone_file_entries(const std::vector<FileEntry>& files);

// Field by field, texts byte for byte, files and chunks in order.
bool manifest_eq(const Manifest& a, const Manifest& b);
bool file_entries_eq(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b);

}  // namespace torvane::core
