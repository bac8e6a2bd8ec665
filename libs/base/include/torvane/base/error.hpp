#pragma once
// The error made of a message and an ordered chain of causes (outermost
// first). Its short form is the outermost message; its full form is every
// message joined by ": ". The studio publisher's general error, and the
// error the chunker returns, are values of this type.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace torvane {

class PublisherError {
 public:
  explicit PublisherError(std::string message) : message_(std::move(message)) {}
  PublisherError(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // `context` becomes the outermost message; `inner` and its causes follow it.
  static PublisherError wrap(std::string context, const PublisherError& inner);
  // `message` caused by a system error, whose text is the system's own.
  static PublisherError from_system(std::string message, std::error_code cause);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  std::string to_string() const { return message_; }  // the short form
  std::string full() const;                             // "outer: cause: root"

  PublisherError& caused_by(std::string cause) &;
  PublisherError&& caused_by(std::string cause) &&;

  friend bool operator==(const PublisherError&, const PublisherError&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// The text of a system error as the system states it ("No such file or directory").
std::string system_error_text(std::error_code code);

}  // namespace torvane
