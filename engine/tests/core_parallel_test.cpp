/*
 * Runs a set of numbered tasks, each followed by an in-order step, and checks which steps ran when
 * a step asks to stop or a task throws. Each task marks its own flag; the steps record their
 * numbers and check that the matching flag was already set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "plexa-core/parallel.hpp"

using namespace plexa;

TEST(Parallel, PartsInOrder) {
    // then(i) comes in order, only after task(i), and stops at a false or a failing task; every
    // task has finished when the call returns.
    struct Case {
        const char* name;
        std::size_t count, stop_at, throw_at;  // stop_at/throw_at past count: never
        std::vector<std::size_t> thens;
        bool throws;
    };
    const Case cases[] = {
        {"none", 0, 9, 9, {}, false},
        {"one", 1, 9, 9, {0}, false},
        {"all in order", 6, 9, 9, {0, 1, 2, 3, 4, 5}, false},
        {"then stops", 6, 2, 9, {0, 1, 2}, false},
        {"a task fails", 6, 9, 3, {0, 1, 2}, true},
        {"the first task fails", 6, 9, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tasks may run on several threads, so the flags are atomic. Atomics cannot be moved, so
        // the vector gets its full size here.
        std::vector<std::atomic<bool>> done(c.count);
        std::vector<std::size_t> thens;
        bool in_order_of_tasks = true;
        const auto run = [&] {
            run_parts_in_order(
                c.count,
                [&](std::size_t i) {
                    // Set before the throw, so a failing task also counts as finished.
                    done[i] = true;
                    if (i == c.throw_at) throw std::runtime_error("task " + std::to_string(i));
                },
                [&](std::size_t i) {
                    in_order_of_tasks = in_order_of_tasks && done[i];
                    thens.push_back(i);
                    return i != c.stop_at;
                });
        };
        if (c.throws)
            EXPECT_THROW(run(), std::runtime_error);
        else
            EXPECT_NO_THROW(run());
        EXPECT_EQ(thens, c.thens);
        EXPECT_TRUE(in_order_of_tasks);
        // Stopping holds back later steps, not tasks: all flags must be set.
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_TRUE(done[i]) << i;
    }
}
