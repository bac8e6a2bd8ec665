#include "engine.hpp"

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace torvane::http::detail {

// One descriptor that libcurl asked us to watch. We watch a duplicate, so the
// reactor's registration belongs to us and dies with it, whatever libcurl does
// with its own number.
struct WatchedSocket {
  WatchedSocket(const asio::any_io_executor& executor, curl_socket_t curl_fd) : descriptor(executor), fd(curl_fd) {}

  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;  // libcurl's number, which is what it wants back
  dev_t device = 0;
  ino_t inode = 0;
  int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both; none while parked
  bool connection = false;  // a TCP connection, which libcurl closes only through close_socket
  bool reading = false;
  bool writing = false;
  bool nudged = false;  // an action is already posted for readiness found by poll
  bool closed = false;
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool same_file(const WatchedSocket& socket, const struct stat& info) {
  return socket.device == info.st_dev && socket.inode == info.st_ino;
}

bool is_connection(curl_socket_t fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

}  // namespace

Result<std::shared_ptr<Engine>, Error> Engine::create(asio::any_io_executor executor, ClientOptions options) {
  if (!valid_header_value(options.user_agent)) {
    return fail(Error(ErrorKind::Build, "could not build the client", {}, {"invalid user agent"}));
  }
  global_init();
  auto engine = std::make_shared<Engine>(std::move(executor), std::move(options));
  if (!engine->multi_) return fail(Error(ErrorKind::Build, "could not build the client", {}, {"libcurl failed"}));
  return engine;
}

Engine::Engine(asio::any_io_executor executor, ClientOptions options)
    : executor_(executor), strand_(asio::make_strand(executor)), timer_(strand_) {
  settings_.options = std::move(options);
  settings_.close_socket = &Engine::close_socket_callback;
  settings_.close_socket_data = this;
  multi_ = curl_multi_init();
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::socket_callback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::timer_callback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Room for the install job's 16 downloads and whatever shares the client with it.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
}

Engine::~Engine() {
  // Only reached when no send is waiting (each holds the engine), or when the
  // io_context is torn down with sends still suspended: drop those silently.
  for (auto& [easy, transfer] : running_) {
    curl_multi_remove_handle(multi_, easy);
    transfer->completion.reset();
  }
  running_.clear();
  if (multi_) curl_multi_cleanup(multi_);  // closes pooled connections through close_socket
  for (auto& [fd, socket] : sockets_) {
    socket->closed = true;
    asio::error_code ignored;
    socket->descriptor.close(ignored);
  }
}

void Engine::start(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->done) return;  // cancelled before it started
  adding_ = true;
  const CURLMcode code = curl_multi_add_handle(multi_, transfer->easy);
  adding_ = false;
  if (code != CURLM_OK) {
    due_now_ = false;
    complete(*transfer, fail(Error(ErrorKind::Send, "error sending request to " + transfer->url.text(),
                                   transfer->url.text(), {curl_multi_strerror(code)})));
    return;
  }
  transfer->started = true;
  running_.emplace(transfer->easy, transfer);
  // libcurl asked to be called at once: it sends the request now.
  if (due_now_) {
    due_now_ = false;
    act(CURL_SOCKET_TIMEOUT, 0);
  }
}

void Engine::cancel(const std::shared_ptr<Transfer>& transfer) {
  if (transfer->done) return;
  if (transfer->started) {
    curl_multi_remove_handle(multi_, transfer->easy);
    running_.erase(transfer->easy);
  }
  complete(*transfer, fail(Error(ErrorKind::Aborted, "request aborted", transfer->url.text())));
}

void Engine::complete(Transfer& transfer, Result<Response, Error> outcome) {
  transfer.done = true;
  if (transfer.completion) transfer.completion->finish(std::move(outcome));
  transfer.completion.reset();
}

void Engine::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  finish_done_transfers();
}

void Engine::finish_done_transfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    auto found = running_.find(easy);
    if (found == running_.end()) continue;
    auto transfer = found->second;
    running_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    complete(*transfer, outcome(*transfer, code));
  }
}

int Engine::socket_callback(CURL*, curl_socket_t fd, int what, void* engine, void*) {
  return static_cast<Engine*>(engine)->on_socket(fd, what);
}

int Engine::timer_callback(CURLM*, long timeout_ms, void* engine) {
  static_cast<Engine*>(engine)->on_timer(timeout_ms);
  return 0;
}

int Engine::close_socket_callback(void* engine, curl_socket_t fd) {
  static_cast<Engine*>(engine)->close_socket(fd);
  return 0;
}

