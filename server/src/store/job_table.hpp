#pragma once
// The process-wide table of background jobs. A handler that starts long work puts
// {"status":"running"} under a fresh id (uuid_v4()), answers the id at once, reports progress
// by putting new records, and ends with {"status":"done","result":reply} or
// {"status":"error","error":text}. Clients poll GET /api/jobs/:job_id; the poll that sees a
// finished record takes it out of the table. Nothing is written to disk.
//
//   put_job(id, Json{{"status", "running"}});
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/reply.hpp"
#include "util/json.hpp"

namespace zarn {

class JobTable {
  public:
    // Above this many records a put first drops up to kPruneBatch records that are not running.
    static constexpr std::size_t kPruneAbove = 64;
    static constexpr std::size_t kPruneBatch = 32;

    // Inserts or replaces the record under the id. Never fails.
    void put(std::string_view job_id, Json record);
    // The record under the id: a finished one (an object whose `status` is a text other than
    // "running") is removed by this read, any other is copied and stays.
    std::optional<Json> read(std::string_view job_id);
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Json> records_;
};

// The one table of the process.
JobTable& job_table();

inline void put_job(std::string_view job_id, Json record) {
    job_table().put(job_id, std::move(record));
}

// Most bytes of a reply body a job keeps as its result.
inline constexpr std::size_t kJobReplyLimit = 41'943'040;
// The error of a job whose successful reply is too large to keep.
inline constexpr std::string_view kJobReplyTooLarge =
    "任务结果超过 40 MiB，无法保留；结果如已保存，请重新打开工作坊查看";

// The final record of a job whose work answered `reply`. A status of 200..299 gives
// {"status":"done","result": the body parsed as JSON ({} when it is not JSON)}, or, when the body
// is over kJobReplyLimit, an error record with kJobReplyTooLarge. Any other status gives
// {"status":"error","error": the body's "error" text (even empty)}, or `failure_text` when the
// body has no such text or is over the limit.
Json job_record_from_reply(const Reply& reply, std::string_view failure_text);

// put_job(job_id, job_record_from_reply(reply, failure_text)).
void finish_job(std::string_view job_id, const Reply& reply, std::string_view failure_text);

// A final record whose `result` is a JSON value (a job that builds its reply as JSON rather than
// as a `Reply`), as it may be kept: unchanged, or the error record with kJobReplyTooLarge when
// the result written as compact JSON would be over kJobReplyLimit. The size is counted without
// writing the text.
Json job_record_within_limit(Json record);

} // namespace zarn
