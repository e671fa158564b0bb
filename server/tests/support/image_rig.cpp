/*
 * Gives image tests a closed world: folders, environment, a stub engine, timings and a hardware
 * profile, plus helpers that make inputs and inspect results. Both constructors end in set_up,
 * which points the process-wide settings at the rig, and the destructor puts the defaults back. A
 * test then installs the fake program and the model files, runs the code under test, and polls its
 * job or looks for leftover files.
 */
#include "support/image_rig.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "image/image_timings.hpp"
#include "models/hardware_profile.hpp"
#include "support/test_server.hpp"
#include "testing_paths.hpp"
#include "util/png.hpp"

namespace zarn::test {

namespace fs = std::filesystem;

ImageRig::ImageRig() : base_(dir_ / "base"), models_(dir_ / "models") {
    set_up();
}

ImageRig::ImageRig(fs::path base_dir, fs::path models_dir)
    : base_(std::move(base_dir)), models_(std::move(models_dir)) {
    set_up();
}

void ImageRig::set_up() {
    fs::create_directories(base_);
    fs::create_directories(models_);
    fs::create_directories(temp_dir());
    env_.set("TMPDIR", temp_dir().string());
    for (auto name : {"ZARN_SDCPP_RUNTIME", "APPDATA", "LOCALAPPDATA"}) env_.unset(name);
    env_.set("HOME", (dir_ / "home").string());
    engine_.on("GET", "/api/ps", testkit::StubReply::json(R"({"models":[]})"));
    engine_.on("POST", "/api/generate", testkit::StubReply::json(R"({"done":true})"));
    // The timings are process-wide, so the stub's port has to be set here for unload requests to
    // reach it.
    ImageTimings timings;
    timings.unload_port = engine_.port();
    set_image_timings(timings);
    png_ = rgb_png(4, 3, 200, 30, 40);
    set_memory_gib(32);
}

// The body runs before the members are destroyed, so the stub engine and the temp folder still
// exist while the global settings go back to their defaults.
ImageRig::~ImageRig() {
    set_image_timings({});
    reset_hardware_profile({});
}

// Writes the amount in the kB form of /proc/meminfo: 32 GiB becomes 32 * 1024 * 1024 = 33554432
// kB. All file sources lie in the rig's folder, so the profile does not depend on the machine
// running the tests. Calling it again replaces the earlier amount.
void ImageRig::set_memory_gib(std::uint64_t gib) {
    testkit::write_file(dir_ / "meminfo", "MemTotal:       " + std::to_string(gib * 1024 * 1024) + " kB\n");
    HardwareSources sources;
    sources.meminfo = dir_ / "meminfo";
    sources.cpuinfo = dir_ / "cpuinfo";
    sources.drm = dir_ / "drm";
    sources.lspci.clear();
    reset_hardware_profile(sources);
}

// The kind is forced, while a log or picture path already given by the test is kept. The fake
// receives the picture's path rather than its bytes, so set_png can change the picture after the
// install.
fs::path ImageRig::install_sd_cli(testkit::FakeBehaviour b) {
    b.kind = "sd-cli";
    if (!b.log) b.log = log();
    testkit::write_file(dir_ / "picture.png", png_);
    if (!b.env.contains("FAKE_SDCLI_PNG")) b.env["FAKE_SDCLI_PNG"] = (dir_ / "picture.png").string();
    return testkit::install_fake(base_ / "sdcpp-runtime" / "sd-cli", b);
}

ImageModelFiles ImageRig::install_models() {
    const fs::path dir = models_ / "flux2-klein-4b";
    ImageModelFiles files{dir / "flux-2-klein-4b-Q4_K_M.gguf", dir / "Qwen3-4B-Q4_K_M.gguf",
                          dir / "flux2-vae.safetensors"};
    for (const auto& p : {files.diffusion_model, files.text_encoder, files.vae})
        testkit::write_file(p, "weights");
    return files;
}

void ImageRig::set_png(std::string bytes) {
    png_ = std::move(bytes);
    testkit::write_file(dir_ / "picture.png", png_);
}

std::vector<std::string> ImageRig::leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(temp_dir(), ec)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("zarn-sdcpp-")) names.push_back(name);
    }
    return names;
}

std::string rgb_png(std::uint32_t width, std::uint32_t height, unsigned char r, unsigned char g,
                    unsigned char b) {
    PngImage img;
    img.width = width;
    img.height = height;
    img.color = PngColor::rgb;
    img.bit_depth = 8;
    // Three bytes per pixel and no padding between rows: the rig's 4 × 3 picture has 12 pixels, so
    // 36 bytes.
    for (std::uint32_t i = 0; i < width * height; ++i) {
        img.pixels.push_back(static_cast<char>(r));
        img.pixels.push_back(static_cast<char>(g));
        img.pixels.push_back(static_cast<char>(b));
    }
    return encode_png(img).value();
}

bool process_alive(int pid) {
    // A plain read: a process that ends while its stat file is read fails the read (ESRCH),
    // which a stream turns into an exception.
    std::string stat;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) stat.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // The program name stands in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "42 (a) b) S 1" the last ')' is followed by a space and then the state, S.
    // Z is a zombie and X a dead process; both count as not alive.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

Json read_test_data(std::string_view name) {
    return parse_json(testkit::read_file(testkit::source_dir() / "server/tests/data" / std::string(name)))
        .value();
}

Json image_prompt_workshop() {
    return read_test_data("image_prompt_workshop.json");
}

Json expected_image_prompts() {
    return read_test_data("image_prompts.json");
}

std::vector<std::string> titles_of(const Json& list) {
    std::vector<std::string> out;
    for (const Json& element : list) out.push_back(element["title"]);
    return out;
}

Json poll_job(TestServer& server, std::string_view job_id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto r = server.get("/api/jobs/" + std::string(job_id));
        Json record = parse_json(r.body).value_or(Json());
        // The status code is tested first, so an error reply returns before its body is asked for
        // a "status". The deadline is checked after the read, so at least one request is made, and
        // on a timeout the caller gets a record that still says "running".
        if (r.status != 200 || record.value("status", "") != "running" ||
            std::chrono::steady_clock::now() > deadline)
            return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zarn::test
