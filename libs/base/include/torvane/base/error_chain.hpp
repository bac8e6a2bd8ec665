#pragma once
// The error made of a message and an ordered chain of causes (outermost
// first). Its short form is the outermost message; its full form is every
// message joined by ": ". The studio publisher's general error and the
// chunker's error are chains; the HTTP client's error and ClientError build
// their full forms from one.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace torvane {

class ErrorChain {
 public:
  explicit ErrorChain(std::string message) : message_(std::move(message)) {}
  ErrorChain(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // `context` becomes the outermost message; `inner` and its causes follow it.
  static ErrorChain wrap(std::string context, const ErrorChain& inner);
  // `message` caused by a system error, whose text is the system's own.
  static ErrorChain from_system(std::string message, std::error_code cause);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  std::string to_string() const { return message_; }  // the short form
  std::string full() const;                             // "outer: cause: root"

  ErrorChain& caused_by(std::string cause) &;
  ErrorChain&& caused_by(std::string cause) &&;
  // What the context forms of TORVANE_TRY add: `context` wraps this chain.
  ErrorChain with_context(std::string context) && { return wrap(std::move(context), *this); }

  friend bool operator==(const ErrorChain&, const ErrorChain&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// The studio publisher's name for its general error.
using PublisherError = ErrorChain;

// The text of a system error as the system states it ("No such file or directory").
std::string system_error_text(std::error_code code);

}  // namespace torvane
