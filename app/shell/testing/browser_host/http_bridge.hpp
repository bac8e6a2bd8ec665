#pragma once
// The page's bridge over loopback HTTP, for end-to-end runs in a browser:
// the embedded page at /, each call a POST to /bridge/invoke answered with
// its envelope, the events as server-sent events at /bridge/events. Bound to
// 127.0.0.1 only; a request whose Host or Origin is not this server's own is
// refused, so a page of another site in the same browser cannot drive it.

#include <memory>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/shell/page_assets.hpp"
#include "torvane/shell/page_calls.hpp"
#include "torvane/shell/permissions.hpp"

namespace torvane::shell::test {

class EventStreams;

inline constexpr std::string_view HTTP_INVOKE_PATH = "/bridge/invoke";
inline constexpr std::string_view HTTP_EVENTS_PATH = "/bridge/events";

// Whether a request with these headers ("" when absent) comes from our own
// page at 127.0.0.1:`port`: Host must name it, Origin may be absent (a
// top-level load) but never another's.
bool is_own_request(std::string_view host, std::string_view origin, int port);

// The envelope of one call's body `{"cmd": name, "args": {...}}`, answered
// through `dispatch` after the page's permission checks; blocks until the
// call is answered.
std::string invoke(const PermissionTable& permissions, const PageDispatcher& dispatch, std::string_view body);

class HttpBridgeServer {
 public:
  HttpBridgeServer(const PageAssets& assets, PermissionTable permissions, PageDispatcher dispatch,
                   std::shared_ptr<EventStreams> events);
  ~HttpBridgeServer();

  // Binds 127.0.0.1 on a port the system picks; the port.
  Result<int, std::string> bind();
  // Serves until the process ends.
  void serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvane::shell::test
