// A process killed at any moment of a save leaves a whole document on disk: a child process
// saves one workshop from several threads in a loop and is killed with SIGKILL again and again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "run_program.hpp"
#include "store/doc_json.hpp"
#include "store/workshop_store.hpp"
#include "temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoopVariable = "ZARN_STORE_SAVE_LOOP";

// The payload tells which save wrote it, so a mixed file shows.
std::string payload(int writer, int round) {
    return std::string(static_cast<std::size_t>(150'000 + (round % 7) * 40'000),
                       static_cast<char>('a' + writer)) +
           std::to_string(round);
}

// Started with ZARN_STORE_SAVE_LOOP=<folder>, this test program is the child: before any test
// runs it saves one workshop from four threads until it is killed.
[[maybe_unused]] const bool kSaveLoopChild = [] {
    const char* folder = std::getenv(kLoopVariable);
    if (!folder) return false;
    AppState state;
    state.workshops_dir = folder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&state, t] {
            for (int round = 0;; ++round) {
                Json doc = {
                    {"id", "ws-fault"}, {"writer", t}, {"round", round}, {"payload", payload(t, round)}};
                (void)save_workshop(state, doc);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::_Exit(0);
}();

TEST(StoreFault, KilledSavesLeaveOnlyWholeDocuments) {
    testkit::TempDir dir;
    auto env = testkit::current_environment();
    env[kLoopVariable] = dir.path().string();
    std::mt19937 rng(12345);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

    fs::path file = dir.path() / "ws-fault.json";
    int checked = 0;
    for (int kill = 0; kill < 25; ++kill) {
        testkit::BackgroundProgram child({.argv = {self}, .env = env, .timeout = std::chrono::seconds(20)});
        ASSERT_TRUE(child.started());
        if (kill == 0) {
            for (int i = 0; i < 2000 && !fs::exists(file); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2'000 + rng() % 30'000));
        auto result = child.stop(SIGKILL, std::chrono::milliseconds(0));
        EXPECT_EQ(result.signal, SIGKILL) << result.err;

        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() != ".json") continue;
            auto text = testkit::read_file(entry.path());
            auto doc = read_document(text);
            ASSERT_TRUE(doc) << "after kill " << kill << ": " << entry.path() << " holds " << text.size()
                             << " bytes";
            EXPECT_EQ((*doc)["payload"], payload((*doc)["writer"], (*doc)["round"]));
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

} // namespace
} // namespace zarn
