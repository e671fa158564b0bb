// FLUX pictures through the fake sd-cli: the exact command line for each option, the
// normalisation, the unload requests, the error texts, temporary files, and cancel.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "image/flux_image.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "image/sd_cli.hpp"
#include "platform/process.hpp"
#include "ports.hpp"
#include "support/image_rig.hpp"
#include "support/run_async.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ImageRig;
using test::run_async;
using Args = std::vector<std::string>;

// Runs the picture generator against a fake sd-cli and checks both sides of it: the arguments the
// program receives and the result or error text the caller gets. The first tests call the argument
// and error text helpers directly with the fixed run built here. The others install fake models
// and a fake program in a rig, run generate_flux_image to its end, and then read the log the fake
// wrote. Normalised values can therefore be read from the command line by position. The last tests
// run the generator on threads of their own, because a run has to be killed or cancelled while it
// is still going.
SdCliRun sample_run() {
    SdCliRun run;
    run.runtime_path = "/rt/sd-cli";
    run.model_files = {"/m/flux.gguf", "/m/qwen.gguf", "/m/vae.safetensors"};
    run.prompt = "a cat";
    run.width = 768;
    run.height = 512;
    run.steps = 4;
    run.guidance_scale = 1.0;
    run.seed = 7;
    run.output_path = "/tmp/out.png";
    run.strength = 0.75;
    return run;
}

// The positions matter beyond this list, since tests read or replace single elements: 9 is the
// guidance, 11 the steps, 13 and 15 the size, 17 the seed and 20 the output path. A new argument
// in the middle would shift them; optional ones follow after these 22.
const Args kBaseArgs = {"--diffusion-model",
                        "/m/flux.gguf",
                        "--llm",
                        "/m/qwen.gguf",
                        "--vae",
                        "/m/vae.safetensors",
                        "-p",
                        "a cat",
                        "--cfg-scale",
                        "1.00",
                        "--steps",
                        "4",
                        "-W",
                        "768",
                        "-H",
                        "512",
                        "--seed",
                        "7",
                        "--diffusion-fa",
                        "-o",
                        "/tmp/out.png",
                        "--offload-to-cpu"};

// The base list is taken by value, so the shared constant stays as it is for the next comparison.
Args with(Args base, const Args& tail) {
    base.insert(base.end(), tail.begin(), tail.end());
    return base;
}

TEST(SdCliArguments, OptionalPartsOfTheCommandLine) {
    const std::uint64_t big = 32;
    EXPECT_EQ(sd_cli_arguments(sample_run(), big), kBaseArgs); // 768 × 512 is not over the limit

    // Tiling: a machine below 14 GiB at any size; a picture over 393,216 pixels on any machine.
    for (std::uint64_t gib : {8u, 13u, 0u})
        EXPECT_EQ(sd_cli_arguments(sample_run(), gib), with(kBaseArgs, {"--vae-tiling"}));
    // The limit itself is not below the limit: 14 GiB is the first size without tiling.
    EXPECT_EQ(sd_cli_arguments(sample_run(), 14), kBaseArgs);
    SdCliRun square = sample_run();
    // 640 × 640 is 409,600 pixels and over the limit, although the width is smaller than in the
    // sample run.
    square.width = square.height = 640;
    EXPECT_EQ(sd_cli_arguments(square, big).back(), "--vae-tiling");

    // The negative prompt only with guidance above 1.05.
    SdCliRun negative = sample_run();
    negative.negative_prompt = "blurry";
    // The sample run has a guidance of 1.0, so the text is set but left out of the command.
    EXPECT_EQ(sd_cli_arguments(negative, big), kBaseArgs);
    negative.guidance_scale = 1.06;
    Args expected = with(kBaseArgs, {"-n", "blurry"});
    expected[9] = "1.06";
    EXPECT_EQ(sd_cli_arguments(negative, big), expected);

    // The start image with its strength held to 0.4..0.9, two decimals.
    for (auto [strength, text] : {std::pair{0.2, "0.40"}, {1.0, "0.90"}, {0.555, "0.56"}, {0.74, "0.74"}}) {
        SdCliRun init = sample_run();
        init.init_path = "/tmp/init.png";
        init.strength = strength;
        init.guidance_scale = 2.5;
        Args e = with(kBaseArgs, {"-i", "/tmp/init.png", "--strength", text});
        e[9] = "2.50";
        EXPECT_EQ(sd_cli_arguments(init, big), e) << strength;
    }
}

