#pragma once
// What the route handlers share: the server's parts and the shape of an answer.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/target.hpp"
#include "torvane/catalogue_server/server.hpp"

namespace torvane::catalogue_server {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

Reply json_reply(std::string body, int status = 200);
Reply error_reply(int status, std::string_view error);

// One request as the handlers see it: `args` are the route's variable segments.
struct Call {
  const httplib::Request& request;
  const Target& target;
  std::vector<std::string> args;
  std::string_view body;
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

  std::string base_url() const;
  std::optional<std::string> current_cdn();
  // The signed-in user of the request's bearer token.
  std::optional<User> bearer_user(const httplib::Request& request);
};

// The route handlers, by concern: catalogue/catalogue_routes.cpp,
// accounts/account_routes.cpp and catalogue/cdn_routes.cpp.
Reply game_list(Server::Impl& server, const Call& call);
Reply access_grant(Server::Impl& server, const Call& call);
Reply public_pointer(Server::Impl& server, const Call& call);
Reply private_pointer(Server::Impl& server, const Call& call);
Reply private_manifest(Server::Impl& server, const Call& call);
Reply private_chunk(Server::Impl& server, const Call& call);
Reply join_channel(Server::Impl& server, const Call& call);

Reply device_code(Server::Impl& server, const Call& call);
Reply device_token(Server::Impl& server, const Call& call);
Reply account(Server::Impl& server, const Call& call);
Reply sign_out(Server::Impl& server, const Call& call);
Reply device_page(Server::Impl& server, const Call& call);
Reply device_decision(Server::Impl& server, const Call& call);

Reply channel_file(Server::Impl& server, const Call& call);
Reply cdn_manifest(Server::Impl& server, const Call& call);
Reply cdn_chunk(Server::Impl& server, const Call& call);

// Serves a file of the data folder whole, or 404 when it is missing.
Reply file_reply(const std::filesystem::path& path, std::string content_type);

// Body faults on a successful answer (cut bodies are applied when writing);
// faults/frame_faults.cpp.
void damage_frame(Fault::Kind kind, std::string& frame);

}  // namespace torvane::catalogue_server
