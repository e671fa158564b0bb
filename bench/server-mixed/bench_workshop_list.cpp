// bench-workshop-list FOLDER COUNT...
// The warm workshop list (every summary cached, nothing changed) of COUNT workshops for each
// COUNT (small documents: a warm list opens none of them), as the list route takes it: the
// summaries' texts and the list's JSON text. Prints the median time of one list, per
// workshop, the growth exponent between successive counts (1.0 is linear), and the time of a
// bare readdir and stat of the same folder, the floor of any list.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/workshop_list.hpp"
#include "store/doc_json.hpp"
#include "util/files.hpp"

namespace {

// The floor: one readdir of the folder and a stat of every entry, nothing else.
std::size_t bare_scan(const std::filesystem::path& folder) {
    std::size_t n = 0;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (e->d_name[0] != '.' && ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) ++n;
    }
    ::closedir(dir);
    return n;
}

template <class F> double median_seconds(int rounds, F&& f) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-workshop-list FOLDER COUNT...\n");
        return 2;
    }
    std::filesystem::path root = argv[1];
    double last_n = 0, last_t = 0;
    std::printf("%10s %12s %16s %10s %20s\n", "workshops", "warm list", "per workshop", "exponent",
                "readdir+stat alone");
    for (int a = 2; a < argc; ++a) {
        int n = std::stoi(argv[a]);
        zarn::AppState state;
        state.workshops_dir = root / std::to_string(n);
        std::filesystem::create_directories(state.workshops_dir);
        for (int i = 0; i < n; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "ws-%08x", i);
            zarn::Json doc = {{"id", id},
                              {"title", std::string("Workshop ") + id},
                              {"teamName", "team"},
                              {"members", "a, b, c"},
                              {"tags", {"one", "two"}},
                              {"updatedAt", "2025-01-01T00:00:00." + std::to_string(i) + "+00:00"},
                              {"steps", zarn::Json::array()}};
            (void)zarn::write_file(state.workshops_dir / (std::string(id) + ".json"), zarn::write_document(doc));
        }
        // A fresh cache filled by one cold scan, as after a start.
        zarn::AppState warm;
        warm.workshops_dir = state.workshops_dir;
        (void)zarn::list_workshop_texts(warm);
        int rounds = n >= 5000 ? 15 : 51;
        bool ok = true;
        double t = median_seconds(rounds, [&] {
            auto list = zarn::list_workshop_texts(warm);
            std::string text = zarn::list_json_text(list);
            ok = ok && static_cast<int>(list.size()) == n;
        });
        if (!ok) return 1;
        double floor = median_seconds(rounds, [&] { (void)bare_scan(warm.workshops_dir); });
        std::string exponent = "";
        if (last_n > 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", std::log(t / last_t) / std::log(n / last_n));
            exponent = buf;
        }
        std::printf("%10d %9.2f ms %13.2f us %10s %17.2f ms\n", n, t * 1000, t * 1e6 / n, exponent.c_str(),
                    floor * 1000);
        last_n = n;
        last_t = t;
    }
    return 0;
}
