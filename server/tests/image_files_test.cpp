// Where the diffusion program and the FLUX.2 Klein files are found, and the status the image
// routes report from those two findings.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/image_texts.hpp"
#include "image/model_files.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using testkit::TempDir;

// Checks where the image program and the model files are found, and what the image routes report
// about them. Files with one byte of content stand in for programs and weights, since the search
// goes by names and folders. The search tests call the finders directly on a temporary tree, and
// the route tests ask a test server over the same kinds of folder. Both fixtures first redirect
// the environment variables that could lead to real installations, and most search tests add or
// remove files step by step, so the order of their lines matters.
void touch(const fs::path& p) {
    testkit::write_file(p, "x");
}

// By default the folder gets all three roles; a false flag leaves out the encoder or the VAE,
// which gives the incomplete folders the tests need.
void flux_folder(const fs::path& dir, bool encoder = true, bool vae = true) {
    touch(dir / "FLUX-2-Klein-4B-Q4_K_M.gguf");
    if (encoder) touch(dir / "Qwen3-4B-Q4_K_M.gguf");
    if (vae) touch(dir / "flux2-vae.safetensors");
}

class ImageFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // An installation on the developer's machine could be found through these variables and
        // change the results, so they are cleared and HOME points into the temporary folder.
        for (auto name : {"ZARN_SDCPP_RUNTIME", "APPDATA", "LOCALAPPDATA"}) env_.unset(name);
        env_.set("HOME", (dir_ / "home").string());
        // Neither folder exists yet. A test that wants a hit through PATH creates one by putting a
        // file there.
        env_.set("PATH", (dir_ / "path-a").string() + ":" + (dir_ / "path-b").string());
        // The base folder sits one level down because a folder beside it, install/sdcpp-runtime,
        // is a candidate too and must also lie inside the temporary tree.
        base_ = dir_ / "install" / "base";
        models_ = dir_ / "models";
        fs::create_directories(base_);
    }
    TempDir dir_;
    ScopedEnv env_;
    fs::path base_;
    fs::path models_;
};

// The files are added from the weakest place to the strongest, and the earlier ones stay. Each new
// file must win against all those before it, so another order of these steps would no longer prove
// the ranking.
TEST_F(ImageFiles, RuntimeCandidatesInOrderThenPath) {
    EXPECT_FALSE(find_sdcpp_runtime(base_));

    touch(dir_ / "path-b" / "sd");
    EXPECT_EQ(find_sdcpp_runtime(base_), dir_ / "path-b" / "sd");
    touch(dir_ / "path-a" / "sd-cli");
    EXPECT_EQ(find_sdcpp_runtime(base_), dir_ / "path-a" / "sd-cli");

    // Any candidate folder beats PATH; within the list, an earlier folder's old `sd` beats a
    // later folder's `sd-cli`.
    touch(base_ / "runtime" / "sd-cli");
    EXPECT_EQ(find_sdcpp_runtime(base_), base_ / "runtime" / "sd-cli");
    touch(base_ / "third_party" / "sdcpp-win" / "bin" / "sd-cli");
    EXPECT_EQ(find_sdcpp_runtime(base_), base_ / "third_party" / "sdcpp-win" / "bin" / "sd-cli");
    touch(base_ / "third_party" / "sdcpp-macos" / "sd");
    EXPECT_EQ(find_sdcpp_runtime(base_), base_ / "third_party" / "sdcpp-macos" / "sd");
    touch(dir_ / "install" / "sdcpp-runtime" / "bin" / "sd");
    EXPECT_EQ(find_sdcpp_runtime(base_), dir_ / "install" / "sdcpp-runtime" / "bin" / "sd");
    // Both names now exist under one candidate folder, and sd-cli in its bin folder wins over the
    // plain sd beside it.
    touch(base_ / "sdcpp-runtime" / "bin" / "sd-cli");
    touch(base_ / "sdcpp-runtime" / "sd");
    EXPECT_EQ(find_sdcpp_runtime(base_), base_ / "sdcpp-runtime" / "bin" / "sd-cli");

    // The variable names a folder; blank is ignored, and naming the program itself finds nothing
    // through it.
    env_.set("ZARN_SDCPP_RUNTIME", " \t");
    EXPECT_EQ(find_sdcpp_runtime(base_), base_ / "sdcpp-runtime" / "bin" / "sd-cli");
    // The same file is tried twice: with the variable naming the file, the search falls back to
    // the list; with the variable naming the folder "own", it is found in the bin folder below.
    touch(dir_ / "own" / "bin" / "sd");
    env_.set("ZARN_SDCPP_RUNTIME", (dir_ / "own" / "bin" / "sd").string());
    EXPECT_EQ(find_sdcpp_runtime(base_), base_ / "sdcpp-runtime" / "bin" / "sd-cli");
    env_.set("ZARN_SDCPP_RUNTIME", (dir_ / "own").string());
    EXPECT_EQ(find_sdcpp_runtime(base_), dir_ / "own" / "bin" / "sd");
}

