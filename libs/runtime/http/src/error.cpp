/*
 * Joins the message and its causes in the order they were added: "a" caused by "b", then "c",
 * reads "a: b: c".
 */
#include "torvane/http/error.hpp"

namespace torvane::http {

std::string Error::full() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

Error&& Error::caused_by(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

}  // namespace torvane::http
