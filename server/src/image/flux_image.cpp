/*
 * Turns one picture request into a PNG data URL and a record of the settings used. The request is
 * normalised into an `SdCliRun`, which the pool work then reads by reference. File lookups, the
 * start image, the run and the base64 all go through the blocking pool, while the calls to the LLM
 * engine are awaited on the coroutine itself. Those calls have to finish before the run starts, or
 * both would compete for memory. Failures come back as text in `std::expected`, except that a bad
 * start image or a silent engine is simply passed over.
 */
#include "image/flux_image.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/http_client.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "image/model_files.hpp"
#include "image/sd_cli.hpp"
#include "ollama/engine_http.hpp"
#include "platform/env.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/locked_value.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Shared by the whole process; read and replaced as one value through the two accessors below.
LockedValue<ImageTimings> timings;

// Everything after the first comma of a data URL (the whole text without one), strict base64,
// written unchanged whatever the image format. Any failure means no start image.
std::optional<fs::path> write_start_image(const std::optional<std::string>& init_image) {
    if (!init_image) return std::nullopt;
    std::string_view text = trim(*init_image);
    if (text.empty()) return std::nullopt;
    // "data:image/png;base64,AAAA" leaves "AAAA"; bare base64 has no comma and passes through
    // whole.
    if (auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto bytes = decode_base64_strict(text);
    if (!bytes) return std::nullopt;
    fs::path path = temp_folder() / ("zarn-sdcpp-init-" + uuid_v4() + ".png");
    // A failed write can leave a partial file, and no path is returned for anyone to clean up
    // later, so it is removed here. The `error_code` overload keeps a failed removal from
    // throwing.
    if (!write_file(path, *bytes)) {
        std::error_code ec;
        fs::remove(path, ec);
        return std::nullopt;
    }
    return path;
}

// Frees the memory the LLM engine holds: every model it lists as loaded is asked to unload at
// once. No failure matters: without an engine the picture is made all the same.
Awaitable<void> unload_engine_models() {
    // One copy serves the whole call, so a concurrent `set_image_timings` cannot change the port
    // between listing and unloading.
    const ImageTimings t = image_timings();
    HttpClient client = build_http_client(static_cast<std::uint64_t>(t.unload_timeout.count()));
    HttpRequest list{.method = "GET", .url = engine_url(t.unload_port, "/api/ps")};
    auto listed = co_await client.async_send(list);
    if (!listed) co_return;
    auto body = parse_json(listed->body);
    if (!body) co_return;
    const Json* models = get_member(*body, "models");
    if (!models || !models->is_array()) co_return;
    for (const Json& model : *models) {
        const std::string* name = as_str(get_member(model, "name"));
        if (!name) continue;
        // A generate request with `keep_alive` 0 and no prompt makes Ollama drop the model instead
        // of producing text.
        HttpRequest unload{.method = "POST",
                           .url = engine_url(t.unload_port, "/api/generate"),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = dump_json(Json{{"keep_alive", 0}, {"model", *name}})};
        // The requests go out one after another, and the answer is dropped so that one failed
        // unload does not stop the rest.
        auto answer = co_await client.async_send(unload);
        (void)answer;
    }
}

// Removes the run's temporary files however the run ends.
struct TempFiles {
    fs::path output;
    std::optional<fs::path> init;
    // A run that failed may have written no output; removing a missing file is no error. Nothing
    // may throw from a destructor, hence the ignored `error_code`.
    ~TempFiles() {
        std::error_code ec;
        fs::remove(output, ec);
        if (init) fs::remove(*init, ec);
    }
};

} // namespace

ImageTimings image_timings() {
    return timings.get();
}

void set_image_timings(const ImageTimings& t) {
    timings.set(t);
}

std::int64_t normalise_image_side(std::int64_t value, std::int64_t lo) {
    // Adding 32 and clearing the low six bits rounds to a multiple of 64: 700 gives 732, then 704;
    // 544 gives 576. The clamp comes first, and 1024 + 32 still falls back to 1024, so the upper
    // limit holds. `lo` must not exceed 1024, and should be a multiple of 64 for the result to
    // stay at or above it.
    return (std::clamp<std::int64_t>(value, lo, 1024) + 32) & ~std::int64_t{63};
}

