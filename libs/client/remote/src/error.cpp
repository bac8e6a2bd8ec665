#include "torvane/client/error.hpp"

#include <fmt/format.h>

#include "torvane/base/overloaded.hpp"
#include "torvane/core/platform.hpp"

namespace torvane::client {
namespace {

// "{operation} {path}: {system text}", or the plain text.
std::string io_text(const ClientError::Io& io) {
  if (const auto* failed = std::get_if<sys::SysError>(&io.error)) return failed->describe();
  return std::get<std::string>(io.error);
}

}  // namespace

std::string ClientError::to_string() const {
  using E = ClientError;
  return std::visit(
      Overloaded{
          [](const E::Network& e) { return fmt::format("network: {}", e.error.to_string()); },
          [](const E::Io& e) { return fmt::format("io: {}", io_text(e)); },
          [](const E::Core& e) { return e.error.to_string(); },
          [](const E::Json& e) { return fmt::format("json: {}", e.error.to_string()); },
          [](const E::NotFound& e) { return fmt::format("not found: {}", e.what); },
          [](const E::Unauthorized& e) { return e.reason; },
          [](const E::Server& e) { return fmt::format("server error: {}", e.text); },
          [](const E::Integrity& e) { return fmt::format("integrity check failed: {}", e.text); },
          [](const E::DiskSpace& e) {
            return fmt::format("not enough disk space: need {} bytes, {} available", e.need, e.available);
          },
          [](const E::NotAnInstall& e) { return fmt::format("{} is not a Torvane install", e.folder); },
          [](const E::Busy& e) {
            return fmt::format("{} is being changed by another Torvane on this computer. Try again when it's done.",
                               e.folder);
          },
          [](const E::NoBuild& e) {
            return fmt::format("{} has no build for {}", e.subject, core::platform_label(e.platform));
          },
          [](const E::StagedFileMissing& e) {
            return fmt::format("The staged file {} is missing; install or update again to download it.", e.path);
          },
          [](const E::Cancelled&) { return std::string("cancelled"); },
      },
      kind_);
}

ClientError ClientError::with_context(std::string context) && {
  context_.insert(context_.begin(), std::move(context));
  return std::move(*this);
}

ErrorChain ClientError::chain() const {
  std::vector<std::string> lines(context_.begin(), context_.end());
  lines.push_back(to_string());
  if (const auto* e = as<Network>()) lines.insert(lines.end(), e->error.causes().begin(), e->error.causes().end());
  std::string outermost = std::move(lines.front());
  lines.erase(lines.begin());
  return ErrorChain(std::move(outermost), std::move(lines));
}

}  // namespace torvane::client
