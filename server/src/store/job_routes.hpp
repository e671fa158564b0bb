#pragma once
// GET /api/jobs/:job_id.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> handle_get_job(PathText job_id);

} // namespace zarn
