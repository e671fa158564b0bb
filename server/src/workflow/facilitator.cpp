/*
 * Builds the facilitator's prompts and answer schemas, sends the chat requests and turns the
 * model's answers into trimmed values. The public schema functions end in `object_schema`, so a
 * request lists the members it wants and the reading side looks up the same names. Reading stays
 * tolerant all the same: a member that is missing or of the wrong type is skipped. A failed call
 * gives nothing, which leaves the fallback to the caller. Apart from the English prompt, built on
 * first use, nothing is kept between calls.
 */
#include "workflow/facilitator.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kReplyTemperature = 0.2f;
constexpr std::int32_t kReplyTokens = 480;

// Compares the whole value, so the caller has to trim it first; a longer text that merely contains
// a placeholder does not match.
bool is_placeholder(std::string_view value) {
    return std::find(gt::kReplyPlaceholders.begin(), gt::kReplyPlaceholders.end(), value) !=
           gt::kReplyPlaceholders.end();
}

Json string_type() {
    return Json{{"type", "string"}};
}

// An object with exactly these members, all required, in this order.
Json object_schema(const std::vector<std::pair<std::string_view, Json>>& members) {
    Json properties = Json::object();
    Json required = Json::array();
    // One loop fills both lists, so a member cannot be described in `properties` and be forgotten
    // in `required`.
    for (const auto& [name, schema] : members) {
        properties[std::string(name)] = schema;
        required.push_back(name);
    }
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

Json object_schema_of(std::span<const std::string_view> names, const Json& member) {
    std::vector<std::pair<std::string_view, Json>> members;
    for (std::string_view n : names) members.emplace_back(n, member);
    return object_schema(members);
}

} // namespace

std::string_view facilitator_prompt() {
    return gt::kFacilitatorPrompt;
}

std::string_view facilitator_prompt_english() {
    // Built once, on the first call, and kept until the program ends; a plain local string would
    // leave the returned view dangling.
    static const std::string text = std::string(gt::kFacilitatorPrompt) + std::string(gt::kEnglishSuffix);
    return text;
}

bool prefers_english(std::string_view text, std::size_t min_letters) {
    LetterCounts counts = count_letters(text);
    // With `min_letters` 8, ten ASCII letters beside four ideographs read as English (10 > 8);
    // beside five they do not, as 10 > 10 fails.
    return counts.ascii_letters >= min_letters && counts.ascii_letters > 2 * counts.cjk_ideographs;
}

Json string_object_schema(std::span<const std::string_view> names) {
    return object_schema_of(names, string_type());
}

std::string optional_prompt_line(std::string_view form, std::string_view value) {
    // Spaces count as a value here, so a caller that wants no line for blank text trims it first.
    return value.empty() ? std::string() : fill_template(form, {value});
}

Json string_lists_schema(std::span<const std::string_view> keys) {
    return object_schema_of(keys, Json{{"type", "array"}, {"items", string_type()}});
}

std::vector<std::string> trimmed_strings(const Json& answer, std::string_view key) {
    std::vector<std::string> out;
    const Json* list = get_member(answer, key);
    if (!list || !list->is_array()) return out;
    for (const Json& item : *list) {
        const std::string* s = as_str(item);
        if (!s) continue;
        std::string_view t = trim(*s);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

Awaitable<std::optional<std::vector<std::string>>>
first_listed_texts(LlmCalls& calls, const ChatRequest& request, std::string_view key, std::size_t count) {
    auto answer = co_await calls.chat_json(request);
    if (!answer) co_return std::nullopt;
    std::vector<std::string> texts = trimmed_strings(*answer, key);
    // Blank and non-string entries are gone before this count: with `count` 3, the list "a", " ",
    // "b" gives nothing, while four usable texts are cut to the first three.
    if (texts.size() < count) co_return std::nullopt;
    texts.resize(count);
    co_return texts;
}

// `names` is read again after the model has answered, so the caller must keep the array and its
// texts alive until the coroutine has finished.
Awaitable<std::optional<StepReply>> compose_step_reply(std::string_view message, std::string_view title,
                                                       std::span<const std::string_view> names,
                                                       std::string_view model, const Json& fields_copy,
                                                       std::uint16_t port, LlmCalls& calls) {
    if (is_blank(model)) co_return std::nullopt;
    const std::string* lang = as_str(get_member(fields_copy, "__lang"));
    const bool english = lang && *lang == "en";

    const std::string fields_json = dump_json(fields_copy);
    const std::string names_text = join_field_names(names);
    const std::vector<std::pair<std::string_view, Json>> answer_members = {
        {"fields", string_object_schema(names)}, {"reply", string_type()}};
    const ChatRequest request{
        .port = port,
        .model = std::string(model),
        .system = std::string(english ? facilitator_prompt_english() : facilitator_prompt()),
        .user = fill_template(gt::kTurnPrompt, {title, fields_json, names_text, message,
                                                english ? gt::kReplyStyleEnglish : gt::kReplyStyleChinese}),
        .temperature = kReplyTemperature,
        .num_predict = kReplyTokens,
        .format = object_schema(answer_members),
    };
    auto answer = co_await calls.chat_json(request);
    if (!answer) co_return std::nullopt;

    StepReply out;
    if (const Json* fields = get_member(*answer, "fields"); fields && fields->is_object()) {
        // Going through the wanted names, not the answer's members, gives the pairs the order of
        // `names` and ignores anything else the model added. A skipped value leaves no pair at
        // all, so a caller cannot count on one pair per name.
        for (std::string_view name : names) {
            const std::string* value = as_str(get_member(*fields, name));
            if (!value) continue;
            std::string_view v = trim(*value);
            if (v.empty() || is_placeholder(v)) continue;
            out.pairs.emplace_back(std::string(name), std::string(v));
        }
    }
    if (const std::string* reply = as_str(get_member(*answer, "reply")))
        out.reply = std::string(trim(*reply));
    co_return out;
}

} // namespace zarn
