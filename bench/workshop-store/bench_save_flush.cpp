// bench-save-flush FOLDER ROUNDS
// What the durable save costs: documents of 50 KB, 1 MB and 40 MB saved ROUNDS times each way
// into FOLDER: written and renamed without any flush; with fdatasync of the temporary file
// before the rename; and as the store saves (fdatasync, rename, then the folder's entry
// flushed). Prints the median time of each beside the document size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "store/atomic_file.hpp"
#include "store/doc_json.hpp"

namespace {

zarn::Json make_document(std::size_t bytes) {
    zarn::Json doc = {{"id", "ws-flush"}, {"title", "flush"}};
    // Photos inline, as the documents that grow large hold them.
    std::size_t photos = std::max<std::size_t>(1, bytes / 400'000);
    for (std::size_t i = 0; i < photos; ++i)
        doc["photos"].push_back("data:image/png;base64," + std::string(bytes / photos, 'A' + i % 26));
    return doc;
}

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-save-flush FOLDER ROUNDS\n");
        return 2;
    }
    std::filesystem::path target = std::filesystem::path(argv[1]) / "ws-flush.json";
    int rounds = std::stoi(argv[2]);
    std::printf("%-12s %14s %18s %22s\n", "document", "no flush", "fdatasync", "fdatasync + folder");
    for (std::size_t bytes : {50'000ul, 1'000'000ul, 40'000'000ul}) {
        zarn::Json doc = make_document(bytes);
        std::vector<double> plain, data, store;
        auto write = [&](int fd) { return zarn::write_document_to_fd(fd, doc); };
        auto write_and_sync = [&](int fd) -> std::expected<void, std::string> {
            auto w = zarn::write_document_to_fd(fd, doc);
            if (w && ::fdatasync(fd) != 0) return std::unexpected(std::string("fdatasync failed"));
            return w;
        };
        int n = bytes > 10'000'000 ? std::max(3, rounds / 10) : rounds;
        for (int r = 0; r < n; ++r) {
            struct Way {
                std::vector<double>* times;
                zarn::FillFile fill;
                zarn::Flush flush;
            };
            for (const Way& way : {Way{&plain, write, zarn::Flush::none}, Way{&data, write_and_sync, zarn::Flush::none},
                                   Way{&store, write, zarn::Flush::data}}) {
                auto t0 = std::chrono::steady_clock::now();
                auto saved = zarn::replace_file(target, way.fill, way.flush);
                auto t1 = std::chrono::steady_clock::now();
                if (!saved) {
                    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
                    return 1;
                }
                way.times->push_back(std::chrono::duration<double>(t1 - t0).count());
            }
        }
        std::string size = std::to_string(std::filesystem::file_size(target)) + " B";
        std::printf("%-12s %11.2f ms %15.2f ms %19.2f ms\n", size.c_str(), median_ms(plain), median_ms(data),
                    median_ms(store));
    }
    return 0;
}
