/*
 * Turns a request body into one picture prompt, has the picture made and reports the result. A
 * project title takes precedence over a given prompt: title and tags go to the LLM, and a missing
 * or very short answer is replaced by the template prompt. Without a title the given prompt is
 * used, or else the default one. Prompt, size and steps then go into one FluxImageRequest, whose
 * failure becomes the 502 reply.
 */
#include "image/image_test.hpp"

#include <algorithm>

#include "image/flux_image.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "ollama/chat_client.hpp"
#include "ollama/engine_settings.hpp"
#include "ollama/engine_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// A non-negative integer held to lo..hi, else the default (negative and real numbers too).
std::int64_t bounded(const Json& body, std::string_view key, std::int64_t lo, std::int64_t hi,
                     std::int64_t fallback) {
    // For steps (2..12, default 4), 20 becomes 12, 1 becomes 2, and -3 or a missing value gives 4.
    // Clamping is done unsigned, so a value beyond the int64 range is cut to hi before the cast.
    auto v = as_u64(get_member(body, key));
    if (!v) return fallback;
    return static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(*v, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)));
}

// Only strings with text count: [" city ", 3, "", "health"] gives the tags "city, health". With
// none left the result is empty, so no bare "Tags:" reaches a prompt.
std::string tag_line_of(const Json& body) {
    std::string joined;
    if (const Json* tags = get_member(body, "projectTags"); tags && tags->is_array()) {
        for (const Json& tag : *tags) {
            const std::string* s = as_str(tag);
            if (!s) continue;
            std::string_view t = trim(*s);
            if (t.empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += t;
        }
    }
    return joined.empty() ? std::string() : fill_template(image_text::kTestTagLineTemplate, {joined});
}

} // namespace

std::string test_fallback_prompt(std::string_view title, std::string_view tag_line) {
    std::string out(image_text::kTestFallbackStart);
    out += '"';
    out += title;
    // The parenthesis opened here is closed by kTestFallbackEnd, after the title's second use.
    out += "\" (";
    out += tag_line;
    out += image_text::kTestFallbackMiddle;
    out += '"';
    out += title;
    out += '"';
    out += image_text::kTestFallbackEnd;
    return out;
}

std::string clean_test_answer(std::string_view answer) {
    return std::string(trim_quotes(answer));
}

Awaitable<Reply> run_image_test(StatePtr state, Json body) {
    const std::string prompt = trimmed_member_text(body, "prompt");
    const std::string title = trimmed_member_text(body, "projectName");
    const std::uint16_t port = engine_port_of(get_member(body, "ollamaPort")).value_or(kDefaultEnginePort);
    std::string model = trimmed_member_text(body, "ollamaModel");
    const std::int64_t steps = bounded(body, "steps", 2, 12, 4);
    // Rounds down to a multiple of 64: 700 becomes 640. Both limits are multiples of 64
    // themselves, so rounding cannot leave 256..1024.
    const std::int64_t width = bounded(body, "width", 256, 1024, 512) / 64 * 64;
    const std::int64_t height = bounded(body, "height", 256, 1024, 512) / 64 * 64;

    std::string chosen;
    if (title.empty()) {
        chosen = prompt.empty() ? std::string(image_text::kTestDefaultPrompt) : prompt;
    } else {
        if (model.empty()) {
            // The engine is asked for its active model only when the body names none; if that is
            // empty too, the chat is skipped.
            EngineStatus status = co_await get_engine_status(port, "");
            model = status.active_model;
        }
        const std::string tag_line = tag_line_of(body);
        std::string answer;
        if (!model.empty()) {
            ChatRequest request;
            request.port = port;
            request.model = model;
            request.system = image_text::kTestIllustrationSystem;
            request.user = fill_template(image_text::kTestUserTemplate, {title, tag_line});
            request.temperature = 0.35f;
            request.num_predict = 160;
            auto reply = co_await chat(request, image_timings().test_prompt_limit);
            // A failed chat is no error here: answer stays empty and the template prompt takes
            // over.
            if (reply) answer = clean_test_answer(*reply);
        }
        // The length counts bytes and must exceed 24: "A quiet bicycle workshop" has exactly 24
        // and is rejected.
        chosen = answer.size() > 24 ? fill_template(image_text::kTestSuffixTemplate, {answer})
                                    : test_fallback_prompt(title, tag_line);
    }

    FluxImageRequest request;
    request.base_folder = state->base_dir;
    request.models_folder = state->models_dir;
    request.prompt = std::move(chosen);
    request.width = width;
    request.height = height;
    request.steps = steps;
    request.guidance_scale = 1.0;
    if (prompt.empty()) request.seed = 42;
    request.strength = 0.75;
    auto picture = co_await generate_flux_image(request);
    if (!picture) co_return error_reply(502, picture.error());

    const Json& result = *picture;
    const std::string* data = as_str(get_member(result, "dataUrl"));
    auto elapsed = as_u64(get_member(result, "elapsedMs"));
    const std::string* model_name = as_str(get_member(result, "model"));
    const std::string* device = as_str(get_member(result, "device"));
    Json reply = Json::object();
    reply["ok"] = true;
    reply["isBlack"] = false;
    reply["dataUrl"] = data && !data->empty() ? *data : std::string();
    reply["elapsedMs"] = elapsed.value_or(0);
    reply["model"] = model_name ? *model_name : std::string(image_text::kModelLabel);
    reply["device"] = device ? *device : std::string(image_text::kTestDevice);
    // Reads the model back from the reply, so it must stay below the line that sets it.
    reply["message"] = fill_template(image_text::kTestPassedTemplate, {reply["model"].get<std::string>()});
    co_return json_reply(reply);
}

} // namespace zarn