TEST(SdCliArguments, ErrorTextParts) {
    EXPECT_EQ(exit_status_text(3, std::nullopt), "exit code: 3");
    // Code 0 needs a text as well, because a run that ends normally without a picture is reported
    // as failed.
    EXPECT_EQ(exit_status_text(0, std::nullopt), "exit code: 0");
    EXPECT_EQ(exit_status_text(std::nullopt, 9), "signal: 9");

    EXPECT_EQ(stderr_tail("", 6), "");
    EXPECT_EQ(stderr_tail("one\n", 6), "one");
    // A carriage return is removed just before a line break; the one between b and c stays. The
    // blank line counts as a line and shows as an empty part between two separators.
    EXPECT_EQ(stderr_tail("a\r\n\nb\rc\n", 6), "a |  | b\rc");
    EXPECT_EQ(stderr_tail("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 6), "5 | 6 | 7 | 8 | 9 | 10");
    // The byte that is not valid UTF-8 becomes the three-byte replacement character. The first
    // line break ends the x line and the second ends an empty line, hence the separator at the
    // end.
    EXPECT_EQ(stderr_tail("x\xff\n\n", 6), "x\xEF\xBF\xBD | ");
}

// The values suit the generator as they are: 512 × 384 needs no rounding and lies under the tiling
// limit, and the fixed seed keeps the command predictable. The spaces around the prompt are there
// to show where it is trimmed.
FluxImageRequest request_for(const ImageRig& rig) {
    FluxImageRequest r;
    r.base_folder = rig.base_dir();
    r.models_folder = rig.models_dir();
    r.prompt = "  a cat  ";
    r.width = 512;
    r.height = 384;
    r.steps = 4;
    r.seed = 7;
    return r;
}

TEST(FluxImage, PictureFromTheFakeWithTheExactCommandLine) {
    ImageRig rig;
    ImageModelFiles files = rig.install_models();
    const fs::path program = rig.install_sd_cli();
    // Of the four entries two have a text as their name. One has the key "model" instead and one
    // has a number, and neither may lead to an unload request.
    rig.engine().on("GET", "/api/ps",
                    testkit::StubReply::json(
                        R"({"models":[{"name":"qwen3:8b"},{"model":"x"},{"name":7},{"name":"llava"}]})"));

    FluxImageRequest request = request_for(rig);
    // None of these values reaches the program unchanged. To the nearest multiple of 64, 735
    // becomes 704 and 400 becomes 384; 30 steps are cut to 12, and a guidance of 0.2 is raised to
    // 1.0.
    request.width = 735;
    request.height = 400;
    request.steps = 30;
    request.guidance_scale = 0.2;
    request.negative_prompt = "  ugly ";
    auto picture = run_async(generate_flux_image(request));
    ASSERT_TRUE(picture) << picture.error();

    auto calls = testkit::read_fake_log(rig.log());
    ASSERT_EQ(calls.size(), 1u);
    const Args args = calls[0].args();
    // The plain 22 arguments, although a negative prompt was given: the guidance it would depend
    // on is 1.0 after normalisation, which is not above 1.05.
    ASSERT_EQ(args.size(), 22u);
    const Args expected = {"--diffusion-model",
                           files.diffusion_model.string(),
                           "--llm",
                           files.text_encoder.string(),
                           "--vae",
                           files.vae.string(),
                           "-p",
                           "a cat",
                           "--cfg-scale",
                           "1.00",
                           "--steps",
                           "12",
                           "-W",
                           "704",
                           "-H",
                           "384",
                           "--seed",
                           "7",
                           "--diffusion-fa",
                           "-o",
                           args[20],
                           "--offload-to-cpu"};
    // The output path in the expected list is copied from the call itself, since its name is not
    // known beforehand; its folder and its prefix are checked on their own below.
    EXPECT_EQ(args, expected);
    EXPECT_EQ(fs::path(args[20]).parent_path(), rig.temp_dir());
    EXPECT_TRUE(fs::path(args[20]).filename().string().starts_with("zarn-sdcpp-"));
    // The program runs in its own folder and not in that of the server.
    EXPECT_EQ(calls[0].cwd, program.parent_path());

    const Json& p = *picture;
    EXPECT_EQ(p["dataUrl"], data_url("image/png", rig.png()));
    EXPECT_EQ(p["device"], "CPU/Vulkan");
    // The result repeats the prompt as it was given, while the command line got the trimmed one.
    EXPECT_EQ(p["englishPrompt"], "  a cat  ");
    EXPECT_EQ(p["model"], "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp)");
    // The result names the values that were used, not the ones asked for, so a caller can see what
    // normalisation did.
    EXPECT_EQ(p["params"],
              parse_json(R"({"guidanceScale":1.0,"height":384,"seed":7,"steps":12,"width":704})").value());
    EXPECT_TRUE(p["elapsedMs"].is_number_unsigned());
    EXPECT_TRUE(rig.leftovers().empty());

    // Every listed model with a text name was asked to unload, in order.
    auto unloads = rig.engine().requests_to("/api/generate");
    ASSERT_EQ(unloads.size(), 2u);
    EXPECT_EQ(unloads[0].body, R"({"keep_alive":0,"model":"qwen3:8b"})");
    EXPECT_EQ(unloads[1].body, R"({"keep_alive":0,"model":"llava"})");
}

TEST(FluxImage, SizesStepsGuidanceAndSeedsAreNormalised) {
    ImageRig rig;
    rig.install_models();
    rig.install_sd_cli();
    struct Case {
        std::int64_t width, height, steps;
        double guidance;
        std::optional<std::int64_t> seed;
        std::string w, h, st, cfg;
        std::optional<std::string> seed_arg;
    };
    // Row 1 is raised to the smallest size, 512 × 384, and row 2 is cut to 1024 on both sides. In
    // row 3, 736 and 416 lie halfway between multiples of 64 and go up to 768 and 448. In row 4,
    // 735 goes down to 704 and 447 up to 448. Steps are held to 2..12 and guidance to 1..3.
    const Case cases[] = {
        {100, 100, 0, 7.0, 0, "512", "384", "2", "3.00", "0"},
        {5000, 5000, 3, 2.5, 42, "1024", "1024", "3", "2.50", "42"},
        {736, 416, 12, 1.0, -1, "768", "448", "12", "1.00", std::nullopt},
        {735, 447, -5, -1.0, std::nullopt, "704", "448", "2", "1.00", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        FluxImageRequest request = request_for(rig);
        request.width = c.width;
        request.height = c.height;
        request.steps = c.steps;
        request.guidance_scale = c.guidance;
        request.seed = c.seed;
        auto picture = run_async(generate_flux_image(request));
        ASSERT_TRUE(picture) << picture.error();
        // The fake adds each run to the same log, so call i belongs to case i as long as each case
        // makes exactly one run.
        auto args = testkit::read_fake_log(rig.log()).at(i).args();
        EXPECT_EQ(args[13], c.w);
        EXPECT_EQ(args[15], c.h);
        EXPECT_EQ(args[11], c.st);
        EXPECT_EQ(args[9], c.cfg);
        // Seed 0 is a valid choice and is passed on. Both -1 and no seed at all mean that one is
        // drawn, from 0 up to but not including 2,000,000,000.
        if (c.seed_arg) {
            EXPECT_EQ(args[17], *c.seed_arg);
        } else {
            const auto seed = std::stoll(args[17]);
            EXPECT_GE(seed, 0);
            EXPECT_LT(seed, 2'000'000'000);
        }
        // A drawn seed must come back in the result, or the caller could not make the same picture
        // again.
        EXPECT_EQ((*picture)["params"]["seed"], std::stoll(args[17])) << i;
    }
}

TEST(FluxImage, SmallMachineTilesEveryPicture) {
    ImageRig rig;
    rig.install_models();
    rig.install_sd_cli();
    // At 512 × 384 the picture has 196,608 pixels, half of the limit, so the memory size alone
    // explains the difference between the two runs.
    rig.set_memory_gib(8);
    FluxImageRequest request = request_for(rig);
    ASSERT_TRUE(run_async(generate_flux_image(request)));
    rig.set_memory_gib(32);
    ASSERT_TRUE(run_async(generate_flux_image(request)));
    auto calls = testkit::read_fake_log(rig.log());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args().back(), "--vae-tiling");
    EXPECT_EQ(calls[1].args().back(), "--offload-to-cpu");
}

TEST(FluxImage, StartImageFromADataUrlOrBareBase64) {
    ImageRig rig;
    rig.install_models();
    // The fake puts a copy of the start image here, because the temporary file it was given is
    // gone once the run has ended.
    const fs::path copy = rig.base_dir() / "init-copy";
    rig.install_sd_cli({.env = {{"FAKE_SDCLI_INIT_COPY", copy.string()}}});
    const std::string start = "not even a PNG: any bytes are passed on";

    struct Case {
        std::optional<std::string> init;
        bool used;
    };
    // The first two forms give the same bytes, one with a data URL header and outer spaces, the
    // other bare. Blank text and text that cannot be decoded count as no start image, and the
    // picture is still made.
    const Case cases[] = {
        {" data:image/png;base64," + encode_base64(start) + " ", true},
        {encode_base64(start), true},
        {"   ", false},
        {"data:image/png;base64,@@not base64@@", false},
        {std::nullopt, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Without this a copy from the case before could pass for the one of this case.
        fs::remove(copy);
        FluxImageRequest request = request_for(rig);
        request.init_image = cases[i].init;
        request.strength = 1.5;
        auto picture = run_async(generate_flux_image(request));
        ASSERT_TRUE(picture) << picture.error();
        auto args = testkit::read_fake_log(rig.log()).at(i).args();
        if (cases[i].used) {
            // The four extra arguments are -i with its path and --strength with its value, behind
            // the usual 22. The strength of 1.5 is held to 0.90.
            ASSERT_EQ(args.size(), 26u) << i;
            EXPECT_EQ(args[22], "-i");
            EXPECT_TRUE(fs::path(args[23]).filename().string().starts_with("zarn-sdcpp-init-"));
            EXPECT_EQ(args[25], "0.90");
            EXPECT_EQ(testkit::read_file(copy), start);
        } else {
            EXPECT_EQ(args.size(), 22u) << i;
        }
        EXPECT_TRUE(rig.leftovers().empty()) << i;
    }
}

TEST(FluxImage, MissingFilesAndFailedRuns) {
    ImageRig rig;
    FluxImageRequest request = request_for(rig);
    auto none = run_async(generate_flux_image(request));
    EXPECT_EQ(none.error(), image_text::kModelFilesMissing); // model files are named first
    rig.install_sd_cli();
    EXPECT_EQ(run_async(generate_flux_image(request)).error(), image_text::kModelFilesMissing);
    // The program goes and the models come, so that now the program is the one thing missing.
    fs::remove_all(rig.base_dir() / "sdcpp-runtime");
    rig.install_models();
    EXPECT_EQ(run_async(generate_flux_image(request)).error(), image_text::kRuntimeMissing);
    EXPECT_TRUE(rig.engine().requests_to("/api/ps").empty()); // nothing is unloaded for them

    std::string ten_lines;
    // Ten lines with Windows line ends: the message must show the last six, 5 to 10, without
    // carriage returns.
    for (int i = 1; i <= 10; ++i) ten_lines += "line " + std::to_string(i) + "\r\n";
    rig.install_sd_cli({.stderr_text = ten_lines, .exit_code = 3});
    EXPECT_EQ(run_async(generate_flux_image(request)).error(),
              "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp) 生图失败 (exit code: 3): line 5 | line 6 | line 7 | "
              "line 8 | "
              "line 9 | line 10");

    // Exit 0 without a picture is a failed run, not an empty picture.
    rig.install_sd_cli({.stdout_text = "lots of progress\n",
                        .stderr_text = "no picture\n",
                        .env = {{"FAKE_SDCLI_PNG", ""}}});
    EXPECT_EQ(run_async(generate_flux_image(request)).error(),
              "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp) 生图失败 (exit code: 0): no picture");

    // A program that cannot be started.
    const fs::path program = rig.base_dir() / "sdcpp-runtime" / "sd-cli";
    // The file keeps its place and name and loses just the right to be run. It is still found, so
    // the error comes from starting it and not from the search.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    auto refused = run_async(generate_flux_image(request));
    EXPECT_TRUE(refused.error().starts_with("启动 stable-diffusion.cpp 失败：")) << refused.error();
    EXPECT_TRUE(rig.leftovers().empty());
}

TEST(FluxImage, ChildEndedBySomeoneElseReportsTheSignal) {
    ImageRig rig;
    rig.install_models();
    // The sleep is far longer than the test needs, so the child is still running when the signal
    // comes.
    rig.install_sd_cli({.sleep = 30s});
    FluxImageRequest request = request_for(rig);
    std::expected<Json, std::string> outcome;
    // The generator blocks until the child ends, so it runs on a second thread while this one
    // sends the signal.
    std::thread run([&] { outcome = run_async(generate_flux_image(request)); });
    // The process id comes from the log, so the signal has to wait until the fake has written its
    // call. The negative id in the kill then addresses the whole process group of the child.
    auto calls = testkit::wait_for_fake_calls(rig.log(), 1);
    ASSERT_EQ(calls.size(), 1u);
    ::kill(-::getpgid(calls[0].pid), SIGKILL);
    run.join();
    // The fake wrote nothing to stderr, so the text ends right after the colon. Nobody asked for a
    // stop, so the signal is reported and not the text for a cancelled run.
    EXPECT_EQ(outcome.error(), "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp) 生图失败 (signal: 9): ");
    EXPECT_TRUE(rig.leftovers().empty());
}

TEST(FluxImage, NoEngineListeningStillMakesThePicture) {
    ImageRig rig;
    rig.install_models();
    rig.install_sd_cli();
    ImageTimings timings;
    // The unload request goes to a port reported as free. Freeing the engine's memory is a help
    // and not a condition, so the failed connection must not end the run.
    timings.unload_port = testkit::free_port();
    set_image_timings(timings);
    FluxImageRequest request = request_for(rig);
    EXPECT_TRUE(run_async(generate_flux_image(request)));
}

TEST(SdCliCancel, KillsEveryRunningTreeAndTheNextRunSucceeds) {
    ImageRig rig;
    rig.install_models();
    // With nothing running a cancel is allowed and counts zero.
    EXPECT_EQ(cancel_sd_cli_runs(), 0u);

    const fs::path grandchildren = rig.base_dir() / "grandchildren";
    rig.install_sd_cli({.sleep = 30s, .env = {{"FAKE_SDCLI_GRANDCHILD", grandchildren.string()}}});
    std::expected<Json, std::string> outcomes[2];
    std::vector<std::thread> runs;
    // The reference names an element of the array, which outlives the threads. Each thread writes
    // its own element, and they are read after the join, so no lock is needed.
    for (auto& outcome : outcomes) {
        runs.emplace_back([&] {
            FluxImageRequest request = request_for(rig);
            outcome = run_async(generate_flux_image(request));
        });
    }
    // Waits up to ten seconds, 1000 times 10 ms, for both runs to be counted; a cancel sent
    // earlier could miss the second one.
    for (int w = 0; w < 1000 && running_sd_cli_runs() < 2; ++w) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(running_sd_cli_runs(), 2u);
    ASSERT_EQ(testkit::wait_for_fake_calls(rig.log(), 2).size(), 2u); // both have started their grandchild
    EXPECT_EQ(cancel_sd_cli_runs(), 2u);
    for (auto& t : runs) t.join();
    // A cancelled run returns the stop text and not the signal that ended its child, which sets it
    // apart from the kill in the test above.
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.error(), "已停止生成");
    auto pids = testkit::read_complete_lines(grandchildren);
    ASSERT_EQ(pids.size(), 2u);
    for (const auto& line : pids) {
        const int pid = std::stoi(line);
        // A killed process can take a moment to disappear, so each grandchild gets up to five
        // seconds. One still alive after that would mean that the cancel reached the program and
        // not the processes below it.
        for (int w = 0; w < 500 && test::process_alive(pid); ++w) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(test::process_alive(pid)) << "grandchild " << pid;
    }
    EXPECT_EQ(running_sd_cli_runs(), 0u);
    // Cancelled runs have to clear away their temporary files just as finished ones do.
    EXPECT_TRUE(rig.leftovers().empty());

    // The stop belonged to those two runs: the next one keeps its picture.
    rig.install_sd_cli();
    FluxImageRequest request = request_for(rig);
    EXPECT_TRUE(run_async(generate_flux_image(request)));
}

} // namespace
} // namespace zarn
