#include "torvane/backend/launcher_state.hpp"

#include <cctype>

#include "torvane/base/panic.hpp"

namespace torvane::backend {

std::shared_ptr<LauncherState> LauncherState::create(LauncherSetup setup) {
  return std::make_shared<LauncherState>(Private{}, std::move(setup));
}

LauncherState::LauncherState(Private, LauncherSetup setup)
    : session(std::move(setup.session)),
      io_(std::move(setup.io)),
      blocking_(std::move(setup.blocking)),
      clock_(std::move(setup.clock)),
      events_(std::move(setup.events)),
      opener_(std::move(setup.opener)),
      job_body_(std::move(setup.job_body)),
      settings_path_(std::move(setup.settings_path)),
      session_path_(std::move(setup.session_path)),
      remote_(std::move(setup.remote)) {
  if (!clock_ || !events_ || !opener_ || !job_body_) panic("launcher state without its services");
  // A stored session belongs to one server address, byte for byte.
  if (auto stored = session.get(); stored && stored->api != setup.settings.api_url) session.set(std::nullopt);
  if (auto accepted = session.get()) engine_.account = Account{accepted->email, accepted->name};
  engine_.settings = std::move(setup.settings);
}

std::shared_ptr<client::RemoteClient> LauncherState::current_remote() const {
  std::shared_lock lock(remote_mutex_);
  return remote_;
}

void LauncherState::replace_remote(std::shared_ptr<client::RemoteClient> remote) {
  std::unique_lock lock(remote_mutex_);
  remote_ = std::move(remote);
}

void set_install_location(LauncherState& launcher, std::string_view slug, const Library& library) {
  launcher.with_engine([&](EngineState& engine) {
    if (GameEntry* game = engine.find_game(slug)) {
      game->location = library;
      game->install_target.reset();
    }
  });
  launcher.notify_changed();
}

namespace {

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool may_open(std::string_view target) {
  if (target.starts_with('/')) return true;
  return starts_with_ascii_case_insensitive(target, "https://") ||
         starts_with_ascii_case_insensitive(target, "http://");
}

}  // namespace

Result<void, std::string> open_with_system(LauncherState& launcher, std::string_view target) {
  if (!may_open(target)) return fail(std::string("Only web addresses and folders can be opened."));
  return launcher.opener().open(target);
}

}  // namespace torvane::backend
