#pragma once
// Work split over a few threads where it pays, with results that never depend on the split:
// each part writes only its own outputs, and whatever is order-dependent is done afterwards,
// in order, by the caller.
#include <algorithm>
#include <cstddef>
#include <functional>

namespace plexa {

// How many parts `items` pieces of work are cut into: one per `items_per_part` at the least,
// at most one per hardware thread and 8.
std::size_t parallel_parts(std::size_t items, std::size_t items_per_part);

// Runs task(i) for every i below `count`, on threads of their own when that pays (more than
// one task, and threads can be started), else one after the other; the results must not
// depend on which. An exception of a task is rethrown here.
void run_parts(std::size_t count, const std::function<void(std::size_t)>& task);

// Runs task(i) for every i below `count` as run_parts does, and meanwhile, on this thread,
// then(i) for i = 0, 1, ... in order, each as soon as task(i) has finished (so work on the
// first results overlaps the later tasks). then(i) returning false stops the calls of then;
// every task still finishes before this returns. An exception of task(i) is rethrown where
// then(i) would have run.
void run_parts_in_order(std::size_t count, const std::function<void(std::size_t)>& task,
                        const std::function<bool(std::size_t)>& then);

// The half-open range [first, last) of part `k` of `count` equal parts of `n` items.
inline std::size_t part_begin(std::size_t n, std::size_t count, std::size_t k) { return n / count * k + std::min(k, n % count); }

} // namespace plexa
