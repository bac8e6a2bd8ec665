#include "torvane/base/error_chain.hpp"

namespace torvane {

ErrorChain ErrorChain::wrap(std::string context, const ErrorChain& inner) {
  std::vector<std::string> causes;
  causes.reserve(inner.causes_.size() + 1);
  causes.push_back(inner.message_);
  causes.insert(causes.end(), inner.causes_.begin(), inner.causes_.end());
  return ErrorChain(std::move(context), std::move(causes));
}

ErrorChain ErrorChain::from_system(std::string message, std::error_code cause) {
  return ErrorChain(std::move(message), {system_error_text(cause)});
}

std::string ErrorChain::full() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

ErrorChain& ErrorChain::caused_by(std::string cause) & {
  causes_.push_back(std::move(cause));
  return *this;
}

ErrorChain&& ErrorChain::caused_by(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

std::string system_error_text(std::error_code code) { return code.message(); }

}  // namespace torvane
