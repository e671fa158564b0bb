/*
 * Generates one 3D prototype for a workshop and records it as a new version in step 05. The work
 * has three stages: load the document and build the model request from it and the body, run the
 * generation with no lock held, then load the document again under the workshop lock and write the
 * version into it. The first copy of the document serves only to build the request; everything
 * stored goes into the second one.
 */
#include "plexa/prototype_3d.hpp"

#include "image/step05.hpp"
#include "plexa/generation.hpp"
#include "plexa/plexa_texts.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/document_reply.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Empty text becomes an absent value, so that the request's optional fields can be tested simply
// for being set.
std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The field name at the end of a "/steps/N/fields/NAME" pointer.
std::string_view field_name(std::string_view pointer) {
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole text comes back.
    return pointer.substr(pointer.rfind('/') + 1);
}

bool is_non_empty_text(const Json* value) {
    const std::string* s = as_str(value);
    return s && !s->empty();
}

std::string design_note_of(const Json& body, const std::string& caption) {
    const std::string name = trimmed_text(body, {"/selectedOption/name"});
    // The option's name decides: without it the description and dimensions are ignored and the
    // caption alone is the note.
    if (name.empty()) return caption;
    return fill_template(plexa_text::kDesignNoteTemplate,
                         {name, trimmed_text(body, {"/selectedOption/description"}),
                          trimmed_text(body, {"/selectedOption/dimensions"}), caption});
}

// The part list of the version being changed: the selected one, else the last; only a non-empty
// array counts.
std::optional<Json> previous_parts_of(const Json& doc) {
    const Json* gallery = ptr_get(doc, "/steps/4/plexa3dGallery");
    if (!gallery || !gallery->is_array() || gallery->empty()) return std::nullopt;
    const std::string selected = text_at(doc, "/steps/4/selectedPlexa3dId");
    // The last version stands unless the loop finds the selected id, so a selection that matches
    // no entry doesn't lead to an error.
    const Json* entry = &gallery->back();
    if (!selected.empty()) {
        for (const Json& e : *gallery) {
            const std::string* id = as_str(get_member(e, "id"));
            if (e.is_object() && id && *id == selected) {
                entry = &e;
                break;
            }
        }
    }
    // Only the chosen entry is asked. If it carries no parts, as with a version whose "parts" was
    // stored as null, older versions aren't searched and the request goes without a list to
    // modify.
    const Json* parts = get_member(*entry, "parts");
    if (!parts || !parts->is_array() || parts->empty()) return std::nullopt;
    return *parts;
}

std::string string_of(const Json& result, std::string_view key) {
    const std::string* s = as_str(get_member(result, key));
    return s ? *s : std::string();
}

Json member_or_null(const Json& result, std::string_view key) {
    const Json* v = get_member(result, key);
    return v ? *v : Json();
}

} // namespace

