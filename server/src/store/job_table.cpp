#include "store/job_table.hpp"

#include <memory>
#include <vector>

namespace zarn {

namespace {

bool is_running(const Json& record) {
    const std::string* status = as_str(get_member(record, "status"));
    return status && *status == "running";
}

// Reading takes out only records that clearly finished; a record without a text `status`
// (not an object, no status, a number) is handed out again on every poll. Pruning, in
// contrast, treats everything that is not running as finished.
bool finished_for_read(const Json& record) {
    const std::string* status = as_str(get_member(record, "status"));
    return status && *status != "running";
}

// Counts what the serialiser writes instead of keeping it.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    void write_character(char) override { ++count; }
    void write_characters(const char*, std::size_t length) override { count += length; }
    std::size_t count = 0;
};

// The size of dump_json(value): the same serialiser with the same handling of invalid UTF-8.
std::size_t compact_size(const Json& value) {
    auto output = std::make_shared<CountingOutput>();
    nlohmann::detail::serializer<Json> writer(output, ' ', Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return output->count;
}

} // namespace

void JobTable::put(std::string_view job_id, Json record) {
    std::lock_guard lock(mutex_);
    if (records_.size() > kPruneAbove) {
        std::vector<std::string> victims;
        for (const auto& [id, r] : records_) {
            if (victims.size() == kPruneBatch) break;
            if (!is_running(r)) victims.push_back(id);
        }
        for (const auto& id : victims) records_.erase(id);
    }
    records_.insert_or_assign(std::string(job_id), std::move(record));
}

std::optional<Json> JobTable::read(std::string_view job_id) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::string(job_id));
    if (it == records_.end()) return std::nullopt;
    if (finished_for_read(it->second)) {
        Json record = std::move(it->second);
        records_.erase(it);
        return record;
    }
    return it->second;
}

std::size_t JobTable::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

Json job_record_from_reply(const Reply& reply, std::string_view failure_text) {
    const bool success = reply.status >= 200 && reply.status <= 299;
    const bool too_large = reply.body.size() > kJobReplyLimit;
    Json body = Json::object();
    if (!too_large && !reply.body.empty()) {
        if (auto parsed = parse_json(reply.body)) body = std::move(*parsed);
    }
    if (success) {
        if (too_large) return Json{{"status", "error"}, {"error", kJobReplyTooLarge}};
        return Json{{"status", "done"}, {"result", std::move(body)}};
    }
    const std::string* error = as_str(get_member(body, "error"));
    return Json{{"status", "error"}, {"error", error ? *error : std::string(failure_text)}};
}

void finish_job(std::string_view job_id, const Reply& reply, std::string_view failure_text) {
    put_job(job_id, job_record_from_reply(reply, failure_text));
}

Json job_record_within_limit(Json record) {
    const Json* result = get_member(record, "result");
    if (result && compact_size(*result) > kJobReplyLimit)
        return Json{{"status", "error"}, {"error", kJobReplyTooLarge}};
    return record;
}

JobTable& job_table() {
    static JobTable table;
    return table;
}

} // namespace zarn
