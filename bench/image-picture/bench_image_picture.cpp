// bench-image-picture FOLDER ROUNDS
//   FOLDER/base/sdcpp-runtime/sd-cli    the stand-in program (bench-fake-sd-cli)
//   FOLDER/picture.png                  what it writes
// Makes ROUNDS prototype pictures of one workshop through generate_prototype_image (the route's
// work: load, picture, pencil filter, fresh load under the lock, save), each on a workshop reset
// to the same small document first, and prints the best and median time per picture.
// bench-image-picture --make-png FILE   writes the 4 MB test picture (noisy RGB, 1182 × 1182).
// bench-image-picture --make-lut FILE   writes the tone curve as a 256 × 1 grey look-up image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "image/image_timings.hpp"
#include "image/pencil_sketch.hpp"
#include "image/prototype_image.hpp"
#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "util/files.hpp"
#include "util/png.hpp"

namespace fs = std::filesystem;

namespace {

int make_png(const fs::path& file) {
    zarn::PngImage img;
    img.width = img.height = 1182;
    img.color = zarn::PngColor::rgb;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 3);
    std::uint32_t x = 12345;
    for (auto& c : img.pixels) {
        x = x * 1664525u + 1013904223u; // noise keeps the file near its raw size, as photos do
        c = static_cast<char>(x >> 24);
    }
    auto png = zarn::encode_png(img);
    if (!png || !zarn::write_file(file, *png)) return 1;
    std::printf("picture: %zu bytes\n", png->size());
    return 0;
}

int make_lut(const fs::path& file) {
    zarn::PngImage img;
    img.width = 256;
    img.height = 1;
    img.color = zarn::PngColor::grey;
    for (int v = 0; v < 256; ++v)
        img.pixels.push_back(static_cast<char>(zarn::pencil_tone(static_cast<float>(v))));
    auto png = zarn::encode_png(img);
    return png && zarn::write_file(file, *png) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-png") return make_png(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--make-lut") return make_lut(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-image-picture FOLDER ROUNDS | --make-png FILE\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int rounds = std::stoi(argv[2]);
    ::setenv("BENCH_SDCLI_PNG", (dir / "picture.png").c_str(), 1);
    auto state = std::make_shared<zarn::AppState>();
    state->base_dir = dir / "base";
    state->models_dir = dir / "models";
    state->workshops_dir = dir / "workshops";
    fs::create_directories(state->workshops_dir);
    const fs::path flux = state->models_dir / "flux2-klein-4b";
    fs::create_directories(flux);
    for (auto name : {"flux-2-klein-4b-Q4_K_M.gguf", "Qwen3-4B-Q4_K_M.gguf", "flux2-vae.safetensors"})
        (void)zarn::write_file(flux / name, "w");
    // No engine to unload: a closed port costs one refused connection, as on a machine without it.
    zarn::ImageTimings timings;
    timings.unload_port = 9;
    zarn::set_image_timings(timings);

    zarn::Json fresh = zarn::new_workshop("bench", "", "");
    const std::string id = fresh["id"];
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        zarn::Json doc = fresh;
        if (!zarn::save_workshop(*state, doc)) return 1;
        boost::asio::io_context ioc;
        auto t0 = std::chrono::steady_clock::now();
        auto done = boost::asio::co_spawn(
            ioc, zarn::generate_prototype_image(state, id, zarn::Json::object()), boost::asio::use_future);
        ioc.run();
        zarn::Reply reply = done.get();
        auto t1 = std::chrono::steady_clock::now();
        if (reply.status != 200) {
            std::fprintf(stderr, "picture failed: %d %s\n", reply.status, reply.body.substr(0, 300).c_str());
            return 1;
        }
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("ours: %d pictures, best %.4f s, median %.4f s per picture\n", rounds, times.front(),
                times[times.size() / 2]);
    return 0;
}
