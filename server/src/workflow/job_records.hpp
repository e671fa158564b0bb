#pragma once
// The records the guidance jobs store in the job table: one final record per job on every path
// (done with its result, within the table's size limit, or error with a text), and progress
// records that only move forward, so a job whose change runs again on a fresh load (see
// `commit_turn`) does not report a step a second time.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// The prefix of the error record of a job that met an unexpected exception (the router's words
// for the same case).
inline constexpr std::string_view kInternalError = "内部错误：";

// {"status":"error","error":text}.
Json job_error_record(std::string_view text);

// {"status":"done","result":result} (with `progress` when given), or the too-large error. Counting
// the size of a large result takes a while: call it on the blocking pool.
void put_job_done(std::string_view job_id, Json result, std::optional<int> progress = std::nullopt);
void put_job_error(std::string_view job_id, std::string_view text);

// Stores a job's running records whose `progress` is above the last one it stored.
class JobProgress {
  public:
    explicit JobProgress(std::string job_id, int stored = 0) : job_id_(std::move(job_id)), last_(stored) {}
    void put(int progress, std::string_view message);

  private:
    std::string job_id_;
    int last_;
};

} // namespace zarn
