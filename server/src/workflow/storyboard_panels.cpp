/*
 * Produces nine storyboard panels from four workshop texts, either written by a chat model or
 * taken from built-in titles and descriptions. The built-in set is prepared first and returned
 * when no model is set, the call fails or the answer holds too few panels; the two sources are
 * never mixed. The flag in the result tells whether the panels came from the model.
 */
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_builders.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.35f;
constexpr std::int32_t kTokens = 700;
constexpr std::size_t kPanelCount = 9;

// Steps are counted from 0, so 3 is step 04. A missing step, a missing field and a value that is
// no text all give an empty string, and the prompt is filled regardless.
std::string field_of(const Json& doc, std::uint64_t step, std::string_view name) {
    const Json* fields = ptr_get(doc, "/steps/" + std::to_string(step) + "/fields");
    const std::string* s = fields ? as_str(get_member(*fields, name)) : nullptr;
    return s ? *s : std::string();
}

Json panels_schema() {
    const Json text{{"type", "string"}};
    Json panel = Json::object();
    panel["type"] = "object";
    panel["required"] = Json::array({"title", "desc"});
    panel["additionalProperties"] = false;
    panel["properties"] = Json{{"title", text}, {"desc", text}};
    Json answer = Json::object();
    answer["type"] = "object";
    answer["required"] = Json::array({"panels"});
    answer["additionalProperties"] = false;
    answer["properties"] = Json{{"panels", Json{{"type", "array"}, {"items", panel}}}};
    return answer;
}

} // namespace

Awaitable<StoryboardPanels> generate_storyboard_panels(const EngineSettings& settings, const Json& doc,
                                                       LlmCalls& calls) {
    const std::string scene = field_of(doc, 0, gt::kRequiredFields0[1]);
    const std::string idea = field_of(doc, 3, gt::kRequiredFields3[0]);
    const std::string purpose = field_of(doc, 4, gt::kRequiredFields4[0]);
    const std::string picture = field_of(doc, 4, gt::kRequiredFields4[1]);
    StoryboardPanels built_in{Json::array(), false};
    for (std::size_t k = 0; k < kPanelCount; ++k)
        built_in.panels.push_back(Json{{"title", gt::kPanelTitles[k]}, {"desc", gt::kPanelDescs[k]}});
    if (is_blank(settings.model)) co_return built_in;

    const ChatRequest request{
        .port = settings.port,
        .model = settings.model,
        .system = std::string(facilitator_prompt()),
        .user = fill_template(gt::kPanelsPrompt, {scene, idea, purpose, picture}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = panels_schema(),
    };
    auto answer = co_await calls.chat_json(request);
    if (!answer || !answer->is_object() || answer->empty()) co_return built_in;
    const Json* panels = get_member(*answer, "panels");
    // Fewer than nine panels are refused as a whole, while a longer answer is cut: 11 panels give
    // the first nine. The entries are passed on as they come, so their shape rests on
    // panels_schema.
    if (!panels || !panels->is_array() || panels->size() < kPanelCount) co_return built_in;
    Json first = Json::array();
    for (std::size_t k = 0; k < kPanelCount; ++k) first.push_back((*panels)[k]);
    co_return StoryboardPanels{std::move(first), true};
}

} // namespace zarn
