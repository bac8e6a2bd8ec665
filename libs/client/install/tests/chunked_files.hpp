#pragma once
// For the install engine's tests: files made of named chunks, with their
// manifest entries, and their bytes written and read back.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "torvane/core/hash.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::client::test {

using testkit::TempFolder;

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) { testkit::write_file(path, bytes); }
inline std::string read_bytes(const std::filesystem::path& path) { return testkit::read_file(path); }

// A file of the given chunks, laid end to end.
inline core::FileEntry entry_of(std::string path, const std::vector<std::string>& chunks, bool executable = false) {
  core::FileEntry entry{std::move(path), 0, {}, executable, {}};
  std::string whole;
  for (const std::string& chunk : chunks) {
    entry.chunks.push_back(core::ChunkRef{core::blake3_hex(chunk), whole.size(),
                                          static_cast<std::uint32_t>(chunk.size()), 0});
    whole += chunk;
  }
  entry.size = whole.size();
  entry.hash = core::blake3_hex(whole);
  return entry;
}

inline std::string content_of(const std::vector<std::string>& chunks) {
  std::string whole;
  for (const std::string& chunk : chunks) whole += chunk;
  return whole;
}

// Distinct chunk contents of a few hundred bytes each.
inline std::string chunk_bytes(const std::string& name, std::size_t size = 300) {
  std::string bytes;
  while (bytes.size() < size) bytes += name + ":" + std::to_string(bytes.size()) + ";";
  bytes.resize(size);
  return bytes;
}

}  // namespace torvane::client::test
