#pragma once
// The file dialog commands. The shell shows its dialogs on its own main loop
// and answers later; the command's task waits for that answer without
// holding any thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/shell.hpp"
#include "torvane/base/result.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::backend {

inline constexpr std::string_view NO_DIALOGS = "File dialogs aren't available here.";

// The chosen folder's path as text, or none when the user chose nothing or
// the dialog gave no local (absolute) path. A dialog that never answers
// before letting go of its callback is a failure.
asio::awaitable<Result<std::optional<std::string>, std::string>> pick_folder(Dialogs* dialogs);

// Writes `contents` as they are to the path the user confirmed in the save
// dialog, and nowhere else: created or emptied, not through a temporary
// file. The saved path as text, none when the user chose nothing, or
// "Couldn't save {}: {}".
asio::awaitable<Result<std::optional<std::string>, std::string>> save_text_file(Dialogs* dialogs,
                                                                                runtime::BlockingExecutor blocking,
                                                                                std::string file_name,
                                                                                std::string contents);

}  // namespace torvane::backend
