/*
 * Shows a folder or save dialog and lets a coroutine wait for the callback that brings the choice.
 * await_dialog wraps the callback in a shared DialogWait, which resumes the waiting task once,
 * whether by an answer, an exception or the callback being dropped. A closed dialog, or a choice
 * that is not a local path, is a success with no value. save_text_file then writes the file on the
 * blocking executor.
 */
#include "torvane/backend/commands/dialog_commands.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "torvane/base/panic.hpp"
#include "torvane/base/text.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

using DialogChoice = Result<std::optional<std::string>, std::string>;
using ShowDialog = std::function<void(Dialogs::Answer)>;

constexpr std::string_view UNANSWERED = "dialog task panicked: the dialog ended without an answer";

// The awaiting task, resumed on its own executor by the first answer; a
// dialog that lets go of its callback unanswered resumes it with a failure.
template <class Handler>
class DialogWait {
 public:
  explicit DialogWait(Handler handler) {
    // The executor is read before the handler is moved away on the next line. The work guard keeps
    // that executor from running out of work while the dialog is open.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    waiting_.emplace(Waiting{std::move(handler), std::move(work)});
  }
  DialogWait(const DialogWait&) = delete;
  DialogWait& operator=(const DialogWait&) = delete;
  // After an answer this does nothing, because finish has already emptied waiting_.
  ~DialogWait() { finish(fail(std::string(UNANSWERED))); }

  void finish(DialogChoice choice) {
    std::optional<Waiting> waiting;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_) return;
      // The handler is taken out under the lock, so of two racing calls only the first finds it.
      // Posting happens after the lock is released.
      waiting.emplace(std::move(*waiting_));
      waiting_.reset();
    }
    auto executor = waiting->work.get_executor();
    // Posted, not called directly, so the task does not resume inside the dialog's callback or on
    // its thread.
    asio::post(executor, [handler = std::move(waiting->handler), choice = std::move(choice)]() mutable {
      std::move(handler)(std::move(choice));
    });
  }

 private:
  struct Waiting {
    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  };
  std::mutex mutex_;
  std::optional<Waiting> waiting_;
};

asio::awaitable<DialogChoice> await_dialog(ShowDialog show) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(DialogChoice)>(
      [](auto handler, ShowDialog show) {
        // Shared because the callback may be copied. When the last holder lets go, the destructor
        // answers for it.
        auto wait = std::make_shared<DialogWait<decltype(handler)>>(std::move(handler));
        try {
          show([wait](std::optional<std::string> path) { wait->finish(DialogChoice(std::move(path))); });
        } catch (const Panic& broken) {
          // If the dialog answered before throwing, this second finish is ignored.
          wait->finish(fail(fmt::format("dialog task panicked: {}", broken.text())));
        } catch (const std::exception& escaped) {
          wait->finish(fail(fmt::format("dialog task panicked: {}", escaped.what())));
        }
      },
      asio::use_awaitable, std::move(show));
}

// Only a local path counts as a choice.
bool is_local_path(const std::optional<std::string>& chosen) {
  return chosen && !chosen->empty() && chosen->front() == '/';
}

}  // namespace

asio::awaitable<DialogChoice> pick_folder(Dialogs* dialogs) {
  if (!dialogs) co_return fail(std::string(NO_DIALOGS));
  auto shown = await_dialog([dialogs](Dialogs::Answer done) { dialogs->pick_folder(std::move(done)); });
  auto chosen = co_await std::move(shown);
  if (!chosen) co_return chosen;
  if (!is_local_path(*chosen)) co_return std::optional<std::string>();
  // The answer becomes JSON text, so bytes that are not valid UTF-8 are replaced.
  co_return std::optional<std::string>(decode_utf8_lossy(**chosen));
}

asio::awaitable<DialogChoice> save_text_file(Dialogs* dialogs, runtime::BlockingExecutor blocking,
                                             std::string file_name, std::string contents) {
  if (!dialogs) co_return fail(std::string(NO_DIALOGS));
  auto shown = await_dialog([dialogs, name = std::move(file_name)](Dialogs::Answer done) {
    dialogs->save_file(name, std::move(done));
  });
  auto chosen = co_await std::move(shown);
  if (!chosen) co_return chosen;
  if (!is_local_path(*chosen)) co_return std::optional<std::string>();

  // The file is written under the exact bytes chosen. The decoded form serves only messages and
  // the answer, as it may name a different path.
  const std::string path = std::move(**chosen);
  auto write = [path, contents = std::move(contents)] { return sys::write_file(path, contents); };
  auto written = co_await runtime::run_blocking(blocking, std::move(write));
  const std::string shown_path = decode_utf8_lossy(path);
  // The outer result tells whether the write ran to its end, the inner one whether the file was
  // written.
  if (!written) co_return fail(fmt::format("save task panicked: {}", written.error().text));
  if (!*written) co_return fail(fmt::format("Couldn't save {}: {}", shown_path, written->error().to_string()));
  co_return std::optional<std::string>(shown_path);
}

}  // namespace torvane::backend
