#pragma once
// What the image tests stand on: a base folder with a fake `sd-cli` (testing/fakes/sd-cli) and
// the three FLUX.2 Klein files, a stand-in LLM engine that receives the unload requests, and a
// temporary folder of its own for the picture files.
//
//   ImageRig rig;                                     // or ImageRig rig(server.state()->base_dir, models)
//   rig.install_sd_cli({.stderr_text = "…", .exit_code = 3});
//   auto calls = testkit::read_fake_log(rig.log());
#include <filesystem>
#include <string>
#include <vector>

#include "fake_program.hpp"
#include "image/model_files.hpp"
#include "stub_http_server.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "util/json.hpp"

namespace zarn::test {

class ImageRig {
  public:
    // base and models folders inside the rig's own temp folder
    ImageRig();
    // the given base and models folders (a TestServer's)
    ImageRig(std::filesystem::path base_dir, std::filesystem::path models_dir);
    ~ImageRig();

    const std::filesystem::path& base_dir() const { return base_; }
    const std::filesystem::path& models_dir() const { return models_; }
    std::filesystem::path log() const { return dir_ / "sd-cli.jsonl"; }
    // The folder the product writes its temporary picture files to.
    std::filesystem::path temp_dir() const { return dir_ / "tmp"; }
    testkit::StubHttpServer& engine() { return engine_; }

    // A fake `sd-cli` in base/sdcpp-runtime that writes `png` (a small RGB picture by default) to
    // its "-o" path after its sleep when it exits with 0.
    std::filesystem::path install_sd_cli(testkit::FakeBehaviour behaviour = {});
    // The three model files in models/flux2-klein-4b.
    ImageModelFiles install_models();
    // The bytes the fake writes.
    const std::string& png() const { return png_; }
    void set_png(std::string bytes);

    // The memory the hardware profile reports from now on (32 GiB until set).
    void set_memory_gib(std::uint64_t gib);

    // Names in the temp folder that start with "zarn-sdcpp-".
    std::vector<std::string> leftovers() const;

  private:
    void set_up();
    testkit::TempDir dir_{"zarn-image"};
    std::filesystem::path base_;
    std::filesystem::path models_;
    ScopedEnv env_;
    testkit::StubHttpServer engine_;
    std::string png_;
};

// A small PNG picture: `width` × `height` RGB pixels of one colour.
std::string rgb_png(std::uint32_t width, std::uint32_t height, unsigned char r, unsigned char g,
                    unsigned char b);

// True while the process exists and is not a zombie.
bool process_alive(int pid);

// A JSON file of server/tests/data.
Json read_test_data(std::string_view name);

// The workshop the prompt tests use (image_prompt_workshop.json), and the prompts for it that
// make_image_prompts.py assembled from the document (image_prompts.json).
Json image_prompt_workshop();
Json expected_image_prompts();

// The "title" of each element of a list of slides or frames.
std::vector<std::string> titles_of(const Json& list);

class TestServer;
// Polls GET /api/jobs/:id until the record is no longer running (or 20 s pass); the last record.
Json poll_job(TestServer& server, std::string_view job_id);

} // namespace zarn::test
