#include "torvane/backend/studio/studio_seams.hpp"

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/catalogue/refresh.hpp"

namespace torvane::backend {

StudioSeams studio_seams() { return StudioSeams{&session_token, &run_refresh}; }

}  // namespace torvane::backend
