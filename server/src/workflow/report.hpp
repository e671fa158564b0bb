#pragma once
// The project report: one Chinese Markdown text over the six steps, either the fixed template
// filled with the steps' fields and three report facts, or the model's text written from an
// evidence object of the same data, taken only when it carries the first and the last chapter
// heading. The report is Chinese whatever the workshop's language.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

// The text of the field `field` of the step `step` (/steps/{step}/fields/{field}) when it is a
// string, else "".
std::string step_field_text(const Json& doc, std::uint64_t step, std::string_view field);

// The report fact `fact_id` (the member of that name of /report/facts) when it is a string (an
// empty one stays empty), else the placeholder.
std::string report_fact_text(const Json& doc, std::string_view fact_id);

// The 27-member object the model writes its report from.
Json report_evidence(const Json& doc);

// The template filled from the document.
std::string template_report(const Json& doc);

struct ProjectReport {
    std::string markdown;
    bool ai_powered = false; // the model's text was taken
};

// The model's report when `use_local_model` is set, the model name is not blank and its answer
// carries both headings; the template otherwise. One chat call at most; never fails; `doc` is
// read only (keep it and `settings` alive until the call returns).
Awaitable<ProjectReport> generate_project_report(const Json& doc, const EngineSettings& settings,
                                                 bool use_local_model, LlmCalls& calls = live_llm_calls());

} // namespace zarn
