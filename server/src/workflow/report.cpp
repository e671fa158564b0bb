/*
 * Turns a workshop document into a project report, either by filling a fixed template or by giving
 * the model the same kind of values as JSON evidence. Tables in `report_texts.hpp` say which
 * values go where, and `value_text` resolves each text entry against the document. The model's
 * text is used only when it contains two expected headings; every other outcome ends in the
 * template report. The document is only read.
 */
#include "workflow/report.hpp"

#include <vector>

#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/report_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace rt = report_text;

constexpr std::size_t kDigestChars = 120;
constexpr float kPolishTemperature = 0.25f;
constexpr std::int32_t kPolishTokens = 2600;

// The fallback replaces a missing value or a non-string, but not an empty string: a title stored
// as "" stays empty.
std::string text_or(const Json* value, std::string_view fallback = {}) {
    const std::string* text = as_str(value);
    return text ? *text : std::string(fallback);
}

std::string members_text(const Json& doc) {
    return text_or(get_member(doc, "members"));
}

// One line per activity log with a text summary, in step order, then in the order of the logs.
Json log_digest(const Json& doc) {
    Json lines = Json::array();
    // Steps are stored from zero but numbered from one in the lines, so index 2 is written as 3.
    for (std::uint64_t i = 0; i < kStepCount; ++i) {
        const Json* step = step_at(doc, i);
        const Json* logs = step ? get_member(*step, "activityLogs") : nullptr;
        if (!logs || !logs->is_array()) continue;
        const std::string number = std::to_string(i + 1);
        for (const Json& log : *logs) {
            // An empty summary still makes a line, while a log without a text summary makes none.
            // The cut applies to each log, so the number of lines is not limited.
            if (const std::string* summary = as_str(get_member(log, "summary")))
                lines.push_back(fill_template(rt::kDigestLine, {number, take_chars(*summary, kDigestChars)}));
        }
    }
    return lines;
}

std::size_t photo_count(const Json& doc) {
    std::size_t count = 0;
    for (std::uint64_t i = 0; i < kStepCount; ++i) {
        const Json* step = step_at(doc, i);
        const Json* photos = step ? get_member(*step, "boardPhotos") : nullptr;
        if (photos && photos->is_array()) count += photos->size();
    }
    return count;
}

// Gives one text for a table entry. A new source needs a case here, or it ends in the empty text
// at the bottom.
std::string value_text(const Json& doc, const rt::Value& value) {
    switch (value.source) {
    case rt::Source::title:
        return text_or(get_member(doc, "title"), rt::kDefaultTitle);
    case rt::Source::team_name:
        return text_or(get_member(doc, "teamName"));
    case rt::Source::members:
        return members_text(doc);
    case rt::Source::chosen_topic:
        return text_or(ptr_get(doc, "/steps/0/chosen"));
    case rt::Source::hmw_choice:
        return text_or(ptr_get(doc, "/steps/2/hmwChoice"));
    case rt::Source::step_field:
        return step_field_text(doc, static_cast<std::uint64_t>(value.step), value.key);
    case rt::Source::fact:
        return report_fact_text(doc, value.key);
    case rt::Source::members_or_fact:
        // The stored members win when not empty. Otherwise the fact of the same entry is used,
        // which brings its own placeholder when it is missing.
        if (std::string members = members_text(doc); !members.empty())
            return fill_template(rt::kMembersLine, {members});
        return report_fact_text(doc, value.key);
    case rt::Source::log_digest:
    case rt::Source::photo_count:
        break; // not texts: only the evidence carries them
    }
    return {};
}

} // namespace

// A missing step, missing field or non-string gives an empty text, unlike `report_fact_text`,
// which gives a visible placeholder.
std::string step_field_text(const Json& doc, std::uint64_t step, std::string_view field) {
    const Json* s = step_at(doc, step);
    const Json* fields = s ? get_member(*s, "fields") : nullptr;
    return text_or(fields ? get_member(*fields, field) : nullptr);
}

std::string report_fact_text(const Json& doc, std::string_view fact_id) {
    // A fact id is a member name: "a/b" names one member, not a path.
    const Json* report = get_member(doc, "report");
    const Json* facts = report ? get_member(*report, "facts") : nullptr;
    return text_or(facts ? get_member(*facts, fact_id) : nullptr, rt::kFactPlaceholder);
}

Json report_evidence(const Json& doc) {
    Json evidence = Json::object();
    for (const rt::EvidenceMember& member : rt::kEvidence) {
        // Creates the member at once, so each key of the table is in the evidence even when its
        // value turns out empty.
        Json& slot = evidence[std::string(member.key)];
        switch (member.value.source) {
        // The digest stays an array and the photo count a number; the remaining sources become
        // strings.
        case rt::Source::log_digest:
            slot = log_digest(doc);
            break;
        case rt::Source::photo_count:
            slot = photo_count(doc);
            break;
        default:
            slot = value_text(doc, member.value);
        }
    }
    return evidence;
}

std::string template_report(const Json& doc) {
    std::string out;
    for (const rt::Block& block : rt::kTemplate) {
        if (!out.empty()) out += "\n\n";
        out += block.heading;
        // A block without a body is a heading alone, and its values are not read.
        if (block.body.empty()) continue;
        std::vector<std::string> values;
        for (std::size_t k = 0; k < block.count; ++k) values.push_back(value_text(doc, block.values[k]));
        // The views point into `values`, so they are made only after the last `push_back`, which
        // could otherwise move the strings, and `values` must outlive the `fill_template` call.
        const std::vector<std::string_view> views(values.begin(), values.end());
        out += '\n';
        out += fill_template(block.body, views);
    }
    return out;
}

// `doc` is read again after the wait when the template is needed, so the caller must keep it alive
// until the coroutine ends, not just until the request is sent.
Awaitable<ProjectReport> generate_project_report(const Json& doc, const EngineSettings& settings,
                                                 bool use_local_model, LlmCalls& calls) {
    // Both conditions are needed for a request; a blank model name leads straight to the template.
    if (use_local_model && !is_blank(settings.model)) {
        ChatRequest request;
        request.port = settings.port;
        request.model = settings.model;
        request.system = std::string(facilitator_prompt());
        request.user = std::string(rt::kPolishPrompt) + dump_json_pretty(report_evidence(doc));
        request.temperature = kPolishTemperature;
        request.num_predict = kPolishTokens;
        ChatResult answer = co_await calls.chat(request);
        // Both headings may stand anywhere in the answer and in either order. A failed request or
        // an answer lacking one of them falls through to the template, so the caller gets a report
        // and not an error.
        if (answer && answer->find(rt::kPolishHeadings[0]) != std::string::npos &&
            answer->find(rt::kPolishHeadings[1]) != std::string::npos)
            co_return ProjectReport{std::move(*answer), true};
    }
    co_return ProjectReport{template_report(doc), false};
}

} // namespace zarn
