#include "torvane/base/error.hpp"

namespace torvane {

PublisherError PublisherError::wrap(std::string context, const PublisherError& inner) {
  std::vector<std::string> causes;
  causes.reserve(inner.causes_.size() + 1);
  causes.push_back(inner.message_);
  causes.insert(causes.end(), inner.causes_.begin(), inner.causes_.end());
  return PublisherError(std::move(context), std::move(causes));
}

PublisherError PublisherError::from_system(std::string message, std::error_code cause) {
  return PublisherError(std::move(message), {system_error_text(cause)});
}

std::string PublisherError::full() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

PublisherError& PublisherError::caused_by(std::string cause) & {
  causes_.push_back(std::move(cause));
  return *this;
}

PublisherError&& PublisherError::caused_by(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

std::string system_error_text(std::error_code code) { return code.message(); }

}  // namespace torvane
