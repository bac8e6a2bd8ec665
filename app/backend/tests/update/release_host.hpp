#pragma once
// An update host on loopback for the self-update's tests: HTTPS with a
// certificate authority made here, serving one manifest and release files
// that each test sets, and counting what it is asked for.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "torvane/testkit/test_certificates.hpp"

namespace torvane::backend::test {

// What the host answers for one path.
struct Served {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // no Content-Length
  bool stall = false;    // sends the first byte, then nothing until the gate opens

  static Served bytes(std::string body, int status = 200) {
    Served served;
    served.status = status;
    served.body = std::move(body);
    return served;
  }
  static Served json(std::string body) {
    Served served = bytes(std::move(body));
    served.content_type = "application/json";
    return served;
  }
  static Served empty(int status) { return bytes("", status); }
  Served with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  Served without_length() && {
    chunked = true;
    return std::move(*this);
  }
  Served stalling() && {
    stall = true;
    return std::move(*this);
  }
};

class ReleaseHost {
 public:
  // Writes ca.pem, server.pem and server.key into `folder`.
  explicit ReleaseHost(const std::filesystem::path& folder) : ca_file_((folder / "ca.pem").string()) {
    testkit::write_test_certificates(folder);
    server_ = std::make_unique<httplib::SSLServer>((folder / "server.pem").c_str(), (folder / "server.key").c_str());
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_->set_keep_alive_max_count(1'000'000);
    server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~ReleaseHost() {
    open_gates();
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
  }
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  const std::string& ca_file() const { return ca_file_; }
  std::string url(const std::string& path, const std::string& scheme = "https") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  void serve(const std::string& path, Served served) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(served);
  }
  // Holds requests for `path`, and stalled answers, until release() or the end of the test.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_ = path;
    open_ = false;
  }
  void release() { open_gates(); }

  // Requests so far, by path without the query, and the last one's headers.
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
  }
  int all_requests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : counts_) total += count;
    return total;
  }
  httplib::Headers last_headers() const {
    std::lock_guard lock(mutex_);
    return last_headers_;
  }
  std::string last_target() const {
    std::lock_guard lock(mutex_);
    return last_target_;
  }

 private:
  void open_gates() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait_for_gate() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    Served served;
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      ++counts_[request.path];
      last_headers_ = request.headers;
      last_target_ = request.target;
      auto found = routes_.find(request.path);
      if (found == routes_.end()) {
        response.status = 404;
        return;
      }
      served = found->second;
      hold = held_ == request.path;
    }
    changed_.notify_all();
    if (hold) wait_for_gate();
    response.status = served.status;
    for (const auto& [name, value] : served.headers) response.set_header(name, value);
    if (served.stall) {
      response.set_chunked_content_provider(served.content_type, [this, served](std::size_t, httplib::DataSink& sink) {
        sink.write(served.body.data(), 1);
        wait_for_gate();
        sink.done();
        return true;
      });
    } else if (served.chunked) {
      response.set_chunked_content_provider(served.content_type, [served](std::size_t, httplib::DataSink& sink) {
        // A few pieces, so that progress is counted piece by piece.
        const std::size_t piece = served.body.size() / 3 + 1;
        for (std::size_t at = 0; at < served.body.size(); at += piece) {
          sink.write(served.body.data() + at, std::min(piece, served.body.size() - at));
        }
        sink.done();
        return true;
      });
    } else if (!served.body.empty()) {
      response.set_content(served.body, served.content_type.c_str());
    }
  }

  std::string ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Served> routes_;
  std::map<std::string, int> counts_;
  httplib::Headers last_headers_;
  std::string last_target_;
  std::string held_;
  bool open_ = false;
};

}  // namespace torvane::backend::test
