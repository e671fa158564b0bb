/*
 * Turns the request's `sdParams` object into a filled SdParams without an error path. Lookups run
 * against the object, or against an empty one when it is missing or no object, so the defaults
 * need no separate branch. The rule decides the lower bounds and where `steps` may come from;
 * upper limits are left to the caller.
 */
#include "image/sd_params.hpp"

#include "util/text.hpp"

namespace zarn {

namespace {

std::string trimmed(const Json* value) {
    const std::string* s = as_str(value);
    return s ? std::string(trim(*s)) : std::string();
}

} // namespace

SdParams read_sd_params(const Json& body, SdParamsRule rule) {
    SdParams p;
    const Json* params = get_member(body, "sdParams");
    if (params && !params->is_object()) params = nullptr;
    const Json empty = Json::object();
    const Json& sd = params ? *params : empty;

    // The lower bound applies under the prototype rule alone: a width of 0 is dropped there, while
    // slide and frame pass it on.
    auto integer = [&](std::string_view key, std::int64_t min) -> std::optional<std::int64_t> {
        auto v = as_i64(get_member(sd, key));
        if (!v || (rule == SdParamsRule::prototype && *v < min)) return std::nullopt;
        return v;
    };
    p.width = integer("width", 1);
    p.height = integer("height", 1);
    p.seed = integer("seed", 0);
    p.prompt_prefix = trimmed(get_member(sd, "promptPrefix"));
    p.negative_prompt = trimmed(get_member(sd, "negativePrompt"));
    // A top-level `imageBackend` wins by being there: a non-string value gives "auto" without a
    // look at `sdParams.backend`.
    if (const Json* top = get_member(body, "imageBackend")) {
        p.backend = as_str(top) ? trimmed(top) : "auto";
    } else if (const std::string* b = as_str(get_member(sd, "backend"))) {
        p.backend = std::string(trim(*b));
    }
    switch (rule) {
    case SdParamsRule::prototype:
        p.steps = as_i64(get_member(sd, "steps"))
                      .or_else([&] { return as_i64(get_member(body, "steps")); })
                      .value_or(6);
        break;
    case SdParamsRule::slide:
        p.steps = as_i64(get_member(sd, "steps")).value_or(8);
        break;
    case SdParamsRule::frame:
        if (const Json* s = get_member(sd, "steps")) {
            p.steps = as_i64(s).value_or(8);
        } else {
            p.steps = as_i64(get_member(body, "steps")).value_or(8);
        }
        break;
    }
    if (auto g = as_f64(get_member(sd, "guidanceScale"))) p.guidance_scale = *g;
    return p;
}

} // namespace zarn
