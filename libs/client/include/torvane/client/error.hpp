#pragma once
// The one error of the remote client and the install engine. Each kind of
// failure carries the facts that describe it and has one display text; the
// launcher engine makes the user's sentence from it. Embedded errors (the
// HTTP client's, a failure of the Linux layer, a CoreError, the JSON
// reader's) convert implicitly, so a layer passes them on in one step.
// Context lines added on the way up never change the display text; they
// lead the full chain that diagnostics show.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/core/error.hpp"
#include "torvane/http/error.hpp"
#include "torvane/json/error.hpp"
#include "torvane/sys/error.hpp"

namespace torvane::client {

class ClientError {
 public:
  struct Network {
    http::Error error;
  };
  // A failed system call with its operation and path, or a plain text
  // when none failed.
  struct Io {
    std::variant<sys::SysError, std::string> error;
  };
  struct Core {
    core::CoreError error;
  };
  struct Json {
    json::Error error;
  };
  struct NotFound {
    std::string what;  // the request's context text
  };
  struct Unauthorized {
    std::string reason;  // the server's text
  };
  struct Server {
    std::string text;
  };
  struct Integrity {
    std::string text;  // what did not match
  };
  struct DiskSpace {
    std::uint64_t need = 0;
    std::uint64_t available = 0;
  };
  struct NotAnInstall {
    std::string folder;  // as displayed
  };
  struct Busy {
    std::string folder;  // the game's state folder name, its slug
  };
  struct NoBuild {
    std::string subject;   // the version asked for
    std::string platform;  // a platform identifier
  };
  // A file that a staged update names is neither staged nor installed.
  struct StagedFileMissing {
    std::string path;  // its manifest path
  };
  struct Cancelled {};

  using Kind = std::variant<Network, Io, Core, Json, NotFound, Unauthorized, Server, Integrity, DiskSpace,
                            NotAnInstall, Busy, NoBuild, StagedFileMissing, Cancelled>;

  explicit ClientError(Kind kind) : kind_(std::move(kind)) {}
  ClientError(http::Error error) : kind_(Network{std::move(error)}) {}
  ClientError(sys::SysError error) : kind_(Io{std::move(error)}) {}
  ClientError(core::CoreError error) : kind_(Core{std::move(error)}) {}
  ClientError(json::Error error) : kind_(Json{std::move(error)}) {}

  static ClientError io(std::string text) { return ClientError(Io{std::move(text)}); }
  static ClientError not_found(std::string what) { return ClientError(NotFound{std::move(what)}); }
  static ClientError unauthorized(std::string reason) { return ClientError(Unauthorized{std::move(reason)}); }
  static ClientError server(std::string text) { return ClientError(Server{std::move(text)}); }
  static ClientError integrity(std::string text) { return ClientError(Integrity{std::move(text)}); }
  static ClientError disk_space(std::uint64_t need, std::uint64_t available) {
    return ClientError(DiskSpace{need, available});
  }
  static ClientError not_an_install(std::string folder) { return ClientError(NotAnInstall{std::move(folder)}); }
  static ClientError busy(std::string folder) { return ClientError(Busy{std::move(folder)}); }
  static ClientError no_build(std::string subject, std::string platform) {
    return ClientError(NoBuild{std::move(subject), std::move(platform)});
  }
  static ClientError staged_file_missing(std::string path) {
    return ClientError(StagedFileMissing{std::move(path)});
  }
  static ClientError cancelled() { return ClientError(Cancelled{}); }

  const Kind& kind() const { return kind_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&kind_);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(kind_);
  }

  // "network: ...", "io: rename /a/b: No such file or directory", "cancelled", ...
  std::string to_string() const;
  // What the context forms of TORVANE_TRY add: a line above every earlier one.
  ClientError with_context(std::string context) &&;
  // The context lines, then the display text, then what it does not say
  // itself: the causes of an embedded HTTP error.
  ErrorChain chain() const;
  std::string full() const { return chain().full(); }

 private:
  Kind kind_;
  std::vector<std::string> context_;  // outermost first
};

}  // namespace torvane::client
