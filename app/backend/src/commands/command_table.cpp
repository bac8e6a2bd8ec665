/*
 * Maps each command name the page may call to a function that reads its arguments, calls the
 * backend and turns the result into JSON text. The wrappers share one shape: fetch the launcher if
 * needed, read the arguments in order, then act, so a bad argument stops the call before anything
 * has changed. COMMANDS ties names to wrappers and records whether each answers at once, as a
 * task, or by restarting the program. The dispatcher finds an entry through find_command and runs
 * whichever function it holds.
 */
#include "command_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/commands/account_commands.hpp"
#include "torvane/backend/commands/dialog_commands.hpp"
#include "torvane/backend/commands/game_commands.hpp"
#include "torvane/backend/commands/launcher_update_commands.hpp"
#include "torvane/backend/commands/play_commands.hpp"
#include "torvane/backend/commands/settings_commands.hpp"
#include "torvane/backend/commands/studio_commands.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/play/close.hpp"
#include "torvane/backend/play/launch.hpp"
#include "torvane/backend/play/launch_candidates.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/backend/studio/start_publish.hpp"
#include "torvane/backend/update/update_task.hpp"
#include "torvane/json/codec.hpp"

namespace torvane::backend::detail {

namespace {

// The answer of commands that succeed with nothing to report, as the page expects JSON even then.
constexpr std::string_view NULL_JSON = "null";

CommandAnswer null_answer() { return std::string(NULL_JSON); }

// Lets a wrapper pass on a call that gives only success or an error text: the error goes through
// unchanged, and success becomes JSON null.
CommandAnswer null_answer(Result<void, std::string> done) {
  if (!done) return fail(std::move(done).error());
  return null_answer();
}

CommandAnswer texts_answer(Result<std::vector<std::string>, std::string> texts) {
  if (!texts) return fail(std::move(texts).error());
  return json::to_json(*texts);
}

// An empty optional is a success here, such as a dialog closed without a choice, and only a held
// error rejects the call.
CommandAnswer optional_text_answer(Result<std::optional<std::string>, std::string> text) {
  if (!text) return fail(std::move(text).error());
  return json::to_json(*text);
}

// --- Snapshot and refresh

CommandAnswer get_snapshot_command(const CommandCall& call) {
  // TORVANE_TRY leaves the function with the error when the right side failed, so the lines after
  // it can use the launcher without a check. Coroutines need TORVANE_CO_TRY, because they must
  // leave by co_return.
  TORVANE_TRY(auto launcher, call.launcher());
  return get_snapshot(*launcher);
}

// The call is taken by reference across a suspension. That holds because run_as_task keeps the
// CommandCall in its own frame until this coroutine has ended.
asio::awaitable<CommandAnswer> refresh_command(const CommandCall& call) {
  TORVANE_CO_TRY(auto launcher, call.launcher());
  co_await run_refresh(std::move(launcher), true);
  co_return null_answer();
}

// --- Games

CommandAnswer install_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  // Without a library named, install_game picks one through ensure_library.
  TORVANE_TRY(std::optional<std::string> library, call.arguments.optional_string("library"));
  return null_answer(install_game(launcher, slug, library));
}

// The job kind is a template argument, not a parameter, so that each instance has the plain
// SyncCommand signature and can sit in the table. Update and repair differ in nothing else.
template <JobKind KIND>
CommandAnswer job_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  return null_answer(begin_job(launcher, slug, KIND));
}

CommandAnswer cancel_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  // Answers null whether or not a job was there to cancel, since cancel_game_job reports nothing
  // back.
  cancel_game_job(*launcher, slug);
  return null_answer();
}

asio::awaitable<CommandAnswer> uninstall_command(const CommandCall& call) {
  TORVANE_CO_TRY(auto launcher, call.launcher());
  TORVANE_CO_TRY(std::string slug, call.arguments.string("slug"));
  // This flag is required, not defaulted: a call that leaves out deleteExtras fails before any
  // file is touched.
  TORVANE_CO_TRY(bool delete_extras, call.arguments.boolean("deleteExtras"));
  co_return null_answer(co_await uninstall_game(std::move(launcher), std::move(slug), delete_extras));
}

// Lists the extra files without removing them. As a sync entry it does its file search inside the
// dispatching call.
CommandAnswer uninstall_extras_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  return texts_answer(uninstall_extras(*launcher, slug));
}

CommandAnswer set_platform_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  // Any text is accepted here. Whether the platform is known is decided in set_platform, which
  // answers with an error if not.
  TORVANE_TRY(std::string platform, call.arguments.string("platform"));
  return null_answer(set_platform(*launcher, slug, platform));
}

CommandAnswer set_channel_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  TORVANE_TRY(std::string channel, call.arguments.string("channel"));
  return null_answer(switch_channel(*launcher, slug, channel));
}

