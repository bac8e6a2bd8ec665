#pragma once
// Scripted answers for tests: per route a queue; each request of that route
// takes the next fault, if any, in place of (or on top of) its normal answer.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/catalogue_server/route.hpp"

namespace torvane::catalogue_server {

struct Fault {
  enum class Kind {
    Normal,        // the normal answer, after `delay`
    Answer,        // `status` with `body` of `content_type`
    CutAnswer,     // that answer's length announced, `keep_bytes` of its body sent, then the connection drops
    CutBody,       // the normal answer's length announced, `keep_bytes` sent, then the connection drops
    BadMagic,      // a chunk frame whose magic number is changed
    ShortFrame,    // a chunk frame cut short, sent whole
    OtherFrame,    // a valid frame of other bytes of the same size
  };
  Kind kind = Kind::Normal;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::size_t keep_bytes = 0;
  std::chrono::milliseconds delay{0};

  // `status` with the body {"error": error_text}.
  static Fault error(int status, std::string_view error_text);
  static Fault answer(int status, std::string body, std::string content_type = "text/plain");
  static Fault cut_answer(int status, std::string body, std::size_t keep_bytes,
                          std::string content_type = "application/json");
  static Fault wait(std::chrono::milliseconds delay);
  static Fault cut_body(std::size_t keep_bytes);
  static Fault bad_magic();
  static Fault short_frame();
  static Fault other_frame();
  Fault after(std::chrono::milliseconds wait_first) const;
};

class FaultScript {
 public:
  void push(Route route, Fault fault, std::size_t times = 1);
  std::optional<Fault> take(Route route);
  void clear();

 private:
  std::mutex mutex_;
  std::map<Route, std::deque<Fault>> queues_;
};

}  // namespace torvane::catalogue_server
