/*
 * Makes one picture for a workshop and records it in the workshop's gallery. The request is read
 * against a first load of the document, which also supplies the prompt texts; the picture is then
 * generated, given the sketch look unless the style is photorealistic, and stored. Storing works
 * on a second, fresh copy, because generation is slow and the document may change meanwhile. For
 * that reason the shape check runs twice, and the first load is never written back. File access
 * and the sketch filter go through run_blocking.
 */
#include "image/prototype_image.hpp"

#include <fmt/format.h>

#include "image/flux_image.hpp"
#include "image/image_texts.hpp"
#include "image/pencil_sketch.hpp"
#include "image/sd_params.hpp"
#include "image/step05.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

// What one request asks for, read before the picture is made.
struct PrototypeRequest {
    std::string scenario;
    std::string style;
    std::string note; // the trimmed iteration note
    std::int64_t prototype_type = 0;
    // Points into the request body, so the body must stay alive and unchanged until the store step
    // has run; the coroutine owns it by value.
    const std::string* lang = nullptr; // /engine/lang of the body, when a string
    SdParams params;
};

// Scenario and style take the body's value, then the one stored in the document, then a fixed
// default.
PrototypeRequest read_request(const Json& body, const Json& doc) {
    PrototypeRequest r;
    r.scenario = body_or_doc_text(body, "scenario", doc, "/steps/4/prototypeScenario", "app");
    r.style = body_or_doc_text(body, "style", doc, "/steps/4/prototypeStyle", "modern-ui");
    if (const std::string* note = as_str(get_member(body, "iterationNote")))
        r.note = std::string(trim(*note));
    // The same precedence for the number: body, then document, then 0.
    r.prototype_type = as_i64(get_member(body, "prototypeType"))
                           .or_else([&] { return as_i64(ptr_get(doc, "/steps/4/prototypeImage")); })
                           .value_or(0);
    r.lang = as_str(ptr_get(body, "/engine/lang"));
    r.params = read_sd_params(body, SdParamsRule::prototype);
    return r;
}

// The engine member matters only when a language will be written into it. Absent or null is fine,
// as the store step makes an object of it; other types are refused, because a key cannot be set on
// them.
bool shape_ok(const Json& doc, bool copies_lang) {
    if (!step05_writable(doc)) return false;
    if (!copies_lang) return true;
    const Json* engine = get_member(doc, "engine");
    return !engine || engine->is_object() || engine->is_null();
}

// Absent and non-string values become an empty text, so the gallery entry holds strings for these
// members.
std::string non_empty_text(const Json* value) {
    const std::string* s = as_str(value);
    return s && !s->empty() ? *s : std::string();
}

// The result's copies that the reply carries whatever their type (null when absent).
Json member_or_null(const Json& result, std::string_view key) {
    const Json* v = get_member(result, key);
    return v ? *v : Json();
}

std::string caption_text(std::int64_t version, const PrototypeRequest& r) {
    const std::string v = std::to_string(version);
    if (!r.note.empty())
        return fill_template(image_text::kPrototypeCaptionNoteTemplate, {v, r.scenario, r.style, r.note});
    return fill_template(image_text::kPrototypeCaptionTemplate, {v, r.scenario, r.style});
}

// The reply text's "{:.1}" slot is the seconds with one decimal.
std::string note_reply(std::int64_t version, std::uint64_t elapsed_ms) {
    std::string_view tmpl = image_text::kPrototypeReplyTemplate;
    // The template is cut at the slot, and only the part before it goes through fill_template, so
    // the version must stand ahead of the seconds. The slot has to be present; the 5 below is its
    // length. 12345 ms reads as "12.3".
    const auto slot = tmpl.find("{:.1}");
    std::string head = fill_template(tmpl.substr(0, slot), {std::to_string(version)});
    return head + fmt::format("{:.1f}", static_cast<double>(elapsed_ms) / 1000.0) +
           std::string(tmpl.substr(slot + 5));
}

} // namespace

std::string build_prototype_prompt(std::string_view prompt_prefix, std::string_view idea,
                                   std::string_view purpose, std::string_view caption, std::string_view note,
                                   std::string_view style) {
    std::string join;
    // The order here is the order in the prompt. Blank parts are skipped before the separator is
    // added, so none is doubled or left at either end.
    for (std::string_view part : {prompt_prefix, idea, purpose, caption, note}) {
        std::string_view t = trim(part);
        if (t.empty()) continue;
        if (!join.empty()) join += image_text::kPartJoin;
        join += t;
    }
    // This style takes the joined parts plus a suffix and leaves out the sketch wording, matching
    // the skipped filter in generate_prototype_image.
    if (style == "photorealistic") return join + std::string(image_text::kPrototypePhotoSuffix);
    // With all parts blank, a default subject keeps the sketch prompt from having a gap.
    std::string subject = join.empty() ? std::string(image_text::kPrototypeSubjectDefault)
                                       : std::string(image_text::kPrototypeSubjectPrefix) + join;
    return std::string(image_text::kPrototypeSketchOpening) + std::string(trim(subject)) +
           std::string(image_text::kPrototypeSketchClosing);
}

