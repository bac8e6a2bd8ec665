#include "torvane/backend/commands/play_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "torvane/backend/account/apply_settings.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/play/launch_command.hpp"
#include "torvane/backend/state/error_message.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/base/text.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> LAUNCH_EXTENSIONS = {"sh", "exe", "bat", "x86_64", "command", "appimage"};

void open_folder_thread(const std::shared_ptr<LauncherState>& launcher, const fs::path& folder) {
  auto opened = open_folder(*launcher, folder);
  if (opened) return;
  launcher->with_engine([&](EngineState& engine) {
    post_message(engine, fmt::format("Couldn't open {}: {}", decode_utf8_lossy(folder.string()), opened.error()));
  });
  launcher->notify_changed();
}

// Depth first, in the order the folders list their entries; `depth` is the
// depth of the folder's entries (the root's are 1).
void walk(const fs::path& folder, const std::string& prefix, int depth, std::vector<std::string>& found) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::file_status status = it->symlink_status(unreadable);
    if (unreadable) continue;
    const std::string name = it->path().filename().string();
    std::string text = prefix + decode_utf8_lossy(name);
    if (fs::is_directory(status)) {
      if (depth < LAUNCH_CANDIDATE_DEPTH) walk(it->path(), text + "/", depth + 1, found);
    } else if (fs::is_regular_file(status) && is_launch_candidate_name(name)) {
      found.push_back(std::move(text));
    }
  }
}

bool nearer_then_smaller(const std::string& a, const std::string& b) {
  const auto depth_a = std::count(a.begin(), a.end(), '/');
  const auto depth_b = std::count(b.begin(), b.end(), '/');
  if (depth_a != depth_b) return depth_a < depth_b;
  return a < b;
}

}  // namespace

Result<void, std::string> open_install_folder(const std::shared_ptr<LauncherState>& launcher, std::string_view slug) {
  auto folder = launcher->with_engine([&](EngineState& engine) -> Result<fs::path, std::string> {
    const GameEntry* game = engine.find_game(slug);
    if (!game || !game->location) return fail(std::string(NOT_INSTALLED));
    auto dirs = client::game_dirs(game->location->root, game->slug);
    if (!dirs) return fail(error_message(dirs.error()));
    return std::move(dirs->install);
  });
  if (!folder) return fail(std::move(folder).error());
  // The system's handler may take its time; nobody waits for it.
  std::thread(open_folder_thread, launcher, std::move(*folder)).detach();
  return {};
}

bool is_launch_candidate_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = core::lowercase_ascii(name.substr(dot + 1));
  return std::find(LAUNCH_EXTENSIONS.begin(), LAUNCH_EXTENSIONS.end(), extension) != LAUNCH_EXTENSIONS.end();
}

std::vector<std::string> launch_candidates(const fs::path& dir) {
  std::vector<std::string> found;
  walk(dir, "", 1, found);
  std::stable_sort(found.begin(), found.end(), nearer_then_smaller);
  if (found.size() > MAX_LAUNCH_CANDIDATES) found.resize(MAX_LAUNCH_CANDIDATES);
  return found;
}

Result<void, std::string> set_launch_command(LauncherState& launcher, std::string_view slug,
                                             std::string_view command) {
  TORVANE_TRY_VOID(split_launch_command(trim_unicode_white_space(command)));
  Settings settings = launcher.with_engine([](EngineState& engine) { return engine.settings; });
  settings.launch_commands.insert_or_assign(std::string(slug), std::string(command));
  return apply_settings(launcher, std::move(settings));
}

}  // namespace torvane::backend
