/*
 * Answers a poll with the job's record; reading removes a finished one, so asking again gives 404.
 */
#include "store/job_routes.hpp"

#include "store/job_table.hpp"
#include "store/store_texts.hpp"

namespace zarn {

Awaitable<Reply> handle_get_job(PathText job_id) {
    auto record = job_table().read(job_id.value);
    if (!record) co_return error_reply_str(404, store_text::kJobNotFound);
    co_return json_reply(*record);
}

} // namespace zarn
