// bench-archive-extract ARCHIVE FOLDER
// Unpacks ARCHIVE into FOLDER with extract_archive (as the speech-pack install does) and prints
//   seconds S entries N bytes B
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/archive_extract.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-archive-extract ARCHIVE FOLDER\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // No limits: the bench measures the unpacking itself.
    auto got = zarn::extract_archive(argv[1], argv[2], {UINT64_MAX, UINT64_MAX});
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!got) {
        std::fprintf(stderr, "extract failed: %s\n", got.error().c_str());
        return 1;
    }
    std::printf("seconds %.3f entries %llu bytes %llu\n", secs, static_cast<unsigned long long>(got->entries),
                static_cast<unsigned long long>(got->bytes));
    return 0;
}
