// The files read at start, any bytes: settings.json, session.json, and in a
// library folder library.json, install.json, staged.json and a game's
// running.json. The first byte picks the file (the seeds begin with its
// digit), the rest is its content. The library's files are read from disk as
// at start, from a folder of this process's own. Nothing crashes; each read
// gives a record, none, or an error with a message; a record written back in
// its file's form reads again to the same record. libFuzzer may end the
// process without running exit handlers, so the folder is made under TMPDIR,
// which scripts/fuzz points at a scratch folder it removes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "torvane/backend/account/session_file.hpp"
#include "torvane/backend/account/settings_rules.hpp"
#include "torvane/backend/play/running_record.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/client/install/state.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;
namespace fs = std::filesystem;

void require(bool holds) {
  if (!holds) std::abort();
}

struct Library {
  fs::path root;
  client::GameDirs dirs;
};

const Library& library() {
  static const Library made = [] {
    const fs::path root = fs::temp_directory_path() / ("torvane-fuzz-" + std::to_string(::getpid()));
    auto dirs = client::game_dirs(root, "game");
    require(dirs.has_value());
    fs::create_directories(dirs->state);
    fs::create_directories(dirs->downloading);
    return Library{root, *dirs};
  }();
  return made;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  require(out.good());
}

template <class T>
void require_read_or_message(const Result<T, client::ClientError>& read) {
  if (!read) require(!read.error().to_string().empty());
}

void read_settings(std::string_view text) {
  const auto settings = parse_settings(text);
  if (!settings) require(!settings.error().message().empty() && settings.error().line() > 0);
}

void read_session(std::string_view text) {
  const auto session = parse_session(text);
  if (!session) {
    require(!session.error().message().empty() && session.error().line() > 0);
    return;
  }
  if (!*session) return;
  const auto again = parse_session(session_file_json(**session));
  require(again && *again == *session);
}

void read_library_json(std::string_view text) {
  const fs::path path = client::library_json(library().root);
  write_file(path, text);
  require_read_or_message(client::load_library_json(path));
}

void read_install_json(std::string_view text) {
  write_file(library().dirs.install_json(), text);
  const auto state = client::read_install_state(library().dirs);
  require_read_or_message(state);
  if (!state || !*state) return;
  write_file(library().dirs.install_json(), client::install_state_json(**state));
  const auto again = client::read_install_state(library().dirs);
  require(again && *again == *state);
}

void read_staged_json(std::string_view text) {
  write_file(library().dirs.staged_json(), text);
  const auto staged = client::read_staged_update(library().dirs);
  require_read_or_message(staged);
  if (!staged || !*staged) return;
  const std::string written = client::staged_update_json(**staged);
  write_file(library().dirs.staged_json(), written);
  const auto again = client::read_staged_update(library().dirs);
  require(again && *again && client::staged_update_json(**again) == written);
}

void read_running_record(std::string_view text) {
  const auto record = parse_run_record(text);
  if (!record) return;
  const auto again = parse_run_record(run_record_json(*record));
  require(again && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = as_text(std::as_bytes(std::span(data + 1, size - 1)));
  switch (static_cast<std::uint8_t>(data[0] - '0') % 6) {
    case 0: read_settings(text); break;
    case 1: read_session(text); break;
    case 2: read_library_json(text); break;
    case 3: read_install_json(text); break;
    case 4: read_staged_json(text); break;
    case 5: read_running_record(text); break;
  }
  return 0;
}