std::int64_t random_image_seed() {
    unsigned __int128 n = 0;
    // Reads the UUID as lower-case hexadecimal without dashes: "1f" would give 1 * 16 + 15 = 31.
    // Its 32 digits fill the 128 bits exactly, so nothing overflows.
    for (char c : uuid_v4_simple()) n = n * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    return static_cast<std::int64_t>(n % 2'000'000'000u);
}

Awaitable<std::expected<Json, std::string>> generate_flux_image(const FluxImageRequest& request) {
    struct Found {
        std::optional<ImageModelFiles> files;
        std::optional<fs::path> runtime;
    };
    // Captures by reference; the named lambda lives in the coroutine frame, so it outlasts the
    // await that uses it.
    auto look_up = [&] {
        return Found{find_image_model_files(request.base_folder, request.models_folder),
                     find_sdcpp_runtime(request.base_folder)};
    };
    Found found = co_await run_blocking(look_up);
    // When both are missing, the model files are the ones reported.
    if (!found.files) co_return std::unexpected(std::string(image_text::kModelFilesMissing));
    if (!found.runtime) co_return std::unexpected(std::string(image_text::kRuntimeMissing));

    SdCliRun run;
    run.runtime_path = *found.runtime;
    run.model_files = *found.files;
    run.prompt = std::string(trim(request.prompt));
    run.negative_prompt = std::string(trim(request.negative_prompt));
    run.steps = std::clamp<std::int64_t>(request.steps, 2, 12);
    // The two sides have different floors: a request for 400 x 400 becomes 512 x 384.
    run.width = normalise_image_side(request.width, 512);
    run.height = normalise_image_side(request.height, 384);
    run.guidance_scale = std::clamp(request.guidance_scale, 1.0, 3.0);
    // Zero is a valid seed and is kept; -1 asks for a random one.
    run.seed = request.seed && *request.seed >= 0 ? *request.seed : random_image_seed();
    // The UUID keeps runs going on at the same time from writing to the same file.
    run.output_path = temp_folder() / ("zarn-sdcpp-" + uuid_v4() + ".png");
    run.strength = request.strength;
    run.label = std::string(image_text::kModelLabel);
    auto write_init = [&] { return write_start_image(request.init_image); };
    // An empty result is not an error: the picture is then made from the prompt alone.
    run.init_path = co_await run_blocking(write_init);

    // Counting starts after the lookups and the start image, so `elapsedMs` covers the unloading,
    // the run and the base64 encoding.
    const auto started = std::chrono::steady_clock::now();
    co_await unload_engine_models();

    // The picture's base64 is made on the pool too: a 4 MB PNG is real work.
    auto picture = [&]() -> std::expected<std::string, std::string> {
        // Owned by the pool work, so the files go only once the run has ended and its bytes have
        // been encoded.
        TempFiles temp{run.output_path, run.init_path};
        auto bytes = run_sd_cli_blocking(run);
        if (!bytes) return std::unexpected(bytes.error());
        return data_url("image/png", *bytes);
    };
    // Two layers of failure: the outer one means the pool task itself failed and is wrapped in a
    // template, the inner one is the run's own error and is passed on as it stands.
    auto task = co_await run_blocking_task(picture);
    if (!task)
        co_return std::unexpected(
            fill_template(image_text::kTaskFailed, {image_text::kModelLabel, task.error()}));
    std::expected<std::string, std::string>& outcome = *task;
    if (!outcome) co_return std::unexpected(outcome.error());

    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Json result = Json::object();
    result["dataUrl"] = std::move(*outcome);
    result["device"] = image_text::kFluxDevice;
    result["elapsedMs"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
    result["englishPrompt"] = request.prompt;
    result["model"] = image_text::kModelLabel;
    // These are the values after clamping and rounding, with the seed actually used, so a caller
    // can ask for the same picture again.
    result["params"] = Json{{"guidanceScale", run.guidance_scale},
                            {"height", run.height},
                            {"seed", run.seed},
                            {"steps", run.steps},
                            {"width", run.width}};
    co_return result;
}

} // namespace zarn
