#pragma once
// For tests: the local catalogue server in-process, on a catalogue in a
// fresh temporary folder, listening on 127.0.0.1 with a port of its own;
// games are added and builds published from maps of path to bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/publish.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::catalogue_server::test {

struct PublishOptions {
  std::vector<std::string> executables;  // published with their executable flag set
  std::optional<std::string> launch;      // the build's launch file
  std::string channel = "stable";
  std::vector<std::string> platforms{std::string(core::NATIVE_PLATFORM)};  // empty: one build for all
  core::ChunkSizes sizes{64, 256, 1024};  // small, so that small files have several chunks
};

class ServedCatalogue {
 public:
  ServedCatalogue() = default;
  ~ServedCatalogue() { stop(); }
  ServedCatalogue(const ServedCatalogue&) = delete;
  ServedCatalogue& operator=(const ServedCatalogue&) = delete;

  // Opens the catalogue and starts the server; call it from SetUp.
  ::testing::AssertionResult start(ServerOptions options = {});
  void stop();

  Server& server() const { return *server_; }
  Catalogue& catalogue() const { return server_->catalogue(); }
  std::string base_url() const { return server_->base_url(); }
  // The temporary folder, which tests may use for their own files too.
  const std::filesystem::path& folder() const { return folder_.path(); }

  // A game named `name` (its slug when empty) with the one channel "stable",
  // whose access is the game's visibility: a game that is not public is
  // reached only with a grant.
  void add_game(const std::string& slug, const std::string& visibility = "public", const std::string& name = {});
  void add_game(const Game& game);

  // The game (already added) belongs to the studio, made when missing.
  void give_to_studio(const std::string& game, const std::string& studio = "studio");
  // The user (made when missing) gets `role` in the studio, which must exist;
  // gives a bearer token of theirs.
  std::string sign_in_member(const std::string& studio, const std::string& email, StudioRole role);

  // The files written into a folder of their own and published as `version`
  // of the game; an empty result (and a test failure) when that fails.
  Published publish(const std::string& slug, const std::string& version, const FileMap& files,
                    const PublishOptions& options = {});

 private:
  testkit::TempFolder folder_;
  std::unique_ptr<Server> server_;
  std::size_t builds_ = 0;
};

}  // namespace torvane::catalogue_server::test
