// bench-installer-download URL DEST [poll]
// Downloads URL into DEST with the installer download job (its ".part" file, progress records and
// stall watch as the route starts it); with "poll", the status record is read in a loop meanwhile,
// and before that with nothing running. Prints one line:
//   seconds S status_idle_us A status_busy_us B status_reads N
// (median read times). The peak memory is measured from outside (/usr/bin/time).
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

#include "update/installer_download.hpp"
#include "update/update_status.hpp"
#include "round_timing.hpp"

namespace fs = std::filesystem;
using namespace zarn;

namespace {

using zarn::bench::median;

double status_read() {
    const auto start = std::chrono::steady_clock::now();
    Json record = get_update_status().to_json();
    if (!record.is_object()) std::fprintf(stderr, "no record\n");
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench-installer-download URL DEST [poll]\n");
        return 2;
    }
    const std::string url = argv[1];
    const fs::path dest = argv[2];
    const bool poll = argc == 4 && std::string(argv[3]) == "poll";

    std::vector<double> idle;
    for (int i = 0; poll && i < 2000; ++i) {
        idle.push_back(status_read());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::atomic<bool> done{false};
    std::vector<double> busy;
    std::thread poller([&] {
        while (poll && !done) {
            busy.push_back(status_read());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    boost::asio::io_context ioc;
    auto job = boost::asio::co_spawn(
        ioc,
        run_installer_download_job(url, dest.filename().string(), fs::path(dest.native() + ".part"), dest),
        boost::asio::use_future);
    ioc.run();
    job.get();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    poller.join();
    const UpdateStatus end = get_update_status();
    if (end.status != "ready") {
        std::fprintf(stderr, "download failed: %s\n", end.error.c_str());
        return 1;
    }
    std::printf("seconds %.3f status_idle_us %.3f status_busy_us %.3f status_reads %zu\n", secs, median(idle),
                median(busy), busy.size());
    return 0;
}