asio::awaitable<CommandAnswer> join_channel_command(const CommandCall& call) {
  TORVANE_CO_TRY(auto launcher, call.launcher());
  TORVANE_CO_TRY(std::string slug, call.arguments.string("slug"));
  TORVANE_CO_TRY(std::string channel, call.arguments.string("channel"));
  // The strings are moved into join_channel, which takes them by value and so owns them across its
  // own suspensions.
  co_return null_answer(co_await join_channel(std::move(launcher), std::move(slug), std::move(channel)));
}

// --- Playing

CommandAnswer play_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  return null_answer(launch_game(launcher, slug));
}

CommandAnswer close_game_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  return null_answer(close_game(*launcher, slug));
}

CommandAnswer force_close_game_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  return null_answer(force_close_game(*launcher, slug));
}

CommandAnswer open_folder_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  return null_answer(open_install_folder(launcher, slug));
}

// Works from the folder alone and never asks for the launcher, so it can answer before start-up
// has put the launcher in place. Its only failure is a missing or mistyped dir.
CommandAnswer launch_candidates_command(const CommandCall& call) {
  TORVANE_TRY(std::string dir, call.arguments.string("dir"));
  return json::to_json(launch_candidates(dir));
}

CommandAnswer set_launch_command_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  TORVANE_TRY(std::string command, call.arguments.string("command"));
  return null_answer(set_launch_command(*launcher, slug, command));
}

// --- Account

CommandAnswer sign_in_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  return null_answer(sign_in(launcher));
}

CommandAnswer cancel_sign_in_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  cancel_sign_in(*launcher);
  return null_answer();
}

asio::awaitable<CommandAnswer> sign_out_command(const CommandCall& call) {
  TORVANE_CO_TRY(auto launcher, call.launcher());
  // The sign-out gives no result, so the page gets null even when the server refused the request.
  co_await sign_out(std::move(launcher));
  co_return null_answer();
}

CommandAnswer open_url_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string url, call.arguments.string("url"));
  return null_answer(open_url(*launcher, url));
}

// --- Settings and libraries

CommandAnswer save_settings_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  // Settings that do not parse are refused here, so save_settings only receives a complete
  // Settings value.
  TORVANE_TRY(Settings settings, call.arguments.settings("settings"));
  return null_answer(save_settings(*launcher, std::move(settings)));
}

CommandAnswer set_hidden_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string slug, call.arguments.string("slug"));
  TORVANE_TRY(bool hidden, call.arguments.boolean("hidden"));
  return null_answer(set_hidden(*launcher, slug, hidden));
}

CommandAnswer add_library_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string path, call.arguments.string("path"));
  return null_answer(add_library(*launcher, path));
}

CommandAnswer remove_library_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string path, call.arguments.string("path"));
  return null_answer(remove_library(*launcher, path));
}

CommandAnswer set_default_library_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  TORVANE_TRY(std::string path, call.arguments.string("path"));
  return null_answer(set_default_library(*launcher, path));
}

// --- Launcher update

asio::awaitable<CommandAnswer> check_launcher_update_command(const CommandCall& call) {
  TORVANE_CO_TRY(auto launcher, call.launcher());
  co_return null_answer(co_await check_and_download_launcher_update(std::move(launcher), call.context.updater));
}

// Returns no answer text, unlike the other wrappers: dispatch_command rejects the page's call on
// failure and asks for the restart on success.
Result<void, std::string> install_launcher_update_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  return install_launcher_update(*launcher, call.context.install_update);
}

// --- Studio

CommandAnswer publish_build_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  // The fields are filled in place, one read after another, so with several bad arguments the page
  // is told only about the first in this order. launch and channel may be absent or null, while
  // platforms and allowMissing must be given.
  PublishRequest request;
  TORVANE_TRY(request.game, call.arguments.string("game"));
  TORVANE_TRY(request.dir, call.arguments.string("dir"));
  TORVANE_TRY(request.version, call.arguments.string("version"));
  TORVANE_TRY(request.platforms, call.arguments.string_list("platforms"));
  TORVANE_TRY(request.launch, call.arguments.optional_string("launch"));
  TORVANE_TRY(request.channel, call.arguments.optional_string("channel"));
  TORVANE_TRY(request.allow_missing, call.arguments.boolean("allowMissing"));
  return null_answer(start_publish(launcher, std::move(request)));
}

CommandAnswer cancel_publish_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  cancel_publish(*launcher);
  return null_answer();
}

CommandAnswer clear_publish_command(const CommandCall& call) {
  TORVANE_TRY(auto launcher, call.launcher());
  clear_publish(*launcher);
  return null_answer();
}

