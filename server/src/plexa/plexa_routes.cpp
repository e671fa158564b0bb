/*
 * Answers the 3D routes: engine status, dataset lookups, design options, generation and download
 * of the generated files. Disk work is handed to run_blocking, while the coroutines wait for the
 * result and shape the reply. The lambdas capture by reference, which holds because each is a
 * local of the coroutine that awaits it. The options route reads the workshop, asks for proposals
 * without holding the lock, then loads the document again under the lock to store them. Generation
 * is passed on whole to generate_3d_prototype.
 */
#include "plexa/plexa_routes.hpp"

#include <system_error>

#include "image/step05.hpp"
#include "plexa/concept_options.hpp"
#include "plexa/engine_discovery.hpp"
#include "plexa/plexa_texts.hpp"
#include "plexa/prototype_3d.hpp"
#include "plexa/templates.hpp"
#include "plexa/tevo3d.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "workflow/document_reply.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Step 05 as the options need it: `steps` an array of at least five entries whose entry 4 is an
// object or null.
bool options_shape_ok(const Json& doc) {
    const Json* steps = get_member(doc, "steps");
    if (!steps || !steps->is_array() || steps->size() < 5) return false;
    const Json& step = (*steps)[4];
    return step.is_object() || step.is_null();
}

// The pointer leads into doc and is valid only as long as doc is unchanged. An empty array counts
// as no options, so it doesn't stop a new proposal.
const Json* stored_options(const Json& doc) {
    if (!options_shape_ok(doc)) return nullptr;
    const Json* options = ptr_get(doc, "/steps/4/plexa3dOptions");
    return options && options->is_array() && !options->empty() ? options : nullptr;
}

// The comparison is case-sensitive: "part.glb" gets its model type, "part.GLB" the generic one.
std::string_view content_type_of(std::string_view name) {
    const std::string_view tail = name.size() >= 4 ? name.substr(name.size() - 4) : std::string_view();
    if (tail == ".glb") return "model/gltf-binary";
    if (tail == ".stl") return "model/stl";
    if (tail == ".svg") return "image/svg+xml; charset=utf-8";
    if (tail == ".png") return "image/png";
    return "application/octet-stream";
}

// Accepts tab and printable ASCII, 0x20 to 0x7E. The cast matters because char may be signed, and
// bytes above 0x7F would then compare as negative.
bool header_safe(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
    }
    return true;
}

// The bytes of a file that lies directly in the workshop's 3D folder once every link is resolved
// (a linked file, or a linked workshop or 3D folder, that leads elsewhere counts as missing);
// nothing for a missing or unreadable file. Blocking.
std::optional<std::string> read_3d_file(const AppState& state, std::string_view id, const std::string& name) {
    const auto workshop = workshop_name(id);
    if (!workshop) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(state.workshops_dir, ec);
    if (ec) return std::nullopt;
    // Only the root is resolved at this point. The file's own path is resolved in full below, so a
    // link at the workshop or "3d" level makes its parent differ from this folder. The name "."
    // fails the same test, since it resolves to the folder itself.
    const fs::path folder = root / workshop_folder_name(*workshop) / "3d";
    const fs::path real = fs::canonical(folder / name, ec);
    if (ec || real.parent_path() != folder) return std::nullopt;
    auto bytes = read_file(real);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

} // namespace

Awaitable<Reply> handle_plexa_status(StatePtr state) {
    auto detect = [&] { return detect_plexa_engine(state->base_dir); };
    Json status = co_await run_blocking(detect);
    // The templates are added to whatever the detection reports, so they are listed even if no
    // engine was found.
    status["templates"] = plexa_templates_json();
    co_return json_reply(status);
}

Awaitable<Reply> handle_tevo3d_search(JsonBody body) {
    Reply reply = co_await search_tevo3d(body.value);
    co_return reply;
}

Awaitable<Reply> handle_tevo3d_object(PathText id) {
    auto record = co_await fetch_tevo3d_object(id.value);
    if (!record) co_return error_reply(502, std::move(record.error()));
    co_return json_reply(*record);
}

Awaitable<Reply> handle_tevo3d_asset(QueryMap query) {
    // A missing "path" goes on as empty text, which leaves the reply for that case to
    // fetch_tevo3d_asset.
    const std::string* given = query.get("path");
    const std::string path = given ? *given : std::string();
    Reply reply = co_await fetch_tevo3d_asset(path);
    co_return reply;
}

