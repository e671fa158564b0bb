/*
 * Turns a request into model files on disk and a JSON answer. The stages wait for one another:
 * find the engine and make the folder, choose a script, run it, repair or replace it if need be,
 * then collect the preview. The script comes from the caller, a template or a part list designed
 * by the LLM, and an empty one after that choice means the fallback template. File names are drawn
 * once and shared by all attempts, so a later run writes to the same paths as an earlier one. The
 * coroutine refers to the request throughout, so the caller must keep it alive.
 */
#include "plexa/generation.hpp"

#include <chrono>
#include <system_error>
#include <vector>

#include "ollama/chat_client.hpp"
#include "plexa/engine_discovery.hpp"
#include "plexa/engine_runs.hpp"
#include "plexa/part_design.hpp"
#include "plexa/plexa_settings.hpp"
#include "plexa/plexa_texts.hpp"
#include "plexa/templates.hpp"
#include "plexa/tevo3d.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxComponents = 18;

std::string text_member(const Json& record, std::string_view key, std::string_view fallback) {
    const std::string* s = as_str(get_member(record, key));
    return s ? *s : std::string(fallback);
}

// The id doubles as the name when the record has none.
Json dataset_reference(const std::string& id, const Json& record) {
    return Json{{"id", id},
                {"name", text_member(record, "name", id)},
                {"family", text_member(record, "family", "")},
                {"dataset", text_member(record, "dataset", "tevo3d")},
                {"datasetUrl", text_member(record, "dataset_url", kDatasetCollectionUrl)}};
}

struct Outputs {
    std::string id;
    std::string glb, stl, png, svg; // file names
};

// Keeps the first 12 of the id's 32 hex digits; the shared stem "proto_<id>" marks the four files
// as one set.
Outputs name_outputs() {
    Outputs o;
    o.id = uuid_v4_simple().substr(0, 12);
    o.glb = "proto_" + o.id + ".glb";
    o.stl = "proto_" + o.id + ".stl";
    o.png = "proto_" + o.id + ".png";
    o.svg = "proto_" + o.id + ".svg";
    return o;
}

// Where the engine is and whether the folder could be made; blocking.
struct Preparation {
    std::optional<fs::path> engine;
    std::string folder_error;
};

Preparation prepare(const PlexaModelRequest& r) {
    Preparation p;
    p.engine = find_plexa_executable(r.base_dir);
    // Returns before the folder is made, so a request without an engine leaves no folder behind.
    // folder_error is empty here too, so the caller has to test `engine` first.
    if (!p.engine) return p;
    std::error_code ec;
    fs::create_directories(r.out_dir, ec);
    if (ec) p.folder_error = ec.message();
    return p;
}

// The PNG as a data URL (the file is then removed) and whether the SVG was drawn; blocking.
struct Collected {
    std::expected<std::string, std::string> preview;
    bool has_blueprint = false;
};

Collected collect(const fs::path& png, const fs::path& svg) {
    Collected c{read_file(png)};
    // The raw bytes are replaced by their data URL in place; a read error stays in `preview` for
    // the caller to report.
    if (c.preview) *c.preview = data_url("image/png", *c.preview);
    std::error_code ec;
    // Comes after the read, and also runs when the read failed. A failed removal is ignored.
    fs::remove(png, ec);
    c.has_blueprint = fs::is_regular_file(svg, ec);
    return c;
}

} // namespace