Awaitable<Reply> generate_prototype_image(StatePtr state, std::string workshop_id, Json body) {
    auto load = [&] { return load_workshop(*state, workshop_id); };
    std::optional<Json> loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundShort);
    const Json& doc = *loaded;
    const PrototypeRequest request = read_request(body, doc);
    // Checked before the picture is made, so a document that could not take the result is refused
    // without the long wait.
    if (!shape_ok(doc, request.lang != nullptr)) co_return workshop_shape_error();

    // Copied from the first load. The idea is used again in the store step, so text edited during
    // generation does not reach that use.
    const std::string idea = text_at(doc, "/steps/3/fields/一句话点子");
    const std::string purpose = text_at(doc, "/steps/4/fields/原型用途");
    const std::string caption = text_at(doc, "/steps/4/fields/展示图说明");

    FluxImageRequest flux;
    flux.base_folder = state->base_dir;
    flux.models_folder = state->models_dir;
    flux.prompt = build_prototype_prompt(request.params.prompt_prefix, idea, purpose, caption, request.note,
                                         request.style);
    // Without a size in the request the picture is 512 by 384.
    flux.width = request.params.width.value_or(512);
    flux.height = request.params.height.value_or(384);
    // A request for 30 steps runs 8, and one for 1 step runs 2.
    flux.steps = std::clamp<std::int64_t>(request.params.steps, 2, 8);
    flux.guidance_scale = 1.0;
    flux.seed = request.params.seed;
    flux.strength = 0.75;
    auto picture = co_await generate_flux_image(flux);
    if (!picture) co_return error_reply(502, picture.error());
    Json result = std::move(*picture);

    // The same exact comparison as in build_prototype_prompt, so the prompt and the filter agree:
    // an unknown style gets the sketch treatment in both.
    const bool sketch = request.style != "photorealistic";
    auto filter = [&] {
        // Rewrites the data URL inside the result, and only if it is a string. It must finish
        // before the copies below are read, or the gallery would keep the unfiltered picture.
        if (Json* url = result.is_object() ? ptr_get_mut(result, "/dataUrl") : nullptr;
            url && url->is_string())
            *url = pencil_sketch_png(url->get_ref<const std::string&>());
    };
    if (sketch) co_await run_blocking(filter);

    const std::string data_url = non_empty_text(get_member(result, "dataUrl"));
    const std::string english_prompt = non_empty_text(get_member(result, "englishPrompt"));
    const std::uint64_t elapsed_ms = as_u64(get_member(result, "elapsedMs")).value_or(0);

    // The picture goes into a fresh load under the workshop's lock, so a change saved while it
    // was being made is kept.
    auto change = [&](Json& d) -> std::expected<Json, HttpError> {
        // The fresh copy may differ from the one checked earlier, so its shape is tested again
        // before anything is written.
        if (!shape_ok(d, request.lang != nullptr)) return std::unexpected(workshop_shape_error());
        if (request.lang) {
            // Indexing creates the member as null when it is absent, which the next line turns
            // into an object.
            Json& engine = d["engine"];
            if (engine.is_null()) engine = Json::object();
            engine["lang"] = *request.lang;
        }
        Json& step = step05(d);
        // A missing gallery, or one of another type, starts again as an empty array.
        Json& gallery = step["prototypeGallery"];
        if (!gallery.is_array()) gallery = Json::array();
        // Taken before the new entry is added: with two entries in the gallery this picture is
        // version 3.
        const auto version = static_cast<std::int64_t>(gallery.size()) + 1;
        const std::string id = uuid_v4();
        gallery.push_back(Json{{"createdAt", rfc3339_now()},
                               {"dataUrl", data_url},
                               {"elapsedMs", elapsed_ms},
                               {"englishPrompt", english_prompt},
                               {"id", id},
                               {"note", request.note},
                               {"scenario", request.scenario},
                               {"style", request.style},
                               {"version", version}});
        // The step repeats the newest picture's settings and data beside the gallery and selects
        // its id. The scenario, style and type saved here are the defaults read_request finds next
        // time.
        step["prototypeScenario"] = request.scenario;
        step["prototypeStyle"] = request.style;
        step["prototypeImage"] = request.prototype_type;
        step["customPrototypeImage"] = data_url;
        step["selectedPrototypeId"] = id;
        step["generatedPrompt"] = english_prompt;
        Json& fields = step05_fields(d);
        // Filled only while empty, so text the user wrote is kept. Without an idea the template
        // would have nothing to say, so the field stays empty.
        if (read_step_field(step, "原型用途").empty() && !idea.empty())
            fields["原型用途"] = fill_template(image_text::kPrototypePurposeTemplate, {idea});
        // Written once: a later picture finds the field filled and leaves the earlier caption in
        // place.
        if (read_step_field(step, "展示图说明").empty())
            fields["展示图说明"] = caption_text(version, request);
        step["canConfirm"] = true;
        // A follow-up with a note is logged by its note; without one, the scenario and style
        // describe the picture.
        const std::string value =
            request.note.empty() ? fill_template(image_text::kPrototypeNoteTemplate,
                                                 {std::to_string(version), request.scenario, request.style})
                                 : fill_template(image_text::kPrototypeNoteIterTemplate,
                                                 {std::to_string(version), request.note});
        append_step_note(step, value, note_reply(version, elapsed_ms), true);
        Json reply = Json::object();
        // The reply passes these members on with the type they had, null when absent, whereas the
        // gallery entry holds the string copies. The data URL here is already the filtered one.
        reply["dataUrl"] = member_or_null(result, "dataUrl");
        reply["elapsedMs"] = elapsed_ms;
        reply["englishPrompt"] = member_or_null(result, "englishPrompt");
        reply["model"] = member_or_null(result, "model");
        reply["params"] = member_or_null(result, "params");
        reply["version"] = version;
        return reply;
    };
    // The lambdas capture by reference, which holds because this coroutine stays suspended, with
    // its locals alive, until the blocking work is done.
    auto store = [&] {
        return change_stored_workshop(*state, workshop_id, store_text::kWorkshopNotFoundShort, change);
    };
    Reply reply = co_await run_blocking(store);
    co_return reply;
}

} // namespace zarn