// id and body are references used after several suspensions, so the caller keeps them alive until
// the reply is there; handle_generate_3d does so by owning both and awaiting this call.
Awaitable<Reply> generate_3d_prototype(const StatePtr& state, const std::string& id, const Json& body) {
    auto load = [&] { return load_workshop_checked(*state, id); };
    auto loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply(500, loaded.error());
    if (!*loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundThis);
    const Json& doc = **loaded;
    // A document the version cannot be written into is refused before anything is generated.
    if (!step05_writable(doc)) co_return workshop_shape_error();

    PlexaModelRequest request;
    request.template_id = non_empty(trimmed_member(body, "templateId"));
    request.tevo3d_ref_id = non_empty(trimmed_member(body, "tevo3dRefId"));
    request.custom_script = non_empty(trimmed_member(body, "customScript"));
    request.iteration_note = trimmed_member(body, "iterationNote");
    request.engine_settings = resolve_engine_settings(body, doc);
    request.purpose = text_at(doc, plexa_text::kPurposePointer);
    const std::string caption = text_at(doc, plexa_text::kCaptionPointer);
    request.idea = text_at(doc, plexa_text::kIdeaPointer);
    request.design_note = design_note_of(body, caption);
    request.base_dir = state->base_dir;
    request.out_dir = workshop_folder(*state, id).value() / "3d"; // loaded, so it has a name
    // A previous list is sent only for a change request: there is a note, and neither a template
    // nor a dataset object was named as a new starting point.
    if (!request.template_id && !request.tevo3d_ref_id && !request.iteration_note.empty())
        request.previous_parts = previous_parts_of(doc);

    auto generated = co_await generate_plexa_model(request);
    if (!generated) {
        const bool script_error = generated.error().find(plexa_text::kSyntaxErrorMark) != std::string::npos;
        co_return error_reply(script_error ? 400 : 502, std::move(generated.error()));
    }
    const Json& result = *generated;
    const std::uint64_t elapsed_ms = as_u64(get_member(result, "elapsedMs")).value_or(0);
    const std::string preview = string_of(result, "previewDataUrl");
    const std::string& idea = request.idea;
    const std::string& note = request.iteration_note;

    auto store = [&]() -> Reply {
        return with_workshop_lock(*state, id, [&]() -> Reply {
            // Generation can take long, so the workshop may have been edited or deleted since the
            // first load. All checks are therefore repeated on the fresh document.
            auto fresh = load_workshop_checked(*state, id);
            if (!fresh) return error_reply(500, fresh.error());
            if (!*fresh) return error_reply_str(404, store_text::kWorkshopNotFoundThis);
            Json& d = **fresh;
            if (!step05_writable(d)) return workshop_shape_error();
            Json& step = step05(d);
            // A missing gallery appears as null through operator[] and becomes an array on the
            // next line, as does any other value that isn't one.
            Json& gallery = step["plexa3dGallery"];
            if (!gallery.is_array()) gallery = Json::array();
            // The number comes from the fresh gallery under the lock. Two requests that both
            // started with two versions stored thus get 3 and 4, not 3 twice.
            const std::uint64_t version = gallery.size() + 1;
            const std::string n = std::to_string(version);
            Json model{{"id", uuid_v4()},
                       {"version", version},
                       {"templateId", string_of(result, "templateId")},
                       {"tevo3dRef", member_or_null(result, "tevo3dRef")},
                       {"parts", member_or_null(result, "parts")},
                       {"fallback", as_bool(get_member(result, "fallback")).value_or(false)},
                       {"note", note},
                       {"script", string_of(result, "script")},
                       {"previewDataUrl", preview},
                       {"glbFile", string_of(result, "glbFile")},
                       {"stlFile", string_of(result, "stlFile")},
                       {"blueprintFile", string_of(result, "blueprintFile")},
                       {"elapsedMs", elapsed_ms},
                       {"repaired", as_bool(get_member(result, "repaired")).value_or(false)},
                       {"createdAt", rfc3339_now()}};
            // The gallery takes a copy, because the id is read again just below and the object
            // itself moves into the reply at the end.
            gallery.push_back(model);
            step["prototypeScenario"] = "3d-plexa";
            // The new version becomes the selected one, so the next change request builds on its
            // parts.
            step["selectedPlexa3dId"] = model["id"];
            step["customPrototypeImage"] = preview;
            step["prototypeImage"] = 1;
            step["canConfirm"] = true;
            Json& fields = step05_fields(d);
            const std::string purpose_name(field_name(plexa_text::kPurposePointer));
            const std::string caption_name(field_name(plexa_text::kCaptionPointer));
            // Text already present is kept. A missing, empty or non-text purpose is filled from
            // the idea, and only if there is one; the caption needs just the version number and is
            // filled in either case.
            if (!is_non_empty_text(get_member(fields, purpose_name)) && !idea.empty())
                fields[purpose_name] = fill_template(plexa_text::kPurposeTemplate, {idea});
            if (!is_non_empty_text(get_member(fields, caption_name)))
                fields[caption_name] = fill_template(plexa_text::kCaptionTemplate, {n});
            // The step note names the version and, if the user asked for a change, quotes that
            // request; the reply text beside it gives the version and the elapsed milliseconds.
            const std::string value = note.empty() ? fill_template(plexa_text::kNoteTemplate, {n})
                                                   : fill_template(plexa_text::kNoteIterTemplate, {n, note});
            append_step_note(step, value,
                             fill_template(plexa_text::kNoteReplyTemplate, {n, std::to_string(elapsed_ms)}),
                             true);
            // The document is saved before the lock is released, and a failed save is answered
            // with 500 instead of the new model.
            auto written = save_and_write_reply(*state, d, Json{{"model", std::move(model)}});
            if (!written) return error_reply(500, written.error());
            return bytes_reply(200, "application/json", std::move(*written));
        });
    };
    Reply reply = co_await run_blocking(store);
    co_return reply;
}

} // namespace zarn
