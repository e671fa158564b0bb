/*
 * Prepares a private setting for tests of the Python image service: folders, a search path, short
 * service timings and fake programs that log their calls. The constructor changes the environment
 * and the process-wide service settings, and the destructor stops the engine before resetting
 * those settings. Tests install fake interpreters and tools in between, then read the call log or
 * the collected progress texts.
 */
#include "support/lcm_rig.hpp"

#include <chrono>

#include "image/lcm_service.hpp"
#include "util/json.hpp"

namespace zarn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string standalone_asset_file() {
    const std::string url = python_standalone_url();
    // Keeps what follows the last slash, so "x/y/b.tar.gz" gives "b.tar.gz". Without a slash, npos
    // + 1 wraps to 0 and the whole text is returned.
    return url.substr(url.rfind('/') + 1);
}

LcmRig::LcmRig() {
    fs::create_directories(bin());
    fs::create_directories(downloads());
    testkit::write_file(script(), "# the image service\n");
    // The search path holds this one folder, so a program looked up by name is found only if the
    // test has installed it there.
    env_.set("PATH", bin().string());
    env_.set("APPDATA", appdata().string());
    for (auto name : {"ZARN_IMAGE_PYTHON", "ZARN_MODELS_DIR", "ZARN_PYTHON_STANDALONE_URL",
                      "ZARN_PYTHON_STANDALONE_SHA256", "ZARN_PYPI_MIRROR_URL", "ZARN_TORCH_CUDA_INDEX_URL"})
        env_.unset(name);
    LcmServiceSettings s;
    s.health_timeout = 1s;
    s.launch_poll = 20ms;
    s.stop_pause = 0ms;
    // The full path of the script, not just its file name, keeps the pattern tied to this rig's
    // copy.
    s.sweep_pattern = script().string();
    set_lcm_service_settings(s);
}

LcmRig::~LcmRig() {
    stop_image_engine();
    set_lcm_service_settings({});
}

// Starts from the current settings because the setter takes the whole set; a fresh one would lose
// the short timings from the constructor.
void LcmRig::set_launch_attempts(int attempts) const {
    auto s = lcm_service_settings();
    s.launch_attempts = attempts;
    set_lcm_service_settings(s);
}

fs::path LcmRig::script() const {
    return base() / "image-engine" / "sd15_lcm_server.py";
}

testkit::FakeBehaviour LcmRig::python(const std::string& version, const PyEnv& py) const {
    testkit::FakeBehaviour b;
    b.kind = "python";
    b.log = log();
    b.env = py;
    // Set after the copy of `py`, so the version argument wins over an entry of the same name
    // there.
    b.env["FAKE_PY_VERSION"] = version;
    return b;
}

testkit::FakeBehaviour LcmRig::service_python(const std::string& version, const std::string& health,
                                              const PyEnv& py, int status) {
    testkit::FakeBehaviour b = python(version, py);
    if (!b.env.contains("FAKE_PY_IMPORTS")) b.env["FAKE_PY_IMPORTS"] = "yes";
    // The counter gives each fake its own routes file (routes-1.json, routes-2.json), so a second
    // service does not change the answers of the first.
    const fs::path routes = dir() / ("routes-" + std::to_string(++routes_) + ".json");
    Json file{{"routes",
               Json::array({Json{{"method", "GET"},
                                 {"path", "/health"},
                                 {"reply", Json{{"status", status},
                                                {"body", health},
                                                {"headers", {{"Content-Type", "application/json"}}}}}}})}};
    testkit::write_file(routes, file.dump());
    b.serve_routes = routes;
    b.serve_lifetime = 60s;
    return b;
}

fs::path LcmRig::install(const fs::path& program, const testkit::FakeBehaviour& b) const {
    // A bare name such as "python3" goes into bin(), where the search path finds it; a path with a
    // folder is used as given.
    return testkit::install_fake(program.has_parent_path() ? program : bin() / program, b);
}

fs::path LcmRig::install_python(const fs::path& program, const std::string& version, const PyEnv& py) const {
    return install(program, python(version, py));
}

fs::path LcmRig::install_tool(const std::string& kind, const PyEnv& env, std::optional<int> exit_code) const {
    testkit::FakeBehaviour b;
    b.kind = kind;
    b.log = log();
    b.env = env;
    b.exit_code = exit_code;
    // By default the fake curl is pointed at the folder that provide_archive fills.
    if (kind == "curl" && !b.env.contains("FAKE_CURL_DIR")) b.env["FAKE_CURL_DIR"] = downloads().string();
    return testkit::install_fake(bin() / kind, b);
}

fs::path LcmRig::provide_archive(const std::string& bytes) const {
    const fs::path file = downloads() / standalone_asset_file();
    testkit::write_file(file, bytes);
    return file;
}

SetupProgress LcmRig::progress_sink() {
    // The callback holds a pointer to the rig, so it must not be called after the rig is gone.
    return [this](std::string text) { progress_.push_back(std::move(text)); };
}

std::vector<testkit::FakeCall> LcmRig::calls_of(const fs::path& path) const {
    std::vector<testkit::FakeCall> out;
    for (auto& c : calls()) {
        // Compares the path as it was logged, without resolving links, so a link and its target
        // count as different programs.
        if (!c.argv.empty() && fs::path(c.argv[0]) == path) out.push_back(std::move(c));
    }
    return out;
}

} // namespace zarn::test
