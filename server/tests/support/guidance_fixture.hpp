#pragma once
// A server with one stored workshop for the guidance routes: read and change the stored document
// the way step actions would between turns, send step messages, poll jobs.
#include <chrono>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "support/test_server.hpp"
#include "util/json.hpp"

namespace zarn::test {

class GuidanceFixture {
  public:
    GuidanceFixture() { id = add_workshop(); }

    // A new stored workshop with the engine settings given (model "" means none).
    std::string add_workshop(std::string_view model = "", std::uint16_t port = 1) {
        Json doc = new_workshop("t", "", "");
        doc["engine"]["model"] = model;
        doc["engine"]["port"] = port;
        if (!save_workshop(*server.state(), doc)) throw std::runtime_error("save failed");
        return doc["id"].get<std::string>();
    }

    Json stored(const std::string& which) const {
        return load_workshop(*server.state(), which).value_or(Json());
    }
    Json stored() const { return stored(id); }
    void store(Json doc) const {
        if (!save_workshop(*server.state(), doc)) throw std::runtime_error("save failed");
    }
    std::string file_bytes(const std::string& which) const {
        return testkit::read_file(server.state()->workshops_dir / (which + ".json"));
    }

    HttpResult message(const std::string& which, std::uint64_t step, const Json& body) {
        return server.post_json("/api/workshops/" + which + "/steps/" + std::to_string(step) + "/message",
                                dump_json(body));
    }
    HttpResult message(std::uint64_t step, const Json& body) { return message(id, step, body); }

    // Another request's change to a stored workshop: a new title through PATCH.
    HttpResult rename(const std::string& which, std::string_view title) {
        return server.request("PATCH", "/api/workshops/" + which, {{"Content-Type", "application/json"}},
                              dump_json(Json{{"title", title}}));
    }
    HttpResult enter(std::uint64_t step) {
        return server.post_json("/api/workshops/" + id + "/steps/" + std::to_string(step) + "/enter", "");
    }

    // Polls the job until `pred` holds for its record (finished records are taken out by the
    // read that sees them). Nothing after 10 s.
    template <class Pred> std::optional<Json> poll_job(const std::string& job, Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = server.get("/api/jobs/" + job);
            if (r.status == 200) {
                Json record = parse_json(r.body).value_or(Json());
                if (pred(record)) return record;
                if (record.value("status", "") != "running") return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }
    std::optional<Json> job_result(const std::string& job) {
        return poll_job(job, [](const Json& r) { return r.value("status", "") != "running"; });
    }

    TestServer server;
    std::string id;
};

// Lets a stand-in handler go on only when the test allows it (bounded, so that a broken test
// fails instead of hanging).
class Turnstile {
  public:
    void allow(std::ptrdiff_t n = 1) { permits_.release(n); }
    bool pass() { return permits_.try_acquire_for(std::chrono::seconds(10)); }

  private:
    std::counting_semaphore<1024> permits_{0};
};

// The body of an error reply: {"error": text}.
inline Json error_json(std::string_view text) {
    return Json{{"error", text}};
}

} // namespace zarn::test
