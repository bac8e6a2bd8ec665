#pragma once
// GTK, WebKit and JavaScriptCore objects are the main thread's; work from
// the back end's threads reaches them through the main loop.

#include <functional>

namespace torvane::shell {

// Runs `work` on the main thread: at once when called there (with the main
// context held), else from the main loop's next turn.
void run_on_main(std::function<void()> work);

}  // namespace torvane::shell
