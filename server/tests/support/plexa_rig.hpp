#pragma once
// What the 3D tests stand on: the real engine (build/bin/plexa) through ZARN_PLEXA_BIN, or the
// fake kind testing/fakes/plexa in front of it; a temporary folder of its own for the script files;
// a stand-in LLM engine; and the run limits and dataset address pointed at the test's values.
//
//   PlexaRig rig;                                            // the real engine
//   rig.install_fake({{"FAKE_PLEXA_FAIL_MARK", "boom_1"}});  // a fake that runs the real one
//   auto calls = testkit::read_fake_log(rig.log());
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_program.hpp"
#include "plexa/plexa_settings.hpp"
#include "stub_http_server.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"
#include "util/json.hpp"

namespace zarn::test {

inline std::filesystem::path real_plexa() {
    return testkit::bin_dir() / "plexa";
}

class PlexaRig {
  public:
    PlexaRig() {
        std::filesystem::create_directories(temp_dir());
        std::filesystem::create_directories(kept_dir());
        env_.set("TMPDIR", temp_dir().string());
        env_.set("ZARN_PLEXA_BIN", real_plexa().string());
        env_.set("ZARN_TEVO3D_URL", dataset_.url(""));
        set_plexa_timings({});
    }
    ~PlexaRig() { set_plexa_timings({}); }

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path temp_dir() const { return dir_ / "tmp"; }
    std::filesystem::path log() const { return dir_ / "plexa.jsonl"; }
    // Copies of the scripts the fake was given (FAKE_PLEXA_KEEP).
    std::filesystem::path kept_dir() const { return dir_ / "kept"; }
    testkit::StubHttpServer& engine() { return engine_; }
    testkit::StubHttpServer& dataset() { return dataset_; }
    // The stand-in engine's settings as a request body or workshop carries them.
    Json engine_json(const std::string& model = "qwen3:8b") const {
        return Json{{"model", model}, {"port", engine_.port()}};
    }

    // The fake engine (kind "plexa") at `rig/bin/plexa`, named by ZARN_PLEXA_BIN. It runs the real
    // engine unless `behaviour` or `env` say otherwise.
    std::filesystem::path install_fake(std::map<std::string, std::string> env = {},
                                       testkit::FakeBehaviour behaviour = {}) {
        behaviour.kind = "plexa";
        behaviour.log = log();
        env.try_emplace("FAKE_PLEXA_REAL", real_plexa().string());
        env.try_emplace("FAKE_PLEXA_KEEP", kept_dir().string());
        for (auto& [k, v] : env) behaviour.env[k] = v;
        const auto program = testkit::install_fake(dir_ / "bin" / "plexa", behaviour);
        env_.set("ZARN_PLEXA_BIN", program.string());
        return program;
    }
    void no_engine() { env_.set("ZARN_PLEXA_BIN", (dir_ / "none" / "plexa").string()); }

    // Names in the temp folder (the script files the runs left behind).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temp_dir()))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<std::string> kept_scripts() const {
        std::vector<std::string> texts;
        for (const auto& e : std::filesystem::directory_iterator(kept_dir()))
            texts.push_back(testkit::read_file(e.path()));
        return texts;
    }

  private:
    testkit::TempDir dir_{"zarn-plexa"};
    ScopedEnv env_;
    testkit::StubHttpServer engine_;
    testkit::StubHttpServer dataset_;
};

} // namespace zarn::test
