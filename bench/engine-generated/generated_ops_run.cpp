// Runs seeds first..last of the generated operation cases on a few threads and prints, per
// operation, how many were refused, passed and wrote a wrong part, then each wrong part's seed,
// family and fault (the script is make_generated_case(seed).script).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "generated_ops.hpp"
#include "plexa-lang/builtins.hpp"
#include "plexa-lang/pipe_ops.hpp"

int main(int argc, char** argv) {
    const std::uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    const std::uint64_t last = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5000;
    const unsigned threads = argc > 3 ? unsigned(std::atoi(argv[3])) : 4;
    plexa::ensure_builtins_installed();  // once, before the threads share the tables
    plexa::ensure_pipe_ops_installed();
    std::atomic<std::uint64_t> next{first};
    std::mutex lock;
    std::map<std::string, std::array<int, 3>> tally;  // op: refused, passed, wrong
    std::map<std::uint64_t, std::string> wrong;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(threads, 1u); ++t)
        pool.emplace_back([&] {
            for (std::uint64_t seed; (seed = next++) <= last;) {
                const plexa::test::GeneratedCase c = plexa::test::make_generated_case(seed);
                const plexa::test::GeneratedOutcome r = plexa::test::run_generated_case(c);
                const std::lock_guard<std::mutex> g(lock);
                auto& n = tally[c.op];
                if (r.kind == plexa::test::GeneratedOutcome::Refused) ++n[0];
                else if (r.kind == plexa::test::GeneratedOutcome::Passed) ++n[1];
                else {
                    ++n[2];
                    wrong[seed] = c.family + ": " + r.detail;
                }
            }
        });
    for (std::thread& t : pool) t.join();
    int total[3] = {0, 0, 0};
    for (const auto& [op, n] : tally) {
        std::printf("%-16s refused %5d  passed %5d  wrong %5d\n", op.c_str(), n[0], n[1], n[2]);
        for (int k = 0; k < 3; ++k) total[k] += n[k];
    }
    std::printf("%-16s refused %5d  passed %5d  wrong %5d\n", "all", total[0], total[1], total[2]);
    for (const auto& [seed, text] : wrong) std::printf("seed %llu %s\n", (unsigned long long)seed, text.c_str());
    return wrong.empty() ? 0 : 1;
}
