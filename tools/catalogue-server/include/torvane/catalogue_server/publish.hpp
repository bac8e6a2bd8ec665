#pragma once
// Publishes a folder of files as a build, as the studio publisher would:
// chunked, compressed, the manifest stored under a key with its SHA-256,
// and the channel pointed at the new version.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/core/platform.hpp"

namespace torvane::catalogue_server {

struct PublishSpec {
  std::filesystem::path folder;
  std::string game;     // an existing game
  std::string version;
  std::string channel = "stable";  // an existing channel of the game
  // Platforms with a build each; empty: one build that serves every platform.
  std::vector<std::string> platforms{std::string(core::NATIVE_PLATFORM)};
  std::optional<std::string> launch;
  core::ChunkSizes sizes = core::PUBLISH_CHUNK_SIZES;  // tests may cut smaller
  int level = 12;
  std::string published_at;  // empty: now
};

struct Published {
  core::Manifest manifest;
  Build build;
  std::size_t chunks_stored = 0;  // the chunks the server lacked
  std::size_t chunks_total = 0;   // distinct chunks of the build
};

// The build is private when its game or channel is.
Result<Published, std::string> publish_folder(Catalogue& catalogue, const PublishSpec& spec);

// Path to bytes, "/"-separated.
using FileMap = std::map<std::string, std::string>;

// Writes `files` into spec.folder (which should not exist yet), the
// `executables` among them with their executable bit, and publishes it.
Result<Published, std::string> publish_files(Catalogue& catalogue, const PublishSpec& spec, const FileMap& files,
                                             const std::vector<std::string>& executables = {});

}  // namespace torvane::catalogue_server