int Engine::on_socket(curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    park(fd);
    return 0;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) return 0;
  auto& socket = sockets_[fd];
  // A number libcurl closed behind our back (its resolver's pipe) may come back as another file.
  if (socket && !same_file(*socket, info)) {
    socket->closed = true;
    asio::error_code ignored;
    socket->descriptor.close(ignored);
    socket.reset();
  }
  if (!socket) {
    int copy = ::dup(fd);
    if (copy < 0) {
      sockets_.erase(fd);
      return 0;  // nothing to watch with; the transfer's time limit ends it
    }
    auto fresh = std::make_shared<WatchedSocket>(strand_, fd);
    asio::error_code ec;
    fresh->descriptor.assign(copy, ec);
    if (ec) {
      ::close(copy);
      sockets_.erase(fd);
      return 0;
    }
    fresh->device = info.st_dev;
    fresh->inode = info.st_ino;
    fresh->connection = is_connection(fd);
    socket = std::move(fresh);
  }
  socket->wanted = what;
  watch(socket);
  return 0;
}

// A connection that goes back to libcurl's pool between requests keeps its
// duplicate and its place in the reactor, so that the next request on it
// costs no new registration. Its waits are cancelled: a parked connection may
// be one whose connect libcurl gave up on and closes only later, and a wait
// left on it would hold the executor until the kernel gives up too. libcurl
// finds a pooled connection dead when it next takes it, and a new wait is
// queued when it wants the socket again. Anything else (a resolver's pipe,
// which libcurl closes itself) is let go.
void Engine::park(curl_socket_t fd) {
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  if (!found->second->connection) {
    forget(fd);
    return;
  }
  found->second->wanted = 0;
  asio::error_code ignored;
  found->second->descriptor.cancel(ignored);  // completes its waits as aborted
}

void Engine::forget(curl_socket_t fd) {
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  found->second->closed = true;
  asio::error_code ignored;
  found->second->descriptor.close(ignored);  // completes its waits as aborted
  sockets_.erase(found);
}

void Engine::close_socket(curl_socket_t fd) {
  forget(fd);
  ::close(fd);
}

void Engine::watch(const std::shared_ptr<WatchedSocket>& socket) {
  std::weak_ptr<Engine> weak = weak_from_this();
  bool queued = false;
  auto wait = [&](asio::posix::descriptor_base::wait_type type, int event, bool& pending) {
    if (pending) return;
    pending = true;
    queued = true;
    socket->descriptor.async_wait(type, asio::bind_executor(strand_, [weak, socket, event](asio::error_code ec) {
                                    if (auto self = weak.lock()) self->on_ready(socket, event, ec);
                                  }));
  };
  if (socket->wanted & CURL_POLL_IN) wait(asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN, socket->reading);
  if (socket->wanted & CURL_POLL_OUT) wait(asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT, socket->writing);
  if (!queued || socket->nudged) return;
  // The reactor is edge-triggered: readiness that came while no wait was queued
  // raises no new event, so look once now that the waits are in place.
  pollfd p{socket->fd, 0, 0};
  if (socket->wanted & CURL_POLL_IN) p.events |= POLLIN;
  if (socket->wanted & CURL_POLL_OUT) p.events |= POLLOUT;
  if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;
  int events = 0;
  if (p.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
  if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
  if (p.revents & (POLLERR | POLLNVAL)) events |= CURL_CSELECT_ERR;
  socket->nudged = true;
  asio::post(strand_, [weak, socket, events] {
    auto self = weak.lock();
    if (!self) return;
    socket->nudged = false;
    if (socket->closed) return;
    self->act(socket->fd, events);
    if (!socket->closed) self->watch(socket);
  });
}

void Engine::on_ready(const std::shared_ptr<WatchedSocket>& socket, int event, const asio::error_code& ec) {
  (event == CURL_CSELECT_IN ? socket->reading : socket->writing) = false;
  if (socket->closed) return;
  // Cancelled by a park: libcurl may have wanted the socket again since,
  // while this wait still counted as queued.
  if (ec == asio::error::operation_aborted) {
    watch(socket);
    return;
  }
  act(socket->fd, ec ? CURL_CSELECT_ERR : event);
  if (!socket->closed) watch(socket);
}

void Engine::on_timer(long timeout_ms) {
  if (timeout_ms < 0) {
    timer_.cancel();
    return;
  }
  std::weak_ptr<Engine> weak = weak_from_this();
  // Due now: acted on as soon as the transfer being added is in (never from
  // inside libcurl's own call), else posted to the strand, without a round
  // through the timer and the reactor.
  if (timeout_ms == 0) {
    timer_.cancel();
    if (adding_) {
      due_now_ = true;
      return;
    }
    asio::post(strand_, [weak] {
      if (auto self = weak.lock()) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return;
  }
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  timer_.async_wait(asio::bind_executor(strand_, [weak](asio::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->act(CURL_SOCKET_TIMEOUT, 0);
  }));
}

}  // namespace torvane::http::detail
