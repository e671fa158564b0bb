#include "plexa-core/parallel.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace plexa {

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
    for (const std::exception_ptr& f : faults)
        if (f) std::rethrow_exception(f);
}

} // namespace plexa
