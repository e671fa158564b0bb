// Step 05: the prototype's form, the picture or 3D version chosen as its final output, an uploaded
// picture, and removing versions from their galleries; the deck and the storyboard are in
// deck_actions.cpp and storyboard_actions.cpp. The versions themselves are made by the picture
// and 3D routes.
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_builders.hpp"
#include "workflow/prototype_step_actions.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

// Compared with the request's typeIndex and stored in prototypeImage; it is also the place of the
// storyboard in kPrototypeForms.
constexpr std::int64_t kStoryboardForm = 2;

// A missing value or one that is not a string becomes "", so callers here cannot tell absent from
// empty and treat both alike.
std::string text_or_empty(const Json* value) {
    const std::string* s = as_str(value);
    return s ? *s : std::string();
}

bool nonempty_text(const Json& doc, std::string_view pointer) {
    const std::string* s = as_str(ptr_get(doc, pointer));
    return s && !s->empty();
}

// Whether the purpose and the picture caption of step 05 are both filled (no trimming).
bool purpose_and_caption(const Json& doc) {
    // Pointer indexes count from zero, so /steps/4 is step 05.
    const std::string fields = "/steps/4/fields/";
    return nonempty_text(doc, fields + std::string(gt::kRequiredFields4[0])) &&
           nonempty_text(doc, fields + std::string(gt::kRequiredFields4[1]));
}

// A version whose "version" member is missing or is not an unsigned number is shown as 1 in notes
// and captions.
std::string version_number(const Json& version) {
    return std::to_string(as_u64(get_member(version, "version")).value_or(1));
}

// A copy of the first version with the id (taken as sent) in the step's gallery.
std::optional<Json> find_version(const Json& doc, std::string_view gallery, std::string_view id) {
    // Returning a copy lets the callers rewrite the step without holding a pointer into its
    // gallery. A result also proves that the prototype step exists, which the callers rely on when
    // they take the step without a null check.
    const Json* step = step_at(doc, kPrototypeStep);
    const Json* found = step ? find_by_id(get_member(*step, gallery), id) : nullptr;
    if (!found) return std::nullopt;
    return *found;
}

// Each key is handled on its own: a request that carries just "style" leaves the stored scenario
// as it was.
StepActionOutcome set_prototype_config(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    if (const std::string* scenario = ctx.text("scenario")) (*step)["prototypeScenario"] = *scenario;
    if (const std::string* style = ctx.text("style")) (*step)["prototypeStyle"] = *style;
    return StepActionOutcome::save();
}

// The step is checked before the storyboard is generated, so a document of the wrong shape costs
// no model work. The choice is written after generation has ended.
Awaitable<StepActionOutcome> select_prototype_type(StepActionContext& ctx) {
    if (!ctx.step_object()) co_return workshop_shape_error();
    // A missing or non-integer typeIndex counts as form 0.
    const std::int64_t form = as_i64(get_member(ctx.body, "typeIndex")).value_or(0);
    // Form 0 takes entry 0, form 1 entry 1 and every other number entry 2, so the array index
    // stays within 0 to 2 whatever the request sends.
    const std::string_view name = at::kPrototypeForms[form == 0 ? 0 : form == 1 ? 1 : 2];
    if (form == kStoryboardForm) {
        StoryboardPanels panels = co_await generate_storyboard_panels(ctx.settings, ctx.doc, ctx.calls);
        (*ctx.step_object())["storyboardPanels"] = std::move(panels.panels);
    }
    // Looked up after the co_await, so no reference into the document is held while the coroutine
    // is suspended.
    Json& step = *ctx.step_object();
    step["prototypeImage"] = form;
    // Choosing a form, even the same one again, withdraws an earlier approval of the story.
    step["storyApproved"] = false;
    // The flag is raised here but not lowered: with the purpose or the caption empty, canConfirm
    // keeps the value it had.
    if (purpose_and_caption(ctx.doc)) step["canConfirm"] = true;
    const std::string_view sentence =
        form == kStoryboardForm ? at::kFormSentenceStoryboard : at::kFormSentencePicture;
    append_step_note(step, fill_template(at::kFormNoteValue, {name}),
                     fill_template(at::kFormNoteReply, {name, sentence}), false);
    co_return StepActionOutcome::save();
}

