#include "torvane/catalogue_server/testing/served_catalogue.hpp"

#include <fmt/format.h>

namespace torvane::catalogue_server::test {

::testing::AssertionResult ServedCatalogue::start(ServerOptions options) {
  auto catalogue = Catalogue::open(folder() / "server");
  if (!catalogue) return ::testing::AssertionFailure() << catalogue.error();
  auto started = Server::start(*catalogue, std::move(options));
  if (!started) return ::testing::AssertionFailure() << started.error();
  server_ = std::move(*started);
  return ::testing::AssertionSuccess();
}

void ServedCatalogue::stop() {
  if (server_) server_->stop();
}

void ServedCatalogue::add_game(const std::string& slug, const std::string& visibility, const std::string& name) {
  Game game{slug, name.empty() ? slug : name, visibility, {}};
  game.channels["stable"] = Channel{"stable", visibility, visibility != "public", false, ""};
  add_game(game);
}

void ServedCatalogue::add_game(const Game& game) {
  auto added = catalogue().add_game(game);
  EXPECT_TRUE(added) << (added ? "" : added.error());
}

void ServedCatalogue::give_to_studio(const std::string& game, const std::string& studio) {
  if (!catalogue().has_studio(studio)) {
    if (auto made = catalogue().add_studio(Studio{studio, studio, {}}); !made) ADD_FAILURE() << made.error();
  }
  if (auto given = catalogue().set_game_studio(game, studio); !given) ADD_FAILURE() << given.error();
}

std::string ServedCatalogue::sign_in_member(const std::string& studio, const std::string& email, StudioRole role) {
  if (!catalogue().user(email)) {
    EXPECT_TRUE(catalogue().add_user(email, email));
  }
  auto set = catalogue().set_studio_role(studio, email, role);
  EXPECT_TRUE(set) << (set ? "" : set.error());
  return server().sign_in(email);
}

Published ServedCatalogue::publish(const std::string& slug, const std::string& version, const FileMap& files,
                                   const PublishOptions& options) {
  PublishSpec spec;
  spec.folder = folder() / fmt::format("build-{}-{}-{}", slug, version, builds_++);
  spec.game = slug;
  spec.version = version;
  spec.channel = options.channel;
  spec.platforms = options.platforms;
  spec.sizes = options.sizes;
  spec.launch = options.launch;
  auto published = publish_files(catalogue(), spec, files, options.executables);
  EXPECT_TRUE(published) << (published ? "" : published.error());
  return published ? std::move(*published) : Published{};
}

}  // namespace torvane::catalogue_server::test
