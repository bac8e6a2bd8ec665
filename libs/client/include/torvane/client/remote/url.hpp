#pragma once
// The remote client's requests encode their path segments and query values
// with the HTTP client's percent encoding.

#include "torvane/http/url.hpp"

namespace torvane::client {

using http::percent_encode;
using http::percent_encode_path;

}  // namespace torvane::client
