#pragma once
// Page calls through the dispatcher against a launcher on the served
// catalogue: answers are caught as the page would get them, dialogs are
// fakes the test answers when it likes, and the launcher update's install
// and restart are recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/backend/testing/engine_on_server.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/value.hpp"

namespace torvane::backend::test {

// What the page got: the JSON of a result, or the text of a refusal.
struct Answer {
  bool resolved = false;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
};
inline Answer resolved(std::string json) { return {true, std::move(json)}; }
inline Answer rejected(std::string text) { return {false, std::move(text)}; }
inline const Answer NULL_ANSWER = resolved("null");
inline void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.resolved ? "resolved " : "rejected ") << answer.text;
}

// Filled once, from any thread.
class AnswerBox {
 public:
  void put(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }
  // The first answer, once there; none when none came in time.
  std::optional<Answer> wait(std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class BoxedAnswer final : public PageAnswer {
 public:
  explicit BoxedAnswer(std::shared_ptr<AnswerBox> box) : box_(std::move(box)) {}
  void resolve(std::string json) override { box_->put(resolved(std::move(json))); }
  void reject(std::string text) override { box_->put(rejected(std::move(text))); }

 private:
  std::shared_ptr<AnswerBox> box_;
};

// Dialogs the test answers later, from its own thread.
class LaterDialogs final : public Dialogs {
 public:
  void pick_folder(Answer done) override { hold("", std::move(done)); }
  void save_file(std::string suggested_name, Answer done) override { hold(std::move(suggested_name), std::move(done)); }

  // Waits for a dialog to be shown, then answers it.
  void answer(std::optional<std::string> path) {
    Answer done = take();
    done(std::move(path));
  }
  // Lets go of the dialog's callback without answering.
  void drop() { static_cast<void>(take()); }
  std::vector<std::string> suggested() const {
    std::lock_guard lock(mutex_);
    return suggested_;
  }

 private:
  void hold(std::string name, Answer done) {
    std::lock_guard lock(mutex_);
    suggested_.push_back(std::move(name));
    waiting_.push_back(std::move(done));
    shown_.notify_all();
  }
  Answer take() {
    std::unique_lock lock(mutex_);
    const bool shown = shown_.wait_for(lock, std::chrono::seconds(60), [&] { return !waiting_.empty(); });
    EXPECT_TRUE(shown) << "no dialog was shown";
    if (!shown) return [](std::optional<std::string>) {};
    Answer done = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    return done;
  }

  mutable std::mutex mutex_;
  std::condition_variable shown_;
  std::vector<Answer> waiting_;
  std::vector<std::string> suggested_;
};

// An opener that records from any thread and can be told to fail.
class SharedOpener final : public Opener {
 public:
  Result<void, std::string> open(std::string_view target) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    if (failure_) return fail(*failure_);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// Job bodies that record which jobs began and run until the job is
// cancelled (ending Cancelled) or the test releases them (ending well).
class HeldJobs : public std::enable_shared_from_this<HeldJobs> {
 public:
  JobBody body() {
    return [jobs = shared_from_this()](std::shared_ptr<LauncherState>, std::string slug, JobKind kind,
                                       runtime::CancelFlag cancel) { return jobs->run(std::move(slug), kind, cancel); };
  }
  std::vector<std::pair<std::string, JobKind>> begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  void release() { released_ = true; }

 private:
  asio::awaitable<Result<void, client::ClientError>> run(std::string slug, JobKind kind, runtime::CancelFlag cancel) {
    {
      std::lock_guard lock(mutex_);
      begun_.emplace_back(std::move(slug), kind);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!cancel.is_cancelled() && !released_) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (cancel.is_cancelled()) co_return fail(client::ClientError::cancelled());
    co_return Result<void, client::ClientError>();
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, JobKind>> begun_;
  std::atomic<bool> released_{false};
};

class CommandsTest : public EngineOnServer {
 protected:
  // An opener that any thread may use.
  std::shared_ptr<Opener> launcher_opener() override { return opener; }

  CommandContext context() {
    CommandContext context;
    context.launcher = launcher_;
    context.io = runtime_.io_executor();
    context.blocking = runtime_.blocking_executor();
    context.dialogs = dialogs;
    context.install_update = install_update;
    context.updater = updater;
    context.restart = [restarts = restarts] { ++*restarts; };
    return context;
  }

  // Dispatches; false for a name the dispatcher does not know.
  bool dispatch(std::string_view name, PageArguments arguments, std::shared_ptr<AnswerBox> box) {
    return dispatch_command(context(), PageCall{std::string(name), std::move(arguments),
                                                std::make_unique<BoxedAnswer>(std::move(box))});
  }

  // The answer of one call with JSON arguments, waited for.
  Answer call(std::string_view name, std::string_view arguments = "{}") {
    auto parsed = json::parse<json::Value>(arguments);
    EXPECT_TRUE(parsed) << arguments;
    return answer_of(name, parsed ? std::move(*parsed) : json::Value());
  }
  Answer answer_of(std::string_view name, PageArguments arguments) {
    auto box = std::make_shared<AnswerBox>();
    EXPECT_TRUE(dispatch(name, std::move(arguments), box)) << name;
    auto answer = box->wait();
    EXPECT_TRUE(answer) << name << " was never answered";
    return answer.value_or(rejected("(no answer)"));
  }

  std::shared_ptr<SharedOpener> opener = std::make_shared<SharedOpener>();
  std::shared_ptr<LaterDialogs> dialogs = std::make_shared<LaterDialogs>();
  InstallOperation install_update = [](const PendingLauncherUpdate&) -> Result<void, std::string> {
    return fail(std::string("no installs in this test"));
  };
  std::shared_ptr<std::atomic<int>> restarts = std::make_shared<std::atomic<int>>(0);
  UpdaterSettings updater = default_updater_settings();
};

}  // namespace torvane::backend::test
