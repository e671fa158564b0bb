/*
 * Asks the LLM for a list of objects to model and falls back to a fixed list whenever the reply
 * cannot be used. The label is worked out first because each fallback needs it; then come the chat
 * request with its JSON schema, the filter over the returned rows and a check on how many are
 * left. Both sources give objects with the same five keys, so a caller can treat them alike.
 */
#include "plexa/concept_options.hpp"

#include <fmt/format.h>

#include "ollama/chat_client.hpp"
#include "plexa/plexa_texts.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

constexpr std::size_t kMaxOptions = 5;
constexpr std::size_t kShortLabelChars = 12;

// The schema sets the shape only. It neither limits the number of rows nor forbids blank text, so
// custom_3d_options checks both itself.
Json options_schema() {
    Json text = {{"type", "string"}};
    Json row = {
        {"type", "object"},
        {"properties", {{"name", text}, {"category", text}, {"description", text}, {"dimensions", text}}},
        {"required", {"name", "category", "description", "dimensions"}}};
    return Json{{"type", "object"},
                {"required", {"options"}},
                {"properties", {{"options", {{"type", "array"}, {"items", std::move(row)}}}}}};
}

// The fallback stands in for a member that gives no string. A blank string is not replaced: it is
// trimmed to "" and kept.
std::string trimmed_or(const Json& row, std::string_view key, std::string_view fallback) {
    const std::string* s = as_str(get_member(row, key));
    return s ? std::string(trim(*s)) : std::string(fallback);
}

} // namespace

std::string concept_label(const std::string& idea, const std::string& title) {
    if (std::string_view t = trim(idea); !t.empty()) return std::string(t);
    if (std::string_view t = trim(title); !t.empty()) return std::string(t);
    return std::string(plexa_text::kDefaultLabel);
}

Json fixed_3d_options(const std::string& label) {
    const std::string short_label(take_chars(label, kShortLabelChars));
    Json options = Json::array();
    for (const auto& o : plexa_text::kFixedOptions) {
        options.push_back(Json{{"id", o.id},
                               {"name", fill_template(o.name, {short_label})},
                               {"category", o.category},
                               {"description", fill_template(o.description, {label})},
                               {"dimensions", o.dimensions}});
    }
    return options;
}

Json custom_3d_options(const Json& answer) {
    Json options = Json::array();
    const Json* rows = get_member(answer, "options");
    if (!rows || !rows->is_array()) return options;
    // The limit counts the rows accepted, not the rows read, so an unusable row does not take up a
    // place.
    for (std::size_t i = 0; i < rows->size() && options.size() < kMaxOptions; ++i) {
        const Json& row = (*rows)[i];
        const std::string* name = as_str(get_member(row, "name"));
        const std::string* description = as_str(get_member(row, "description"));
        if (!name || !description || is_blank(*name) || is_blank(*description)) continue;
        // The id follows the row's position in the answer: if the second of three rows is skipped,
        // the ids are ctx-opt-1 and ctx-opt-3, unique but with a gap.
        options.push_back(Json{{"id", fmt::format("ctx-opt-{}", i + 1)},
                               {"name", std::string(trim(*name))},
                               {"category", trimmed_or(row, "category", plexa_text::kCustomCategory)},
                               {"description", std::string(trim(*description))},
                               {"dimensions", trimmed_or(row, "dimensions", "")}});
    }
    return options;
}

Awaitable<Json> propose_3d_options(const ConceptOptionsRequest& r) {
    const std::string label = concept_label(r.idea, r.title);
    if (is_blank(r.engine_settings.model)) co_return fixed_3d_options(label);
    ChatRequest request;
    request.port = r.engine_settings.port;
    request.model = r.engine_settings.model;
    request.system = std::string(plexa_text::kOptionsSystem);
    request.user =
        fill_template(plexa_text::kOptionsUser, {r.title, r.hmw, r.idea, r.purpose, r.design_note});
    request.temperature = 0.45f;
    request.num_predict = 700;
    request.format = options_schema();
    auto answer = co_await chat_json(request);
    if (!answer || !answer->is_object()) co_return fixed_3d_options(label);
    Json options = custom_3d_options(*answer);
    // A single usable row is dropped and the whole fixed list returned; the two sources are not
    // mixed.
    if (options.size() < 2) co_return fixed_3d_options(label);
    co_return options;
}

} // namespace zarn
