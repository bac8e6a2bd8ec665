#pragma once
// Test fixtures: files made of named chunks with their manifest entries, and
// child runs of this test program.

#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Runs one (disabled) test of this same executable in a child process with
// extra environment variables, and returns its wait status.
inline int run_child_test(const std::string& test_name, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env(extra_env);
  for (char** at = environ; *at; ++at) env.emplace_back(*at);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_name;
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv{exe.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace torvane::client::test
