// bench-workshop-store FOLDER ID ROUNDS
// Loads the workshop ID from FOLDER, changes its title, saves it, ROUNDS times; prints the
// best and median round trip and the peak memory of one save relative to the file's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/workshop_store.hpp"

namespace {

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Resets the peak resident size, so VmHWM afterwards is the peak of what follows.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench-workshop-store FOLDER ID ROUNDS\n");
        return 2;
    }
    zarn::AppState state;
    state.workshops_dir = argv[1];
    std::string id = argv[2];
    int rounds = std::stoi(argv[3]);
    auto file = state.workshops_dir / (id + ".json");
    double size = static_cast<double>(std::filesystem::file_size(file));

    std::vector<double> times;
    double save_peak_ratio = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        auto doc = zarn::load_workshop(state, id);
        if (!doc) {
            std::fprintf(stderr, "cannot load %s\n", file.c_str());
            return 1;
        }
        (*doc)["title"] = "round " + std::to_string(r);
        reset_peak();
        auto saved = zarn::save_workshop(state, *doc);
        long peak_kb = status_kb("VmHWM:");
        auto t1 = std::chrono::steady_clock::now();
        if (!saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        save_peak_ratio = std::max(save_peak_ratio, peak_kb * 1024.0 / size);
    }
    std::sort(times.begin(), times.end());
    std::printf("ours: best %.3f s, median %.3f s, peak memory of a save %.2f x the document\n",
                times.front(), times[times.size() / 2], save_peak_ratio);
    return 0;
}
