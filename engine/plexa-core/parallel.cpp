/*
 * Spreads indexed tasks over threads and falls back to the calling thread for tasks that get none.
 * Exceptions are caught where they occur and kept in one slot per task, because one leaving a
 * thread's function would end the program. A slot's exception is rethrown only after the inner
 * scope has joined the workers.
 */
#include "plexa-core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace plexa {

// The division rounds down, so a remainder makes the parts larger instead of adding one: 1000
// items at 300 per part give 3 parts on a machine with 4 hardware threads. hardware_concurrency
// may return 0, hence the floor of 1.
std::size_t parallel_parts(std::size_t items, std::size_t items_per_part) {
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({hw, std::size_t(8), items / std::max<std::size_t>(1, items_per_part)}));
}

void run_parts(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count <= 1) {
        if (count == 1) task(0);
        return;
    }
    std::vector<std::exception_ptr> faults(count);
    std::vector<char> started(count, 0);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < count; ++i) {
            try {
                workers.emplace_back([&, i] {
                    try {
                        task(i);
                    } catch (...) {
                        faults[i] = std::current_exception();
                    }
                });
                started[i] = 1;
            } catch (const std::system_error&) {
                break;  // no more threads: the rest run here
            }
        }
        try {
            task(0);
        } catch (...) {
            faults[0] = std::current_exception();
        }
        for (std::size_t i = 1; i < count; ++i)
            if (!started[i]) {
                try {
                    task(i);
                } catch (...) {
                    faults[i] = std::current_exception();
                }
            }
    }
    // The lowest index wins when several tasks failed; the other exceptions are dropped.
    for (const std::exception_ptr& f : faults)
        if (f) std::rethrow_exception(f);
}

void run_parts_in_order(std::size_t count, const std::function<void(std::size_t)>& task,
                        const std::function<bool(std::size_t)>& then) {
    std::vector<std::exception_ptr> faults(count);
    const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
    for (std::size_t i = 0; i < count; ++i) done[i].store(false);
    const auto run = [&](std::size_t i) {
        try {
            task(i);
        } catch (...) {
            faults[i] = std::current_exception();
        }
        // Set after a failure too, or the wait below would never end. The release store pairs with
        // the acquire wait, so the caller sees the slot and the task's writes.
        done[i].store(true, std::memory_order_release);
        done[i].notify_one();
    };
    std::exception_ptr fault;
    {
        std::vector<std::jthread> workers;
        std::size_t started = 0;  // tasks below this run on threads of their own
        if (count > 1) {
            for (; started < count; ++started) {
                try {
                    // `started` is copied because the loop goes on changing it while the thread
                    // runs.
                    workers.emplace_back([&run, started] { run(started); });
                } catch (const std::system_error&) {
                    break;  // no more threads: the rest run here, in order
                }
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (i >= started) run(i);
            done[i].wait(false, std::memory_order_acquire);
            if (faults[i]) {
                fault = faults[i];
                break;
            }
            if (!then(i)) break;
        }
    }  // the workers are joined here
    if (fault) std::rethrow_exception(fault);
}

} // namespace plexa