TEST_F(ImageFiles, RuntimeOnPathOnlyWhenPathIsSet) {
    // The program is in place, so the missing variable alone explains that nothing is found.
    touch(dir_ / "path-a" / "sd-cli");
    env_.unset("PATH");
    EXPECT_FALSE(find_sdcpp_runtime(base_));
    // A folder named like the program is not the program.
    fs::create_directories(base_ / "sdcpp-runtime" / "sd-cli");
    EXPECT_FALSE(find_sdcpp_runtime(base_));
}

TEST_F(ImageFiles, FluxFolderNeedsAllThreeRoles) {
    const fs::path flux = models_ / "flux2-klein-4b";
    EXPECT_FALSE(find_image_model_files(base_, models_));

    // Diffusion model and encoder are there from the start, so the lines up to the first hit are
    // about the VAE alone.
    flux_folder(flux, true, false);
    touch(flux / "ae.safetensors"); // the Z-Image name is not a FLUX VAE
    EXPECT_FALSE(find_image_model_files(base_, models_));

    touch(flux / "flux2-vae.safetensors.part"); // an unfinished download is no file of any role
    EXPECT_FALSE(find_image_model_files(base_, models_));

    // The name is matched without regard to case and with an underscore for the hyphen, and the
    // path comes back as it is spelled on disk.
    touch(flux / "flux2_VAE.safetensors");
    auto found = find_image_model_files(base_, models_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->diffusion_model, flux / "FLUX-2-Klein-4B-Q4_K_M.gguf");
    EXPECT_EQ(found->text_encoder, flux / "Qwen3-4B-Q4_K_M.gguf");
    EXPECT_EQ(found->vae, flux / "flux2_VAE.safetensors");

    // A diffusion model that is still downloading leaves the folder incomplete.
    fs::remove(flux / "FLUX-2-Klein-4B-Q4_K_M.gguf");
    // Apart from its ending this name would fit, as case does not matter, so it is the .part that
    // keeps it out.
    touch(flux / "flux-2-klein-4b-q4_k_m.gguf.part");
    EXPECT_FALSE(find_image_model_files(base_, models_));
}

TEST_F(ImageFiles, IncompleteFolderGivesWayToTheNextInTheList) {
    // This folder stays without its VAE for the whole test, so each hit below shows that the
    // search went past it.
    flux_folder(models_ / "flux2-klein-4b", true, false);
    const fs::path home =
        dir_ / "home" / "Library" / "Application Support" / "ZARN" / "models" / "flux2-klein-4b";
    flux_folder(home);
    EXPECT_EQ(find_image_model_files(base_, models_)->vae, home / "flux2-vae.safetensors");

    const fs::path data = base_ / "data" / "models" / "flux2-klein-4b";
    // The folder under HOME is still complete here, so this hit shows that the data folder comes
    // before it.
    flux_folder(data);
    EXPECT_EQ(find_image_model_files(base_, models_)->vae, data / "flux2-vae.safetensors");

    // Both complete folders go, which leaves the one under appdata. It is found once APPDATA names
    // its parent and not before.
    fs::remove_all(data);
    fs::remove_all(dir_ / "home");
    const fs::path appdata = dir_ / "appdata" / "ZARN" / "models" / "flux2-klein-4b";
    flux_folder(appdata);
    EXPECT_FALSE(find_image_model_files(base_, models_));
    env_.set("APPDATA", (dir_ / "appdata").string());
    EXPECT_EQ(find_image_model_files(base_, models_)->vae, appdata / "flux2-vae.safetensors");
}

TEST_F(ImageFiles, TextEncoderBorrowedFromACompleteZImageFolder) {
    const fs::path flux = models_ / "flux2-klein-4b";
    // The encoder is the one role missing, so the folder becomes usable as soon as another folder
    // can lend it.
    flux_folder(flux, false, true);
    const fs::path zimage = base_ / "data" / "models" / "z-image-turbo";
    touch(zimage / "qwen3-4b-instruct-q8.gguf");
    touch(zimage / "ae.sft");
    // The wanted encoder already exists, but a folder that is itself incomplete lends nothing.
    EXPECT_FALSE(find_image_model_files(base_, models_)); // Z-Image lacks its diffusion model

    touch(zimage / "z_image_turbo-Q4.gguf");
    auto found = find_image_model_files(base_, models_);
    ASSERT_TRUE(found);
    // Only the encoder crosses over; the diffusion model still comes from the FLUX folder.
    EXPECT_EQ(found->text_encoder, zimage / "qwen3-4b-instruct-q8.gguf");
    EXPECT_EQ(found->diffusion_model, flux / "FLUX-2-Klein-4B-Q4_K_M.gguf");

    // The FLUX folder's own encoder wins over the borrowed one.
    touch(flux / "qwen3-4b-own.gguf");
    EXPECT_EQ(find_image_model_files(base_, models_)->text_encoder, flux / "qwen3-4b-own.gguf");
}

