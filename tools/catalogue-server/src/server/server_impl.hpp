#pragma once
// The server's parts: what it holds, the concerns' routes over them, and
// how many chunk uploads run at once.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "accounts/account_routes.hpp"
#include "catalogue/catalogue_routes.hpp"
#include "studio/studio_routes.hpp"
#include "torvane/catalogue_server/server.hpp"

namespace torvane::catalogue_server {

// Requests carry small JSON objects or forms; the studio's uploads and
// commits more (body_limit).
inline constexpr std::size_t MAX_REQUEST_BODY = 1 << 20;
inline constexpr std::size_t MAX_ANY_BODY = 64 << 20;

// How many handlers of one kind run at once, and the most there were.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter();
  void leave() { now.fetch_sub(1); }
};

struct Server::Impl {
  std::shared_ptr<Catalogue> catalogue;
  ServerOptions options;
  Accounts accounts;
  GrantSigner grants;
  FaultScript faults;
  RequestLog log;
  std::mutex cdn_mutex;
  std::optional<std::string> cdn;
  std::atomic<std::int64_t> grant_lifetime_secs{0};
  httplib::Server http;
  std::thread listener;
  int port = 0;
  Gauge uploads;
  // Made once the port is known (start()).
  std::optional<CatalogueRoutes> catalogue_routes;
  std::optional<AccountRoutes> account_routes;
  std::optional<StudioRoutes> studio_routes;

  std::string base_url() const;
  std::optional<std::string> current_cdn();
};

// Answers one request (route_table.cpp): its route's handler, or the fault
// scripted for it.
void handle(Server::Impl& server, const httplib::Request& request, std::string_view body,
            httplib::Response& response);

}  // namespace torvane::catalogue_server