Awaitable<Reply> handle_plexa_options(StatePtr state, PathText id, JsonBody body) {
    auto load = [&] { return load_workshop_checked(*state, id.value); };
    auto loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply(500, loaded.error());
    if (!*loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundThis);
    const Json& doc = **loaded;
    const bool force = as_bool(get_member(body.value, "force")).value_or(false);
    // Stored options are returned at once, without a new proposal. Feedback sent along is not
    // looked at in this case; it takes effect only with "force": true or when nothing is stored
    // yet.
    if (const Json* options = stored_options(doc); options && !force) {
        Json reply{{"options", *options}, {"workshop", doc}};
        co_return json_reply(reply);
    }
    // stored_options gives null both for a misshapen document and for one without options. The two
    // are told apart here, before the slow proposal starts.
    if (!options_shape_ok(doc)) co_return workshop_shape_error();

    const std::string feedback = trimmed_member(body.value, "feedback");
    ConceptOptionsRequest request;
    request.engine_settings = resolve_engine_settings(body.value, doc);
    request.title = text_at(doc, "/title");
    request.hmw = text_at(doc, "/steps/2/hmwChoice");
    request.idea = text_at(doc, plexa_text::kIdeaPointer);
    request.purpose = text_at(doc, plexa_text::kPurposePointer);
    const std::string caption = text_at(doc, plexa_text::kCaptionPointer);
    const std::string context = build_step_context(doc, 4, feedback);
    request.design_note = context.empty() ? caption : caption + "\n" + context;
    Json options = co_await propose_3d_options(request);

    // The document is loaded and checked again because others may have changed or removed the
    // workshop during the proposal. Saving the earlier copy would undo their changes.
    auto store = [&]() -> Reply {
        return with_workshop_lock(*state, id.value, [&]() -> Reply {
            auto fresh = load_workshop_checked(*state, id.value);
            if (!fresh) return error_reply(500, fresh.error());
            if (!*fresh) return error_reply_str(404, store_text::kWorkshopNotFoundThis);
            Json& d = **fresh;
            if (!options_shape_ok(d)) return workshop_shape_error();
            Json& step = d["steps"][4];
            // An untouched step is stored as null and has to become an object before the options
            // and the note go in.
            if (step.is_null()) step = Json::object();
            step["plexa3dOptions"] = options;
            if (!feedback.empty())
                append_step_note(step, fill_template(plexa_text::kOptionsNoteValue, {feedback}),
                                 plexa_text::kOptionsNoteReply, true);
            auto written = save_and_write_reply(*state, d, Json{{"options", options}});
            if (!written) return error_reply(500, written.error());
            return bytes_reply(200, "application/json", std::move(*written));
        });
    };
    Reply reply = co_await run_blocking(store);
    co_return reply;
}

Awaitable<Reply> handle_generate_3d(StatePtr state, PathText id, JsonBody body) {
    Reply reply = co_await generate_3d_prototype(state, id.value, body.value);
    co_return reply;
}

Awaitable<Reply> handle_get_3d_file(StatePtr state, PathTexts path) {
    const std::string& name = path.second;
    // The test is on the text alone, before any disk access, and is stricter than needed for plain
    // names: "a..b.glb" is refused too. The colon covers Windows drive and stream syntax.
    if (name.find("..") != std::string::npos || name.find_first_of("/\\:") != std::string::npos)
        co_return error_reply_str(400, plexa_text::kInvalidFileName);
    auto read = [&] { return read_3d_file(*state, path.first, name); };
    std::optional<std::string> bytes = co_await run_blocking(read);
    if (!bytes) co_return error_reply_str(404, plexa_text::kFileNotFound);
    Reply reply = bytes_reply(200, std::string(content_type_of(name)), std::move(*bytes));
    reply.header("X-Content-Type-Options", "nosniff");
    // Clients may reuse the file for a day (86,400 seconds), so new content under the same name
    // can show up late.
    reply.header("Cache-Control", "public, max-age=86400");
    const std::string disposition = "attachment; filename=\"" + name + "\"";
    // An SVG goes out without the attachment header, so a browser may show it in place. For a name
    // outside printable ASCII, such as "modèle.glb", the header is left out and the file is still
    // sent.
    if (!name.ends_with(".svg") && header_safe(disposition)) reply.header("Content-Disposition", disposition);
    co_return reply;
}

} // namespace zarn
