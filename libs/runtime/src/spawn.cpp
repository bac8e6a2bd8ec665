#include "torvane/runtime/spawn.hpp"

#include "torvane/base/panic.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

namespace torvane::runtime::detail {

void report_detached_breakdown(const std::string& task, std::exception_ptr error) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const Panic& broken) {
    text = broken.text();
  } catch (const std::exception& escaped) {
    text = escaped.what();
  } catch (...) {
  }
  fmt::print(stderr, "task {} broke down: {}\n", task, text);
}

}  // namespace torvane::runtime::detail
