#pragma once
// How the install engine turns a failure of the Linux layer into its error:
// the system's error code, whose text is the system's own.

#include "torvane/client/error.hpp"
#include "torvane/sys/error.hpp"

namespace torvane::client::detail {

inline ClientError io_error(const sys::SysError& error) { return ClientError(error.code()); }

}  // namespace torvane::client::detail
