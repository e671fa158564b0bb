#pragma once
// One 3D prototype from the workshop's chosen idea: the script is the group's own, a built-in
// template, or one built from a part list that the LLM designs (on a dataset object, a template,
// the previous version or the idea alone); a failed LLM-derived script is repaired once by the
// LLM, then replaced by a template chosen by keywords. The engine writes GLB, STL, PNG and SVG
// files into the workshop's 3D folder; the PNG comes back inline and is removed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"

namespace zarn {

struct PlexaModelRequest {
    std::optional<std::string> custom_script; // trimmed; absent when empty
    std::optional<std::string> template_id;   // trimmed; absent when empty
    std::optional<std::string> tevo3d_ref_id; // trimmed; absent when empty
    std::filesystem::path base_dir;           // where the engine program is looked for
    std::filesystem::path out_dir;            // the workshop's 3D folder (made when missing)
    std::string idea;
    std::string purpose;
    std::string design_note;
    std::string iteration_note; // trimmed
    std::optional<Json> previous_parts;
    EngineSettings engine_settings;
};

// The dataset object's description for the part-list prompt.
std::string dataset_base_text(const Json& record);

// {ok, script, parts, previewDataUrl, glbFile, stlFile, blueprintFile, elapsedMs, repaired,
// fallback, templateId, tevo3dRef} or the error text to answer with (400 when it holds the
// engine's syntax-error words, else 502). Keep `request` alive until it returns.
Awaitable<std::expected<Json, std::string>> generate_plexa_model(const PlexaModelRequest& request);

} // namespace zarn
