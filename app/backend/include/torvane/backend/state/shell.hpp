#pragma once
// What the engine needs of the desktop shell, as interfaces: the shell gives
// the real ones, tests give recording fakes.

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

}  // namespace torvane::backend
