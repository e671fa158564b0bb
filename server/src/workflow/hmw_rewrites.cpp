/*
 * Turns a group's draft question into three rewrites, in the language of the draft. The four
 * elements of step 03 are read first and fill both the built-in rewrites and the model's prompt.
 * The built-in set is ready before the request, so a blank model name, a failed call or a short
 * answer all end in it.
 */
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.5f;
constexpr std::int32_t kTokens = 450;
constexpr std::size_t kEnglishLetters = 8;
constexpr std::size_t kCount = 3;

// Target user, situation, barrier, desired outcome: the string as stored, or its default.
std::array<std::string, 4> hmw_elements(const Json& fields) {
    // Fields 2 to 5 are paired by position with defaults 0 to 3, so both lists have to keep the
    // same order.
    const std::array<std::string_view, 4> keys = {gt::kRequiredFields2[2], gt::kRequiredFields2[3],
                                                  gt::kRequiredFields2[4], gt::kRequiredFields2[5]};
    std::array<std::string, 4> out;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string* s = as_str(get_member(fields, keys[k]));
        // A stored empty string is kept; the default is for a missing or non-string value.
        out[k] = s ? *s : std::string(gt::kHmwFieldDefaults[k]);
    }
    return out;
}

} // namespace

Awaitable<HmwRewrites> rewrite_hmw(std::string_view draft, std::string_view additional, const Json& fields,
                                   std::string_view model, std::uint16_t port, LlmCalls& calls) {
    const auto [u, s, b, d] = hmw_elements(fields);
    const bool english = prefers_english(draft, kEnglishLetters);
    const auto& t = english ? gt::kHmwBuiltInEnglish : gt::kHmwBuiltInChinese;
    HmwRewrites built_in;
    // The two languages name the elements in a different order, so each set of templates has its
    // own argument lists. In the first one, for instance, the barrier comes second in English and
    // third in Chinese.
    if (english) {
        built_in.rewrites = {fill_template(t[0], {u, b, s, d}), fill_template(t[1], {u, d, s}),
                             fill_template(t[2], {b, u})};
    } else {
        built_in.rewrites = {fill_template(t[0], {u, s, b, d}), fill_template(t[1], {s, u, d}),
                             fill_template(t[2], {b, u, s, d})};
    }
    if (is_blank(model)) co_return built_in;

    static constexpr std::array<std::string_view, 1> kKeys = {"rewrites"};
    // Trimmed first, so that blank extra text leaves the line out of the prompt.
    const std::string extra =
        optional_prompt_line(english ? gt::kHmwExtraEnglish : gt::kHmwExtraChinese, trim(additional));
    const ChatRequest request{
        .port = port,
        .model = std::string(model),
        .system = std::string(english ? facilitator_prompt_english() : facilitator_prompt()),
        .user = fill_template(english ? gt::kHmwPromptEnglish : gt::kHmwPromptChinese,
                              {draft, u, s, b, d, extra}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = string_lists_schema(kKeys),
    };
    auto rewrites = co_await first_listed_texts(calls, request, kKeys[0], kCount);
    // Two usable rewrites are not topped up from the built-in ones: fewer than three means the
    // whole built-in set.
    if (!rewrites) co_return built_in;
    co_return HmwRewrites{std::move(*rewrites), true};
}

} // namespace zarn
