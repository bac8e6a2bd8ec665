#include "torvane/backend/state/launcher_state.hpp"

#include "torvane/base/panic.hpp"

namespace torvane::backend {

std::shared_ptr<LauncherState> LauncherState::create(LauncherSetup setup) {
  return std::make_shared<LauncherState>(Private{}, std::move(setup));
}

LauncherState::LauncherState(Private, LauncherSetup setup)
    : session(std::move(setup.session)),
      settings_file_broken(setup.settings_file_broken),
      io_(std::move(setup.io)),
      blocking_(std::move(setup.blocking)),
      clock_(std::move(setup.clock)),
      events_(std::move(setup.events)),
      opener_(std::move(setup.opener)),
      job_body_(std::move(setup.job_body)),
      after_exit_(std::move(setup.after_exit)),
      watch_(std::move(setup.watch)),
      settings_path_(std::move(setup.settings_path)),
      session_path_(std::move(setup.session_path)),
      remote_(std::move(setup.remote)) {
  if (!clock_ || !events_ || !opener_ || !job_body_ || !after_exit_) panic("launcher state without its services");
  if (!watch_.processes || !watch_.unix_millis) panic("launcher state without its process services");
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

}  // namespace torvane::backend
