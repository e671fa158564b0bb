#pragma once
// 3D concept options of step 05: a few proposals of what physical object to model, written by
// the LLM from the workshop's own content, or four fixed ones built from its idea.
#include <string>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"

namespace zarn {

struct ConceptOptionsRequest {
    std::string title;
    std::string hmw;
    std::string idea;
    std::string purpose;
    std::string design_note;
    EngineSettings engine_settings;
};

// The label of the fixed options: the trimmed idea, else the trimmed title, else a fixed text.
std::string concept_label(const std::string& idea, const std::string& title);

// The four fixed options; names carry the label's first 12 characters, descriptions all of it.
Json fixed_3d_options(const std::string& label);

// The usable rows of the answer's "options" array as options (ids by row position; at most five),
// or an empty array when the answer has no such array.
Json custom_3d_options(const Json& answer);

// Two to five options from the LLM, or the four fixed ones when there is no model, the call
// fails or fewer than two rows are usable. Never fails; keep `request` alive until it returns.
Awaitable<Json> propose_3d_options(const ConceptOptionsRequest& request);

} // namespace zarn
