#include "torvane/backend/play/running_record.hpp"

#include <asio/post.hpp>

#include <memory>
#include <mutex>
#include <utility>

#include "torvane/client/install/dirs.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

// A record is a few dozen bytes a process; anything near this is not one.
constexpr std::uint64_t RECORD_LIMIT = 1 << 20;

// One member as the file holds it: the two-element array [pid, start time].
struct StoredMember {
  ProcessMember member;
};

struct StoredRecord {
  std::uint32_t group = 0;
  std::vector<StoredMember> members;
};

constexpr auto json_record(json::Tag<StoredRecord>) {
  return json::record<StoredRecord>("RunRecord",  //
                                    json::defaulted("group", &StoredRecord::group),
                                    json::required("members", &StoredRecord::members));
}

fs::path temporary_beside(const fs::path& running_json) {
  fs::path temporary = running_json;
  temporary.replace_extension("tmp");
  return temporary;
}

}  // namespace

}  // namespace torvane::backend

namespace torvane::json {

template <>
struct Codec<backend::StoredMember> {
  static std::string expected() { return "a tuple of size 2"; }

  static Result<void, Error> read(Reader& reader, backend::StoredMember& out) {
    const int c = reader.peek_after_whitespace();
    if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
    if (c != '[') return fail(reader.invalid_type(expected()));
    TORVANE_TRY_VOID(reader.enter());
    bool first = true;
    TORVANE_TRY_VOID(element(reader, first, out.member.pid, 0));
    TORVANE_TRY_VOID(element(reader, first, out.member.start_time, 1));
    reader.leave();
    return reader.end_array();
  }

  static void write(Writer& writer, const backend::StoredMember& value) {
    writer.begin_array();
    writer.u64(value.member.pid);
    writer.u64(value.member.start_time);
    writer.end_array();
  }

 private:
  template <class Number>
  static Result<void, Error> element(Reader& reader, bool& first, Number& out, int index) {
    TORVANE_TRY(const bool more, reader.next_element(first));
    if (!more) return fail(reader.error(fmt::format("invalid length {}, expected a tuple of size 2", index)));
    return Codec<Number>::read(reader, out);
  }
};

}  // namespace torvane::json

namespace torvane::backend {

std::string run_record_json(const RunRecord& record) {
  StoredRecord stored{record.group, {}};
  stored.members.reserve(record.members.size());
  for (const ProcessMember& member : record.members) stored.members.push_back({member});
  return json::to_json(stored, json::Style::Indented);
}

std::optional<RunRecord> parse_run_record(std::string_view document) {
  auto stored = json::parse<StoredRecord>(document);
  if (!stored) return std::nullopt;
  RunRecord record{stored->group, {}};
  record.members.reserve(stored->members.size());
  for (const StoredMember& member : stored->members) record.members.push_back(member.member);
  return record;
}

std::optional<RunRecord> read_run_record(const fs::path& running_json) {
  auto document = sys::read_file(running_json, RECORD_LIMIT);
  if (!document) return std::nullopt;
  return parse_run_record(*document);
}

void save_running_record(LauncherState& launcher, std::string_view slug) {
  std::lock_guard turn(launcher.records_lock);
  std::optional<client::GameDirs> dirs;
  std::optional<RunRecord> record;
  {
    auto engine = launcher.lock_engine();
    const GameEntry* game = engine->find_game(slug);
    if (!game) return;
    dirs = installed_dirs(*game);
    if (game->watch) {
      // The one lock taken under the engine lock.
      std::lock_guard members(game->watch->members_lock);
      record = RunRecord{game->watch->group, game->watch->members};
    }
  }
  if (!dirs) return;
  const fs::path target = dirs->running_json();
  if (!record) {
    static_cast<void>(sys::remove_file(target));
    return;
  }
  const fs::path temporary = temporary_beside(target);
  if (!sys::write_file(temporary, run_record_json(*record))) return;
  static_cast<void>(sys::rename_replace(temporary, target));
}

void save_running_record_soon(LauncherState& launcher, std::string_view slug) {
  const bool queued = launcher.records_due.with([&](auto& due) { return !due.emplace(slug).second; });
  if (queued) return;
  asio::post(launcher.blocking_executor(), [weak = launcher.weak_from_this(), slug = std::string(slug)] {
    const std::shared_ptr<LauncherState> launcher = weak.lock();
    if (!launcher) return;
    // Taken off first: a change from now on needs a write after this one.
    launcher->records_due.with([&](auto& due) { due.erase(slug); });
    save_running_record(*launcher, slug);
  });
}

}  // namespace torvane::backend
