/*
 * Generates a slide deck in the background and stores it in step 05. The slow generation works
 * from one load of the document and yields a change, which is then applied to the document it is
 * handed, so the deck is written without asking the model again. The same shape test guards the
 * job and the write itself.
 */
#include "image/gallery_versions.hpp"
#include "image/proposal_deck.hpp"
#include "image/step05.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/prototype_jobs.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// Step 05 can take the deck: it is an object (a null step is refused here) that can be written.
bool takes_deck(const Json& doc) {
    // The writable test comes first, so the step is indexed only after it has passed.
    return step05_writable(doc) && doc["steps"][kPrototypeStep].is_object();
}

} // namespace

bool apply_ppt_outline(Json& doc, const ProposalDeck& deck, std::string_view style) {
    if (!takes_deck(doc)) return false;
    const Json* gallery = get_member(step05(doc), "pptGallery");
    // The deck the step held so far becomes the first version before it is replaced.
    if (!gallery || !gallery->is_array() || gallery->empty()) save_ppt_version(doc, true);
    Json& step = step05(doc);
    step["pptTitle"] = deck.deck_title;
    step["pptSubtitle"] = deck.deck_subtitle;
    step["pptStyle"] = style;
    step["pptSlides"] = deck.slides;
    step["prototypeScenario"] = gt::kPptScenario;
    step["canConfirm"] = true;
    // Runs after the fields are set, so that the gallery also holds the new deck; with an empty
    // gallery this is the second save of the call.
    save_ppt_version(doc, true);
    return true;
}

Awaitable<void> run_ppt_outline_job(StatePtr state, PptOutlineJob job) {
    const JobMaker make = [&job](const Json& doc) -> Awaitable<JobChange> {
        const std::string context = build_step_context(doc, kPrototypeStep, job.feedback);
        ProposalDeck deck =
            co_await generate_ppt_outline(doc, job.model, job.port, job.style, context, job.slide_count);
        // The deck is moved into the returned change because the local one ends with this
        // coroutine; the job is held by reference and lives in the outer coroutine.
        co_return [&job, deck = std::move(deck)](Json& fresh) -> std::expected<Json, std::string> {
            if (!apply_ppt_outline(fresh, deck, job.style))
                return std::unexpected(std::string(kWorkshopShapeError));
            // Counts the slides the deck really has, which need not equal the number requested.
            const std::string n = std::to_string(deck.slides.size());
            append_step_note(step05(fresh),
                             feedback_note(job.feedback, gt::kPptNote, gt::kPptNoteWithFeedback, {n}),
                             fill_template(gt::kPptReply, {n}), true);
            return Json::object();
        };
    };
    co_await run_made_change_job(*state, job.workshop_id, job.job_id, store_text::kWorkshopNotFoundThis,
                                 takes_deck, make);
}

} // namespace zarn
