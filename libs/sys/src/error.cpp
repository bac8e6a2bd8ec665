#include "torvane/sys/error.hpp"

#include <cerrno>

#include "torvane/base/error_chain.hpp"

namespace torvane::sys {

SysError SysError::from_errno(std::string operation, std::filesystem::path path) {
  return SysError(std::error_code(errno, std::system_category()), std::move(operation), std::move(path));
}

SysError SysError::from_errc(std::errc code, std::string operation, std::filesystem::path path) {
  return SysError(std::make_error_code(code), std::move(operation), std::move(path));
}

bool SysError::not_found() const { return is_not_found(code_); }

bool SysError::busy() const { return code_ == std::errc::operation_would_block; }

std::string SysError::to_string() const { return system_error_text(code_); }

std::string SysError::describe() const {
  std::string text = operation_;
  if (!path_.empty()) {
    text += ' ';
    text += path_.string();
  }
  text += ": ";
  text += to_string();
  return text;
}

bool is_not_found(std::error_code code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

}  // namespace torvane::sys
