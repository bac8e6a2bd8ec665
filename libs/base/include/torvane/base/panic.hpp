#pragma once
// Broken invariants. A panic carries a fixed text ("manifest serializes") and
// ends the task it happens in; the blocking-pool helper hands its awaiter
// "broke down with this text". It is never used for ordinary errors, and it
// deliberately does not derive from std::exception so that no generic
// handler swallows it.

#include <string>
#include <string_view>

namespace torvane {

class Panic {
 public:
  explicit Panic(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void panic(std::string_view text);

}  // namespace torvane
