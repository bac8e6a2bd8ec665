#pragma once
// The signed-in user the page shows: the remote client's record as it is.

#include "torvane/client/remote/account.hpp"

namespace torvane::backend {

using Account = client::Account;

}  // namespace torvane::backend
