/*
 * Runs the launcher's update check and download, and keeps the status in the engine state in step
 * with it. A run passes a gate, checks for a release, downloads it, stores it as the pending
 * update and records its outcome. The phase in the status doubles as the lock between runs, so a
 * run that passed the gate has to end in finish(). The background task repeats such runs at an
 * interval until it is cancelled, or ends at once when no update address is configured.
 */
#include "torvane/backend/update/update_task.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "torvane/backend/update/update_address.hpp"
#include "torvane/base/text.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::backend {

namespace {

// Under one hold of the engine lock: a run passes unless another one is
// checking or downloading, or a release is ready.
bool pass_gate(LauncherState& launcher) {
  // The test and the change to CHECKING belong in one call. Split in two, they would let two runs
  // both see an idle phase and both start.
  const bool passed = launcher.with_engine([](EngineState& engine) {
    LauncherUpdateStatus& status = engine.launcher_update;
    if (status.phase == update_phase::CHECKING || status.phase == update_phase::DOWNLOADING ||
        status.phase == update_phase::READY) {
      return false;
    }
    // Phases such as FAILED and UP_TO_DATE reach this point, so a later run tries again and drops
    // the old error.
    status.phase = update_phase::CHECKING;
    status.error.reset();
    return true;
  });
  if (passed) launcher.notify_changed();
  return passed;
}

void mark_downloading(LauncherState& launcher, const LauncherRelease& release) {
  launcher.with_engine([&](EngineState& engine) {
    LauncherUpdateStatus& status = engine.launcher_update;
    status.phase = update_phase::DOWNLOADING;
    status.version = release.version.to_string();
    const bool blank = !release.notes || trim_unicode_white_space(*release.notes).empty();
    // Notes of nothing but white space are shown as none.
    status.notes = blank ? std::nullopt : release.notes;
    // count_piece only adds, so bytes left from an earlier failed download would be counted into
    // this one.
    status.done_bytes = 0;
    status.total_bytes.reset();
  });
  launcher.notify_changed();
}

// `length` is the size of one piece, not a running total: pieces of 1000 and 500 bytes leave
// done_bytes at 1500. The total stays empty while the content length is unknown.
void count_piece(LauncherState& launcher, std::size_t length, std::optional<std::uint64_t> content_length) {
  launcher.with_engine([&](EngineState& engine) {
    engine.launcher_update.done_bytes += length;
    engine.launcher_update.total_bytes = content_length;
  });
  launcher.notify_changed();
}

// The run's outcome past the gate: the version kept, none when there is no
// newer release, or why the run failed.
using RunOutcome = Result<std::optional<std::string>, ErrorChain>;

void finish(LauncherState& launcher, const RunOutcome& outcome) {
  launcher.with_engine([&](EngineState& engine) {
    LauncherUpdateStatus& status = engine.launcher_update;
    // Set for failures too: it records when a run ended, not when one succeeded.
    status.checked_ms = sys::unix_time_millis();
    if (!outcome) {
      status.phase = update_phase::FAILED;
      status.error = outcome.error().full();
    } else if (*outcome) {
      status.phase = update_phase::READY;
      post_message(engine, fmt::format("Torvane {} is ready. Restart to update.", **outcome));
    } else {
      status.phase = update_phase::UP_TO_DATE;
    }
  });
  launcher.notify_changed();
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended.
asio::awaitable<RunOutcome> run_past_gate(std::shared_ptr<LauncherState> launcher, std::string address,
                                          UpdaterSettings settings) {
  // Updater::prepare parses the scheme again but answers any failure with one fixed text; checking
  // first lets the error name the address and the reason.
  if (auto scheme = address_scheme(address); !scheme) {
    co_return fail(ErrorChain(fmt::format("The update address {} isn't valid", address), {scheme.error()}));
  }
  TORVANE_CO_TRY(const Updater updater, Updater::prepare(launcher->io_executor(), launcher->blocking_executor(),
                                                         address, std::move(settings)));
  TORVANE_CO_TRY_CONTEXT(std::optional<LauncherRelease> checked, co_await updater.check(),
                         "Couldn't check for a launcher update");
  // No newer release is a success without a version, which finish() turns into UP_TO_DATE.
  if (!checked) co_return std::optional<std::string>();
  const LauncherRelease release = std::move(*checked);
  const std::string version = release.version.to_string();

  mark_downloading(*launcher, release);
  // Holds its own share of the launcher, so the state lives as long as the callback does.
  auto progress = [launcher](std::size_t length, std::optional<std::uint64_t> content_length) {
    count_piece(*launcher, length, content_length);
  };
  TORVANE_CO_TRY_CONTEXT(std::vector<std::uint8_t> downloaded, co_await updater.download(release, std::move(progress)),
                         fmt::format("Couldn't download Torvane {}", version));

  PendingLauncherUpdate pending;
  pending.version = version;
  pending.notes = release.notes;
  pending.pub_date = release.pub_date;
  pending.url = release.url;
  pending.signature = release.signature;
  pending.user_agent = updater.user_agent();
  pending.installer = std::move(downloaded);
  // Must come before the return: finish() then announces READY when the installer is already in
  // place.
  launcher->pending_update.set(std::move(pending));
  co_return std::optional<std::string>(version);
}

}  // namespace

asio::awaitable<Result<void, std::string>> check_and_download_launcher_update(std::shared_ptr<LauncherState> launcher,
                                                                               UpdaterSettings settings) {
  std::optional<std::string> address = launcher_update_url();
  if (!address) co_return fail(std::string(UPDATES_OFF));
  // A refused run reports success and leaves the status alone. Calling finish() here would
  // overwrite the phase of the run in progress.
  if (!pass_gate(*launcher)) co_return Result<void, std::string>();
  RunOutcome outcome = co_await run_past_gate(launcher, std::move(*address), std::move(settings));
  finish(*launcher, outcome);
  // The same text as the status shows.
  if (!outcome) co_return fail(outcome.error().full());
  co_return Result<void, std::string>();
}

asio::awaitable<void> launcher_update_task(std::shared_ptr<LauncherState> launcher, UpdaterSettings settings) {
  // Looked at once before the loop: with updates off the task ends for good and doesn't wake to
  // look again.
  if (!launcher_update_url()) {
    launcher->with_engine([](EngineState& engine) { engine.launcher_update.phase = update_phase::DISABLED; });
    launcher->notify_changed();
    co_return;
  }
  for (;;) {
    // The outcome is in the status.
    static_cast<void>(co_await check_and_download_launcher_update(launcher, settings));
    // The wait is the same after every outcome. Once a release is READY, further runs stop at the
    // gate.
    co_await launcher->clock().sleep_for(settings.check_interval);
  }
}

}  // namespace torvane::backend
