#pragma once
// The time as the server writes it in its records: "2026-01-31T12:00:00Z".

#include <cstdint>
#include <string>

namespace torvane::catalogue_server {

std::string utc_timestamp();
std::string utc_timestamp(std::int64_t unix_seconds);

}  // namespace torvane::catalogue_server
