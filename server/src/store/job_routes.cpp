#include "store/job_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_get_job(PathText) {
    co_return not_implemented_reply("handle_get_job");
}

} // namespace zarn
