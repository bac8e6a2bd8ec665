#include "torvane/client/error.hpp"

#include <fmt/format.h>

#include "torvane/base/error_chain.hpp"
#include "torvane/core/platform.hpp"

namespace torvane::client {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string io_text(const ClientError::Io& io) {
  if (const auto* code = std::get_if<std::error_code>(&io.error)) return system_error_text(*code);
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
          [](const E::Cancelled&) { return std::string("cancelled"); },
      },
      kind_);
}

std::vector<std::string> ClientError::causes() const {
  if (const auto* e = as<Network>()) {
    std::vector<std::string> chain{e->error.to_string()};
    chain.insert(chain.end(), e->error.causes().begin(), e->error.causes().end());
    return chain;
  }
  if (const auto* e = as<Io>()) return {io_text(*e)};
  // A CoreError shows through unchanged, so its causes are its own.
  if (const auto* e = as<Core>()) return e->error.causes();
  if (const auto* e = as<Json>()) return {e->error.to_string()};
  return {};
}

}  // namespace torvane::client
