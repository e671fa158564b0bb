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

} // namespace zarn