// The status object over the four combinations of the two findings.
class ImageStatusRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        // SetUp runs when the server object already exists, so these changes count for lookups
        // made after that, which includes those done for the requests below.
        for (auto name : {"ZARN_SDCPP_RUNTIME", "APPDATA", "LOCALAPPDATA"}) env_.unset(name);
        env_.set("HOME", (server_.root() / "home").string());
        env_.set("PATH", (server_.root() / "nothing").string());
    }
    // Fetches and parses a status. A wrong code is recorded without stopping, because the fatal
    // gtest checks cannot be used in a function that returns a value; the body is added to the
    // message to explain the failure.
    Json status(std::string_view target) {
        auto r = server_.get(target);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse_json(r.body).value();
    }
    ScopedEnv env_;
    test::TestServer server_;
};

TEST_F(ImageStatusRoute, FlagsAndMessageFollowTheFindings) {
    struct Case {
        bool runtime, weights;
        std::string_view message;
    };
    // A case holds just a view of its message, so the filled text needs a named string that
    // outlives the table.
    const std::string ready = fill_template(image_text::kStatusReadyTemplate, {"Vulkan / CPU"});
    const Case cases[] = {
        {false, false, image_text::kStatusNothing},
        {true, false, image_text::kStatusWeightsMissing},
        {false, true, image_text::kStatusRuntimeMissing},
        {true, true, ready},
    };
    for (const Case& c : cases) {
        // One server serves all four cases, so both findings are cleared before each case installs
        // its own.
        fs::remove_all(server_.root() / "sdcpp-runtime");
        fs::remove_all(server_.state()->models_dir / "flux2-klein-4b");
        if (c.runtime) touch(server_.root() / "sdcpp-runtime" / "sd-cli");
        if (c.weights) flux_folder(server_.state()->models_dir / "flux2-klein-4b");
        Json s = status("/api/image/status");
        const bool ok = c.runtime && c.weights;
        EXPECT_EQ(s["ok"], ok);
        EXPECT_EQ(s["flux2Ready"], ok);
        EXPECT_EQ(s["sdcppReady"], c.runtime);
        EXPECT_EQ(s["flux2WeightsReady"], c.weights);
        // The backend is named only when both findings are there; the program or the weights alone
        // still give "none".
        EXPECT_EQ(s["activeBackend"], ok ? "flux2-klein-4b" : "none");
        EXPECT_EQ(s["message"], c.message);
        EXPECT_EQ(s["model"], "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp · 4 步极速)");
        EXPECT_EQ(s["device"], "Vulkan / CPU");
        for (auto key : {"installing", "zImageWeightsReady", "zImageReady", "sd15Ready"})
            EXPECT_EQ(s[key], false);
        // The keys checked above make twelve, and the port, tested separately below, is the
        // thirteenth.
        EXPECT_EQ(s.size(), 13u);
    }
    // The case above uses the same template as the server and would follow a change in it; this
    // literal fixes the wording itself.
    EXPECT_EQ(ready, "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp · Vulkan / CPU) 已就绪 · 4 步极速生图");
}

TEST_F(ImageStatusRoute, PortFromTheQueryOrTheBody) {
    // %2B decodes to a plus sign, so "+9000" reads as 9000 while the sign alone is no number.
    // Beyond 65535 the query falls back to 8090.
    const std::pair<std::string_view, int> queries[] = {
        {"", 8090},          {"?port=%2B9000", 9000}, {"?port=9000", 9000},
        {"?port=abc", 8090}, {"?port=-1", 8090},      {"?port=70000", 8090},
        {"?port=%2B", 8090}, {"?port=", 8090},        {"?port=65535", 65535},
    };
    for (const auto& [query, port] : queries)
        EXPECT_EQ(status(std::string("/api/image/status") + std::string(query))["port"], port) << query;

    // A body differs from the query on large numbers: 70000 keeps its low 16 bits, 70000 − 65536 =
    // 4464. Text, negative numbers, fractions and the exponent form 9e3 give the default 8090, as
    // does a body that is no object.
    const std::pair<std::string_view, int> bodies[] = {
        {R"({"port":70000})", 4464},
        {R"({"port":9000})", 9000},
        {R"({"port":"9000"})", 8090},
        {R"({"port":9000.5})", 8090},
        {R"({"port":-2})", 8090},
        {R"({"port":9e3})", 8090},
        {R"({})", 8090},
        {R"([9000])", 8090},
        {R"(null)", 8090},
    };
    for (const auto& [body, port] : bodies) {
        auto r = server_.post_json("/api/image/start", body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(parse_json(r.body).value()["port"], port) << body;
    }
}

} // namespace
} // namespace zarn
