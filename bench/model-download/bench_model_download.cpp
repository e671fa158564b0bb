// bench-model-download URL DEST [poll]
// Downloads URL into DEST with download_file_resumable (as an install does, with its progress
// record in the server's shared map); with "poll", the catalog route runs in a loop on the same
// state meanwhile, and before that with nothing running. Prints one line:
//   seconds S catalog_idle_ms A catalog_busy_ms B catalog_calls N
// (median catalog latencies). The peak memory is measured from outside (/usr/bin/time).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/app_state.hpp"
#include "models/catalog.hpp"
#include "models/file_download.hpp"
#include "models/model_routes.hpp"
#include "round_timing.hpp"

namespace fs = std::filesystem;
using namespace zarn;

namespace {

using zarn::bench::median;

double catalog_call(const StatePtr& state) {
    boost::asio::io_context ioc;
    QueryMap query;
    query.values["port"] = "1"; // nothing listens there: the engine query fails at once
    const auto start = std::chrono::steady_clock::now();
    auto reply = boost::asio::co_spawn(ioc, handle_models_catalog(state, query), boost::asio::use_future);
    ioc.run();
    if (reply.get().status != 200) std::fprintf(stderr, "catalog failed\n");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench-model-download URL DEST [poll]\n");
        return 2;
    }
    const std::string url = argv[1];
    const fs::path dest = argv[2];
    const bool poll = argc == 4 && std::string(argv[3]) == "poll";
    const fs::path root = dest.parent_path() / "state";
    auto state = std::make_shared<AppState>();
    state->base_dir = root;
    state->models_dir = root / "models";
    fs::create_directories(state->models_dir / std::string(kImageModelId));
    const std::string id(kImageModelId);
    {
        auto g = state->downloads->lock_blocking();
        (*g)[id].status = "downloading";
    }

    catalog_call(state); // the hardware profile is queried once, on the first call
    std::vector<double> idle;
    for (int i = 0; poll && i < 500; ++i) {
        idle.push_back(catalog_call(state));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::atomic<bool> done{false};
    std::vector<double> busy;
    std::thread poller([&] {
        while (poll && !done) {
            busy.push_back(catalog_call(state));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    HttpClientOptions options;
    options.receive_buffer = kDownloadReceiveBuffer;
    HttpClient client = default_http_client(build_client(options));
    InstallProgress progress{state->downloads, id, {}};
    const auto start = std::chrono::steady_clock::now();
    auto got = download_file_resumable_blocking(client, url, dest, "bench.bin", 0, progress);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    poller.join();
    if (!got) {
        std::fprintf(stderr, "download failed: %s\n", got.error().c_str());
        return 1;
    }
    std::printf("seconds %.3f catalog_idle_ms %.3f catalog_busy_ms %.3f catalog_calls %zu\n", secs,
                median(idle), median(busy), busy.size());
    return 0;
}
