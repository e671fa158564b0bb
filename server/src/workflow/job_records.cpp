/*
 * Builds the running, done and error records of a job and puts them in the job table under the
 * job's id.
 */
#include "workflow/job_records.hpp"

#include "store/job_table.hpp"

namespace zarn {

Json job_error_record(std::string_view text) {
    return Json{{"status", "error"}, {"error", text}};
}

void put_job_done(std::string_view job_id, Json result, std::optional<int> progress) {
    Json record = Json::object();
    record["status"] = "done";
    if (progress) record["progress"] = *progress;
    record["result"] = std::move(result);
    // The limit is applied to the whole record, with status and progress already in it.
    put_job(job_id, job_record_within_limit(std::move(record)));
}

void put_job_error(std::string_view job_id, std::string_view text) {
    put_job(job_id, job_error_record(text));
}

void JobProgress::put(int progress, std::string_view message) {
    // Equal values are dropped too: after 30, a rerun reporting 10 and 30 stores nothing, and 31
    // is stored.
    if (progress <= last_) return;
    last_ = progress;
    Json record = Json::object();
    record["status"] = "running";
    record["progress"] = progress;
    record["message"] = message;
    put_job(job_id_, std::move(record));
}

} // namespace zarn
