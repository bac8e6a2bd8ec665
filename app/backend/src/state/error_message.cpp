#include "torvane/backend/state/error_message.hpp"

#include <fmt/format.h>

namespace torvane::backend {

namespace {

constexpr std::uint64_t BYTES_PER_MEGABYTE = 1'000'000;

bool server_out_of_reach(const http::Error& error) {
  return error.kind() == http::ErrorKind::Connect || error.kind() == http::ErrorKind::Timeout;
}

}  // namespace

std::string error_message(const client::ClientError& error) {
  if (const auto* network = error.as<client::ClientError::Network>(); network && server_out_of_reach(network->error)) {
    return "Can't reach the update server.";
  }
  if (const auto* space = error.as<client::ClientError::DiskSpace>()) {
    return fmt::format("Not enough disk space. This needs {} MB and {} MB is free.", space->need / BYTES_PER_MEGABYTE,
                       space->available / BYTES_PER_MEGABYTE);
  }
  return error.to_string();
}

}  // namespace torvane::backend