asio::awaitable<CommandAnswer> studio_request_command(const CommandCall& call) {
  TORVANE_CO_TRY(auto launcher, call.launcher());
  TORVANE_CO_TRY(std::string method, call.arguments.string("method"));
  TORVANE_CO_TRY(std::string path, call.arguments.string("path"));
  // The body may be any JSON value. An absent body and a JSON null look the same from here on.
  TORVANE_CO_TRY(std::optional<json::Value> body, call.arguments.optional_value("body"));
  TORVANE_CO_TRY(std::optional<bool> expose, call.arguments.optional_boolean("expose"));
  auto answer = co_await studio_request(std::move(launcher), std::move(method), std::move(path), std::move(body),
                                        expose.value_or(false));
  if (!answer) co_return fail(std::move(answer).error());
  co_return json::to_json(*answer);
}

// --- File dialogs

asio::awaitable<CommandAnswer> pick_folder_command(const CommandCall& call) {
  // The pointer may be null when the context has no dialogs, and pick_folder then answers with the
  // NO_DIALOGS text. The task's copy of the context holds the dialogs until the answer arrives.
  co_return optional_text_answer(co_await pick_folder(call.context.dialogs.get()));
}

asio::awaitable<CommandAnswer> save_text_file_command(const CommandCall& call) {
  TORVANE_CO_TRY(std::string file_name, call.arguments.string("fileName"));
  TORVANE_CO_TRY(std::string contents, call.arguments.string("contents"));
  // Takes the blocking executor from the context, not from a launcher, so saving a file needs no
  // launcher either.
  co_return optional_text_answer(co_await save_text_file(call.context.dialogs.get(), call.context.blocking,
                                                         std::move(file_name), std::move(contents)));
}

// These helpers fill CommandEntry by member position: sync, async, then restart. Each sets one
// pointer and leaves the others null, which dispatch_command relies on when it picks the branch to
// run. Reordering the struct's members means changing them too.
constexpr CommandEntry sync_entry(std::string_view name, SyncCommand run) { return CommandEntry{name, run}; }
constexpr CommandEntry async_entry(std::string_view name, AsyncCommand run) {
  return CommandEntry{name, nullptr, run};
}
constexpr CommandEntry restart_entry(std::string_view name, RestartCommand run) {
  return CommandEntry{name, nullptr, nullptr, run};
}

// The names are what the page sends, so renaming one breaks its callers. The lookup takes the
// first match, so a repeated name would hide the later entry. The array's size is deduced, so a
// new command needs just its wrapper and one line here.
const std::array COMMANDS{
    sync_entry("get_snapshot", get_snapshot_command),
    async_entry("refresh", refresh_command),
    sync_entry("install", install_command),
    sync_entry("update", job_command<JobKind::Update>),
    sync_entry("repair", job_command<JobKind::Repair>),
    sync_entry("cancel", cancel_command),
    async_entry("uninstall", uninstall_command),
    sync_entry("uninstall_extras", uninstall_extras_command),
    sync_entry("set_platform", set_platform_command),
    sync_entry("set_channel", set_channel_command),
    async_entry("join_channel", join_channel_command),
    sync_entry("play", play_command),
    sync_entry("close_game", close_game_command),
    sync_entry("force_close_game", force_close_game_command),
    sync_entry("open_folder", open_folder_command),
    sync_entry("launch_candidates", launch_candidates_command),
    sync_entry("set_launch_command", set_launch_command_command),
    sync_entry("sign_in", sign_in_command),
    sync_entry("cancel_sign_in", cancel_sign_in_command),
    async_entry("sign_out", sign_out_command),
    sync_entry("open_url", open_url_command),
    sync_entry("save_settings", save_settings_command),
    sync_entry("set_hidden", set_hidden_command),
    sync_entry("add_library", add_library_command),
    sync_entry("remove_library", remove_library_command),
    sync_entry("set_default_library", set_default_library_command),
    async_entry("check_launcher_update", check_launcher_update_command),
    restart_entry("install_launcher_update", install_launcher_update_command),
    sync_entry("publish_build", publish_build_command),
    sync_entry("cancel_publish", cancel_publish_command),
    sync_entry("clear_publish", clear_publish_command),
    async_entry("studio_request", studio_request_command),
    async_entry("pick_folder", pick_folder_command),
    async_entry("save_text_file", save_text_file_command),
};

}  // namespace

// Hands out a shared pointer of its own, so a command that outlasts the dispatching call keeps the
// launcher alive. Before start-up has set it, each command that needs it fails with this text.
Result<std::shared_ptr<LauncherState>, std::string> CommandCall::launcher() const {
  if (!context.launcher) return fail(fmt::format("state not managed for field `launcher` on command `{}`", name));
  return context.launcher;
}

// A linear search over the table. The pointer refers to a constant that lasts as long as the
// program, which is why run_as_task may hold the entry by reference while suspended.
const CommandEntry* find_command(std::string_view name) {
  const auto found =
      std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const CommandEntry& entry) { return entry.name == name; });
  return found == COMMANDS.end() ? nullptr : &*found;
}

std::span<const CommandEntry> command_entries() { return COMMANDS; }

}  // namespace torvane::backend::detail
