#include "http_bridge.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "event_streams.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/value.hpp"
#include "torvane/shell/app_context.hpp"
#include "torvane/shell/asset_scheme.hpp"
#include "torvane/shell/navigation.hpp"

namespace torvane::shell::test {

namespace {

// The page's window and web view, as the desktop shell labels them.
constexpr std::string_view PAGE_LABEL = "main";

// One call's envelope, given once from any thread; a handle dropped
// unanswered refuses the call, as the shell does.
class Envelope {
 public:
  void give(std::string envelope) {
    {
      std::lock_guard lock(mutex_);
      if (envelope_) return;
      envelope_ = std::move(envelope);
    }
    given_.notify_all();
  }
  std::string wait() {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [&] { return envelope_.has_value(); });
    return *envelope_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<std::string> envelope_;
};

std::string value_envelope(std::string_view json) { return fmt::format("{{\"value\":{}}}", json); }
std::string error_envelope(std::string_view text) {
  return fmt::format("{{\"error\":{}}}", json::to_json(std::string(text)));
}

class HttpAnswer final : public backend::PageAnswer {
 public:
  HttpAnswer(std::shared_ptr<Envelope> envelope, std::string name)
      : envelope_(std::move(envelope)), name_(std::move(name)) {}
  ~HttpAnswer() override { envelope_->give(error_envelope(fmt::format("Command {} ended without an answer", name_))); }
  void resolve(std::string json) override { envelope_->give(value_envelope(json)); }
  void reject(std::string text) override { envelope_->give(error_envelope(text)); }

 private:
  std::shared_ptr<Envelope> envelope_;
  std::string name_;
};

}  // namespace

bool is_own_request(std::string_view host, std::string_view origin, int port) {
  const std::string own_host = fmt::format("127.0.0.1:{}", port);
  return host == own_host && (origin.empty() || origin == "http://" + own_host);
}

std::string invoke(const PermissionTable& permissions, const PageDispatcher& dispatch, std::string_view body) {
  auto parsed = json::parse<json::Value>(body);
  const json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  if (!cmd || !cmd->as_string() || cmd->as_string()->empty()) return error_envelope("A page call needs a command name.");
  const std::string name = *cmd->as_string();
  const json::Value* args = parsed->find("args");

  const Caller caller{PAGE_LABEL, PAGE_LABEL, PageOrigin::Local};
  if (auto allowed = check_permission(permissions, name, caller); !allowed) return error_envelope(allowed.error());
  // Over HTTP the page keeps its subscriptions itself: the shell's own
  // operations have nothing to do here.
  if (is_shell_operation(name)) return error_envelope(not_found_text(name));

  auto envelope = std::make_shared<Envelope>();
  const bool handled =
      dispatch(backend::PageCall{name, args ? *args : json::Value(), std::make_unique<HttpAnswer>(envelope, name)});
  if (!handled) return error_envelope(not_found_text(name));
  return envelope->wait();
}

struct HttpBridgeServer::Impl {
  const PageAssets& assets;
  PermissionTable permissions;
  PageDispatcher dispatch;
  std::shared_ptr<EventStreams> events;
  httplib::Server http;
  int port = 0;

  void route() {
    // Every call and stream holds a worker while it waits.
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http.set_keep_alive_max_count(100000);
    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (is_own_request(request.get_header_value("Host"), request.get_header_value("Origin"), port)) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      response.status = 403;
      response.set_content("Not our page\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    http.Post(std::string(HTTP_INVOKE_PATH), [this](const httplib::Request& request, httplib::Response& response) {
      response.set_content(invoke(permissions, dispatch, request.body), "application/json");
    });
    http.Get(std::string(HTTP_EVENTS_PATH), [this](const httplib::Request&, httplib::Response& response) {
      auto stream = events->open();
      response.set_header("Cache-Control", "no-store");
      response.set_chunked_content_provider(
          "text/event-stream",
          [this, stream](std::size_t, httplib::DataSink& sink) {
            // A comment when nothing came, so that a closed stream is noticed.
            std::string messages = events->take(stream, std::chrono::seconds(1));
            if (messages.empty()) messages = ":\n\n";
            return sink.write(messages.data(), messages.size());
          },
          [this, stream](bool) { events->close(stream); });
    });
    http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string path = request.path == "/" ? std::string("/index.html") : request.path;
      AssetResponse file = serve_page_file(assets, PAGE_HOST, path);
      response.status = file.status;
      response.set_header("Content-Security-Policy", file.content_security_policy);
      response.set_header("Cache-Control", "no-store");
      response.set_content(std::string(file.body.begin(), file.body.end()), std::string(file.content_type));
    });
  }
};

HttpBridgeServer::HttpBridgeServer(const PageAssets& assets, PermissionTable permissions, PageDispatcher dispatch,
                                   std::shared_ptr<EventStreams> events)
    : impl_(new Impl{assets, std::move(permissions), std::move(dispatch), std::move(events), {}, 0}) {
  impl_->route();
}

HttpBridgeServer::~HttpBridgeServer() { impl_->http.stop(); }

Result<int, std::string> HttpBridgeServer::bind() {
  const int port = impl_->http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail(std::string("couldn't bind 127.0.0.1"));
  impl_->port = port;
  return port;
}

void HttpBridgeServer::serve() { impl_->http.listen_after_bind(); }

}  // namespace torvane::shell::test
