#pragma once
// Scripted answers for tests: per route a queue; each request of that route
// takes the next fault, if any, in place of (or on top of) its normal answer.

#include <chrono>
#include <condition_variable>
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
    Paced,         // the normal answer, its body sent at `bytes_per_second`
    Hang,          // the request is taken and never answered, until the hangs are released
  };
  Kind kind = Kind::Normal;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::size_t keep_bytes = 0;
  std::size_t bytes_per_second = 0;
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
  // A slow but steady link: the normal answer's length announced, its body
  // trickled in pieces a tenth of a second apart.
  static Fault paced(std::size_t bytes_per_second);
  // A server that accepts the connection and then sends nothing.
  static Fault hang();
  Fault after(std::chrono::milliseconds wait_first) const;
};

class FaultScript {
 public:
  void push(Route route, Fault fault, std::size_t times = 1);
  std::optional<Fault> take(Route route);
  // Also releases every hang.
  void clear();

  // Waits until the hangs are released (clear, release_hangs, or the server's stop).
  void hang();
  // Ends every hang, now and later, until the next push.
  void release_hangs();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool hangs_released_ = false;
  std::map<Route, std::deque<Fault>> queues_;
};

}  // namespace torvane::catalogue_server
