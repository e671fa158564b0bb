// The job table: what a read hands out and removes, what pruning drops, and the route.
#include <gtest/gtest.h>

#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

// Record shapes against the two rules: finished for reading, finished for pruning.
struct Shape {
    const char* json;
    // True when the status is a string other than exactly "running", so "Running", "running " and
    // "" all count as finished. A status that is missing or not a string leaves the record in the
    // table.
    bool taken_by_read;
    // Wider than the read rule: false only for an object whose status is exactly "running", so
    // records without a status text, or that are no objects at all, can still be dropped.
    bool prunable;
};
const Shape kShapes[] = {
    {R"({"status":"running","stage":"x"})", false, false},
    {R"({"status":"done","result":{}})", true, true},
    {R"({"status":"error","error":"x"})", true, true},
    {R"({"status":"Running"})", true, true},
    {R"({"status":"running "})", true, true},
    {R"({"status":""})", true, true},
    {R"({"status":3})", false, true},
    {R"({"status":null})", false, true},
    {R"({"status":["running"]})", false, true},
    {R"({"result":1})", false, true},
    {R"("running")", false, true},
    {R"(7)", false, true},
};

TEST(JobTable, ReadTakesOutOnlyRecordsWithAFinishedStatusText) {
    for (const auto& shape : kShapes) {
        JobTable table;
        Json record = Json::parse(shape.json);
        table.put("job", record);
        EXPECT_EQ(table.read("job"), record) << shape.json;
        // The second read shows what the first one did: it comes back empty only if the first took
        // the record out.
        EXPECT_EQ(table.read("job").has_value(), !shape.taken_by_read) << shape.json;
    }
    JobTable table;
    EXPECT_FALSE(table.read("absent"));
}

TEST(JobTable, PruningDropsUpToThirtyTwoRecordsThatAreNotRunningAboveSixtyFour) {
    for (const auto& shape : kShapes) {
        JobTable table;
        for (int i = 0; i < 65; ++i) table.put("old-" + std::to_string(i), Json::parse(shape.json));
        ASSERT_EQ(table.size(), 65u); // 64 before that put: no pruning yet
        table.put("new", Json{{"status", "running"}});
        // The put meets 65 records, above the limit of 64: prunable ones shrink to 65 - 32 = 33
        // and the new one makes 34. With nothing to drop the table grows past the limit to 66.
        EXPECT_EQ(table.size(), shape.prunable ? 34u : 66u) << shape.json;
    }

    // 64 records, 40 finished: the 65th comes without pruning, the 66th first drops 32.
    JobTable table;
    for (int i = 0; i < 40; ++i) table.put("done-" + std::to_string(i), Json{{"status", "done"}});
    for (int i = 0; i < 24; ++i) table.put("run-" + std::to_string(i), Json{{"status", "running"}});
    table.put("a", Json{{"status", "running"}});
    EXPECT_EQ(table.size(), 65u);
    table.put("b", Json{{"status", "running"}});
    // What stays is 8 of the 40 done records, the 24 running ones, "a" and "b".
    EXPECT_EQ(table.size(), 34u);
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(table.read("run-" + std::to_string(i)));
}

TEST(JobTable, APutReplacesTheRecordOfItsId) {
    JobTable table;
    table.put("j", Json{{"status", "running"}, {"progress", 10}});
    table.put("j", Json{{"status", "running"}, {"progress", 60}});
    EXPECT_EQ((*table.read("j"))["progress"], 60);
    EXPECT_EQ(table.size(), 1u);
}

TEST(JobRoute, PollsAnswerTheRecordAndAFinishedOneOnlyOnce) {
    test::TestServer server;
    put_job("job-route-1", Json{{"status", "running"}, {"stage", "绘制"}});
    for (int i = 0; i < 2; ++i) {
        auto r = server.get("/api/jobs/job-route-1");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        // Compared byte for byte: the keys come out in alphabetical order, not in the order they
        // were put, and the Chinese text stays unescaped.
        EXPECT_EQ(r.body, R"({"stage":"绘制","status":"running"})");
    }
    put_job("job-route-1", Json{{"status", "done"}, {"result", {{"ok", true}}}});
    // This request uses up the finished record, so it must be the only one before the 404 check.
    EXPECT_EQ(server.get("/api/jobs/job-route-1").body, R"({"result":{"ok":true},"status":"done"})");
    auto gone = server.get("/api/jobs/job-route-1");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, dump_json(Json{{"error", store_text::kJobNotFound}}));
    EXPECT_EQ(server.get("/api/jobs/never-made").status, 404);
}

} // namespace
} // namespace zarn