std::string dataset_base_text(const Json& record) {
    const std::string name = text_member(record, "name", "3D Object");
    const std::string category = text_member(record, "family", "");
    const std::string count = std::to_string(as_u64(get_member(record, "parts")).value_or(0));
    std::string components;
    std::size_t found = 0;
    const std::string program = text_member(record, "program", "");
    for (std::string_view line : split_lines(program)) {
        // The limit counts names kept, not lines read, so other lines of the program do not use it
        // up.
        if (found == kMaxComponents) break;
        line = trim(line);
        if (!line.starts_with(plexa_text::kComponentLinePrefix)) continue;
        line.remove_prefix(plexa_text::kComponentLinePrefix.size());
        // Takes the text up to the first colon, or all of the rest when there is none, since
        // substr() accepts npos as a length.
        std::string_view name_part = trim(line.substr(0, line.find(':')));
        if (name_part.empty()) continue;
        // The old value is tested: the first name sees 0 and gets no joiner, the later ones do.
        if (found++) components += plexa_text::kComponentJoin;
        components += name_part;
    }
    if (components.empty()) return fill_template(plexa_text::kBaseModel, {name, category, count});
    return fill_template(plexa_text::kBaseModelWithComponents, {name, category, count, components});
}

// A dataset or LLM call that returns no result does not end the request; the work goes on with
// less to build on. An error is returned for a missing engine, a folder that cannot be made, a
// failed run with no attempt left, or an unreadable preview.
Awaitable<std::expected<Json, std::string>> generate_plexa_model(const PlexaModelRequest& request) {
    // Taken before the preparation, so elapsedMs covers the search, the LLM calls and all runs. A
    // steady clock is not moved by changes of the system time.
    const auto started = std::chrono::steady_clock::now();
    auto prep_work = [&] { return prepare(request); };
    const Preparation prep = co_await run_blocking(prep_work);
    if (!prep.engine) co_return std::unexpected(std::string(plexa_text::kEngineMissing));
    if (!prep.folder_error.empty())
        co_return std::unexpected(fill_template(plexa_text::kOutputDirFailed, {prep.folder_error}));

    // If the lookup gives null, the request goes on as if no template had been named. A chosen
    // template is also its own fallback; otherwise one is matched from the texts, so there is a
    // fallback in either case.
    const PlexaTemplate* chosen = request.template_id ? find_plexa_template(*request.template_id) : nullptr;
    const PlexaTemplate& fallback_template =
        chosen ? *chosen : match_plexa_template(request.idea, request.design_note);

    std::string script;
    Json parts; // null unless a part list was designed
    Json tevo3d_ref;
    bool from_parts = false;

    PartDesignRequest design;
    design.idea = request.idea;
    design.purpose = request.purpose;
    design.design_note = request.design_note;
    design.iteration_note = request.iteration_note;
    design.engine_settings = request.engine_settings;
    bool ask_llm = false;
    bool size_phrases = false;
    // The order of the branches is their priority. A chosen template with an iteration note goes
    // to the LLM as base text, even if previous parts came along; without a note its script is
    // used as it stands. Previous parts without a note are not passed on, and the request is
    // designed afresh if a model is set.
    if (request.custom_script) {
        script = extract_fenced_block(*request.custom_script);
    } else if (request.tevo3d_ref_id) {
        const std::string& id = *request.tevo3d_ref_id;
        // Set before the fetch, so that the LLM at least gets the id when no record comes back.
        design.base_text = fill_template(plexa_text::kBaseModelId, {id});
        auto record = co_await fetch_tevo3d_object(id);
        if (record) {
            tevo3d_ref = dataset_reference(id, *record);
            design.base_text = dataset_base_text(*record);
        }
        ask_llm = size_phrases = true;
    } else if (request.previous_parts && !request.iteration_note.empty() && !chosen) {
        design.previous_parts = request.previous_parts;
        ask_llm = size_phrases = true;
    } else if (chosen && !request.iteration_note.empty()) {
        design.base_text = fill_template(plexa_text::kBaseTemplate, {chosen->name, chosen->description});
        ask_llm = true;
    } else if (chosen) {
        script = std::string(chosen->script);
    } else if (!is_blank(request.engine_settings.model)) {
        ask_llm = true;
    }
    if (ask_llm) {
        std::optional<Json> designed = co_await design_parts_with_llm(design);
        if (designed) {
            // Done before the script is made, so that the script and the returned parts carry the
            // same sizes.
            if (size_phrases) apply_size_phrases(*designed, request.iteration_note);
            std::string made = parts_to_plexa_script(*designed);
            // A part list that yields no script is dropped as a whole: `parts` stays null and the
            // fallback below takes over.
            if (!made.empty()) {
                script = std::move(made);
                parts = std::move(*designed);
                from_parts = true;
            }
        }
    }
    bool fallback = false, repaired = false;
    // Empty when no model is set and nothing else applied, when the design gave nothing usable, or
    // when no text came out of the custom script.
    if (script.empty()) {
        script = std::string(fallback_template.script);
        fallback = true;
    }

    const Outputs names = name_outputs();
    auto job = [&](std::string text) {
        return PlexaRunJob{*prep.engine,
                           std::move(text),
                           request.out_dir / names.glb,
                           request.out_dir / names.stl,
                           request.out_dir / names.png,
                           request.out_dir / names.svg};
    };
    // The jobs are named locals because run_plexa_on_thread keeps a reference to them while it is
    // awaited.
    const PlexaRunJob first = job(script);
    PlexaRunResult ran = co_await run_plexa_on_thread(first);
    if (!ran) {
        // Only a script made from designed parts gets further attempts. A custom or template
        // script that fails ends the request with the engine's own error text.
        if (!from_parts) co_return std::unexpected(std::move(ran.error()));
        bool fixed = false;
        ChatRequest repair;
        repair.port = request.engine_settings.port;
        repair.model = request.engine_settings.model;
        repair.system = std::string(plexa_text::kRepairSystem);
        repair.user = fill_template(plexa_text::kRepairUser, {script, ran.error()});
        repair.temperature = 0.15f;
        repair.num_predict = 900;
        auto answer = co_await chat(repair);
        if (answer) {
            std::string repaired_script = extract_fenced_block(*answer);
            if (!repaired_script.empty()) {
                const PlexaRunJob second_job = job(repaired_script);
                PlexaRunResult second = co_await run_plexa_on_thread(second_job);
                if (second) {
                    // Replaced only once the second run has succeeded, so the script returned is
                    // one that ran.
                    script = std::move(repaired_script);
                    repaired = fixed = true;
                }
            }
        }
        if (!fixed) {
            script = std::string(fallback_template.script);
            // Both flags are set here: together they mean that the repair failed and the template
            // was run instead, while `fallback` alone means that there was no script to begin
            // with.
            repaired = fallback = true;
            const PlexaRunJob third_job = job(script);
            PlexaRunResult third = co_await run_plexa_on_thread(third_job);
            if (!third) co_return std::unexpected(std::move(third.error()));
        }
    }

    const fs::path png = request.out_dir / names.png, svg = request.out_dir / names.svg;
    auto collect_work = [&] { return collect(png, svg); };
    Collected collected = co_await run_blocking(collect_work);
    if (!collected.preview)
        co_return std::unexpected(fill_template(plexa_text::kPreviewReadFailed, {collected.preview.error()}));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::string template_id;
    // A chosen template is named even if the LLM reworked it. The id stays empty when no template
    // was chosen and none was fallen back on.
    if (chosen)
        template_id = chosen->id;
    else if (fallback)
        template_id = fallback_template.id;
    // A missing blueprint gives an empty file name and the request still succeeds, unlike a
    // missing preview above. "parts" and "tevo3dRef" are null where they do not apply.
    co_return Json{{"ok", true},
                   {"script", script},
                   {"parts", std::move(parts)},
                   {"previewDataUrl", std::move(*collected.preview)},
                   {"glbFile", names.glb},
                   {"stlFile", names.stl},
                   {"blueprintFile", collected.has_blueprint ? names.svg : std::string()},
                   {"elapsedMs", static_cast<std::uint64_t>(elapsed.count())},
                   {"repaired", repaired},
                   {"fallback", fallback},
                   {"templateId", template_id},
                   {"tevo3dRef", std::move(tevo3d_ref)}};
}

} // namespace zarn
