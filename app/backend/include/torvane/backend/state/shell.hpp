#pragma once
// What the engine needs of the desktop shell, as interfaces: the shell gives
// the real ones, tests give recording fakes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::backend {

// Sends an event with a JSON payload to every web view of the application.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is one JSON value. A failure (no window yet, a closed view)
  // is the sink's error text; the engine drops it.
  virtual Result<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

// Asks the system to open a URL or a path with the handler registered for it.
class Opener {
 public:
  virtual ~Opener() = default;
  // The text goes to the system unchanged; a failure is the opener's text.
  virtual Result<void, std::string> open(std::string_view target) = 0;
};

// The system's file dialogs. Each call returns at once; `done` runs once,
// later, on the shell's main thread, with the chosen path or none when the
// user cancels (or no dialog could be shown).
class Dialogs {
 public:
  using Answer = std::function<void(std::optional<std::string> path)>;
  virtual ~Dialogs() = default;
  virtual void pick_folder(Answer done) = 0;
  // A file to write, `suggested_name` filled in; the dialog asks before
  // replacing an existing file.
  virtual void save_file(std::string suggested_name, Answer done) = 0;
};

// Told each change of the window's keyboard focus, on the main thread.
using FocusHook = std::function<void(bool focused)>;

}  // namespace torvane::backend
