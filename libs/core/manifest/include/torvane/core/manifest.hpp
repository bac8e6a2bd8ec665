#pragma once
// The manifest of one build of one game for one platform, and its records.
// Records are plain values: every copy is deep, equality compares every
// field (texts byte for byte, lists in order), and they carry no invariants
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

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// One file of a build.
struct FileEntry {
  std::string path;  // relative, "/"-separated
  std::uint64_t size = 0;
  std::string hash;  // BLAKE3 of the whole file
  bool executable = false;
  std::vector<ChunkRef> chunks;  // in file order

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Manifest {
  std::uint32_t format = 1;
  std::string game;
  std::string version;
  std::optional<std::string> launch;
  std::vector<FileEntry> files;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace torvane::core