// Copies the chosen version's picture and prompt into the step, so the selection holds its own
// data and survives when delete_version later drops the version from the gallery.
StepActionOutcome select_prototype_version(StepActionContext& ctx) {
    const std::string id = text_or_empty(get_member(ctx.body, "versionId"));
    const std::optional<Json> version = find_version(ctx.doc, "prototypeGallery", id);
    // An unknown id is no error: the document is saved as it stands and no note is added.
    if (!version) return StepActionOutcome::save();
    Json& step = *ctx.step_object();
    step["customPrototypeImage"] = text_or_empty(get_member(*version, "dataUrl"));
    step["selectedPrototypeId"] = id;
    step["generatedPrompt"] = text_or_empty(get_member(*version, "englishPrompt"));
    // The same 0 that select_prototype_type stores for its first form, so choosing a version also
    // switches the form to the picture.
    step["prototypeImage"] = 0;
    // Set without looking at the purpose and the caption, unlike in select_prototype_type.
    step["canConfirm"] = true;
    const std::string number = version_number(*version);
    append_step_note(step, fill_template(at::kVersionNoteValue, {number}),
                     fill_template(at::kVersionNoteReply, {number}), false);
    return StepActionOutcome::save();
}

StepActionOutcome upload_prototype_image(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const std::string url = text_or_empty(get_member(ctx.body, "dataUrl"));
    (*step)["customPrototypeImage"] = url;
    // An empty or missing dataUrl has by now cleared the custom picture; stopping here keeps a
    // blank photo off the board.
    if (url.empty()) return StepActionOutcome::save();
    Json& photos = (*step)["boardPhotos"];
    // The lookup above creates a null member when there is none, and push_back needs an array.
    // Anything that is not an array is replaced by an empty one.
    if (!photos.is_array()) photos = Json::array();
    Json photo = Json::object();
    // Every upload gets its own id, so sending the same picture twice leaves two separate photos.
    photo["id"] = uuid_v4();
    photo["dataUrl"] = url;
    photo["name"] = at::kPrototypePhotoName;
    photo["caption"] = at::kPrototypePhotoCaption;
    photo["uploadedAt"] = rfc3339_now();
    photos.push_back(std::move(photo));
    return StepActionOutcome::save();
}

// Removes every version with the (trimmed) id; the selection and the files on disk stay.
StepActionOutcome delete_version(StepActionContext& ctx, std::string_view gallery) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    // A missing gallery, or one that is not an array, leaves nothing to remove and still counts as
    // success.
    if (auto versions = step->find(gallery); versions != step->end() && versions->is_array())
        remove_by_id(*versions, ctx.trimmed("versionId"));
    return StepActionOutcome::save();
}

StepActionOutcome delete_prototype_version(StepActionContext& ctx) {
    return delete_version(ctx, "prototypeGallery");
}

StepActionOutcome delete_plexa_version(StepActionContext& ctx) {
    return delete_version(ctx, "plexa3dGallery");
}

// The 3D counterpart of select_prototype_version. It also sets the scenario and writes the caption
// field, the second of the two that purpose_and_caption tests.
StepActionOutcome select_plexa_version(StepActionContext& ctx) {
    const std::string id = text_or_empty(get_member(ctx.body, "versionId"));
    const std::optional<Json> version = find_version(ctx.doc, "plexa3dGallery", id);
    if (!version) return StepActionOutcome::save();
    Json& step = *ctx.step_object();
    // Obtained before the first assignment below, so a shape error returns before the selection
    // has been half written.
    Json* fields = writable_object(step, "fields");
    if (!fields) return workshop_shape_error();
    const std::string number = version_number(*version);
    // Trimming decides the caption: a note of blanks becomes empty and gives the caption with the
    // number alone, while "  red lid " is quoted as "red lid".
    const std::string note(trim(text_or_empty(get_member(*version, "note"))));
    step["prototypeScenario"] = at::kPlexaScenario;
    step["customPrototypeImage"] = text_or_empty(get_member(*version, "previewDataUrl"));
    step["selectedPlexa3dId"] = id;
    step["prototypeImage"] = 1;
    step["ready"] = true;
    step["canConfirm"] = true;
    (*fields)[std::string(gt::kRequiredFields4[1])] =
        note.empty() ? fill_template(at::kPlexaCaption, {number})
                     : fill_template(at::kPlexaCaptionWithNote, {number, note});
    append_step_note(step, fill_template(at::kPlexaNoteValue, {number}),
                     fill_template(at::kPlexaNoteReply, {number}), false);
    return StepActionOutcome::save();
}

} // namespace

// Coroutine handlers go in through add and ordinary functions through add_plain, so a handler that
// starts to await must change its registration too. The deck and storyboard actions join the same
// table.
void register_prototype_actions(StepActionTable& table) {
    table.add_plain("set_prototype_config", set_prototype_config);
    table.add("select_prototype_type", select_prototype_type);
    table.add_plain("select_prototype_version", select_prototype_version);
    table.add_plain("upload_prototype_image", upload_prototype_image);
    table.add_plain("delete_prototype_version", delete_prototype_version);
    table.add_plain("select_plexa_version", select_plexa_version);
    table.add_plain("delete_plexa_version", delete_plexa_version);
    register_deck_actions(table);
    register_storyboard_actions(table);
}

} // namespace zarn
