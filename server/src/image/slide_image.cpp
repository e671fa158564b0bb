/*
 * Makes the picture of one deck page and stores the page in the workshop. The document is loaded
 * twice: the first copy supplies the texts for the prompt and is not saved, the second is changed
 * and stored after the picture is done. Page texts and deck style are settled before the picture
 * starts and reused for the store, so the saved page matches what was drawn. Loading and storing
 * go through run_blocking, and both copies pass step05_writable before ensure_deck writes to them.
 */
#include "image/slide_image.hpp"

#include <algorithm>

#include "image/gallery_versions.hpp"
#include "image/image_texts.hpp"
#include "image/proposal_deck.hpp"
#include "image/sd_params.hpp"
#include "image/slide_frame_image.hpp"
#include "image/step05.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

namespace t = image_text;

std::string pointer_of(std::uint64_t position) {
    return "/steps/4/pptSlides/" + std::to_string(position);
}

// The built-in deck replaces whatever step 05 holds when it has no slides.
void ensure_deck(Json& doc, std::uint64_t count) {
    // A missing value, a non-array and an empty array all count as no slides. A deck with at least
    // one page is left as it is, even when it is shorter than `count`. step05 indexes the document
    // directly, so step05_writable must have accepted it first.
    const Json* slides = ptr_get(doc, "/steps/4/pptSlides");
    if (slides && slides->is_array() && !slides->empty()) return;
    ProposalDeck deck = default_proposal_deck(doc, count);
    Json& step = step05(doc);
    step["pptTitle"] = deck.deck_title;
    step["pptSubtitle"] = deck.deck_subtitle;
    step["pptSlides"] = std::move(deck.slides);
}

// The page's texts: the body's where it gives them, else the stored page's, else the defaults.
struct PageTexts {
    std::string title;
    Json bullets = Json::array();
    std::string notes;
    std::string layout;
    std::string image_prompt;
};

// The fields differ in what counts as given. A blank title, layout or picture hint in the body
// falls back to the stored page, while any string under `speakerNotes` is taken, so an empty one
// clears the notes.
PageTexts merge_page(const Json& body, const Json& stored) {
    PageTexts p;
    const std::string* stored_title = as_str(get_member(stored, "title"));
    p.title = trimmed_member_text(body, "slideTitle");
    // The default title is used only when the stored title is no string; a stored empty title
    // stays empty.
    if (p.title.empty()) p.title = stored_title ? *stored_title : std::string(t::kSlideDefaultTitle);

    if (const Json* list = get_member(body, "bullets"); list && list->is_array()) {
        for (const Json& b : *list) {
            if (const std::string* s = as_str(b); s && !is_blank(*s)) p.bullets.push_back(trim(*s));
        }
    }
    // Decided by what survived the filter, not by the key: a body list of ["", "  "] gives the
    // stored bullets, just as a missing list does.
    if (p.bullets.empty()) {
        if (const Json* list = get_member(stored, "bullets"); list && list->is_array()) {
            for (const Json& b : *list) {
                if (b.is_string()) p.bullets.push_back(b);
            }
        }
    }
    if (const std::string* notes = as_str(get_member(body, "speakerNotes"))) {
        p.notes = trim(*notes);
    } else {
        p.notes = text_at(stored, "/speakerNotes");
    }
    p.layout = trimmed_member_text(body, "layout");
    if (p.layout.empty()) {
        const std::string* stored_layout = as_str(get_member(stored, "layout"));
        p.layout = stored_layout ? *stored_layout : std::string("solution");
    }
    p.image_prompt = trimmed_member_text(body, "imagePrompt");
    if (p.image_prompt.empty()) p.image_prompt = text_at(stored, "/imagePrompt");
    return p;
}

// Needs a list of strings only, which merge_page guarantees by dropping other entries from both
// sources.
std::string joined_bullets(const Json& bullets) {
    std::string out;
    for (const Json& b : bullets) {
        if (!out.empty()) out += t::kPartJoin;
        out += b.get<std::string>();
    }
    return out;
}

Json copy_or(const Json& record, std::string_view key, Json fallback) {
    const Json* v = get_member(record, key);
    return v ? *v : std::move(fallback);
}

} // namespace

// State, id and body are taken by value, so the coroutine owns them and the lambdas below can
// refer to them across the waits.
Awaitable<Reply> generate_ppt_slide_image(StatePtr state, std::string workshop_id, Json body) {
    auto load = [&] { return load_workshop(*state, workshop_id); };
    std::optional<Json> loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundThis);
    Json& doc = *loaded;

    // An index that as_u64 does not take means page 0. The limit of 11 matches the 12 pages
    // picture_count allows, but the index is not compared with `totalSlides`: index 11 with a
    // total of 3 passes, and the list is padded when stored.
    const std::uint64_t position = as_u64(get_member(body, "slideIndex")).value_or(0);
    if (position > 11) co_return error_reply_str(400, t::kSlideIndexTooLarge);
    const std::uint64_t count = picture_count(get_member(body, "totalSlides"));
    const std::string deck_style =
        body_or_doc_text(body, "style", doc, "/steps/4/pptStyle", t::kDeckDefaultStyle);
    // Any style other than "photorealistic" selects the watercolour sentence in
    // chinese_scene_prompt, so one named deck style gets watercolour and the rest get photos.
    const std::string image_style = deck_style == t::kDeckStyleWarmName ? "illustration" : "photorealistic";
    SlideFrameRequest request = slide_frame_request(*state, body, doc, position, count, SdParamsRule::slide);
    if (!step05_writable(doc)) co_return workshop_shape_error();

    // Fills this copy alone, so that a workshop without a deck still offers page texts and a deck
    // title for the prompt.
    ensure_deck(doc, count);
    const Json* stored_page = ptr_get(doc, pointer_of(position));
    // A position past the end of the deck has no stored page; the empty object then leads
    // merge_page to the body's texts and its defaults.
    const PageTexts page = merge_page(body, stored_page ? *stored_page : Json::object());
    const std::string deck_title = text_at(doc, "/steps/4/pptTitle");

    request.title = page.title;
    request.story = page.bullets.empty() ? page.notes : joined_bullets(page.bullets);
    request.image_prompt = page.image_prompt;
    request.anchor = fill_template(t::kSlideAnchorTemplate, {deck_title.empty() ? request.idea : deck_title});
    request.style = image_style;
    request.request_text = t::kSlideRequestText;
    request.strength = 0.74;
    auto picture = co_await generate_slide_or_frame_image(request);
    if (!picture) co_return error_reply(502, picture.error());

    // `imagePrompt` is the page's own hint, not the picture record's, which holds the generated
    // prompt when the hint is blank. A blank hint therefore stays blank in the store.
    const Json slide = Json{{"bullets", page.bullets},
                            {"dataUrl", copy_or(*picture, "dataUrl", "")},
                            {"elapsedMs", copy_or(*picture, "elapsedMs", 0)},
                            {"englishPrompt", copy_or(*picture, "englishPrompt", "")},
                            {"imagePrompt", page.image_prompt},
                            {"index", position},
                            {"layout", page.layout},
                            {"speakerNotes", page.notes},
                            {"title", page.title}};

    // The page goes into a fresh load under the workshop's lock, so a change saved while the
    // picture was made is kept.
    auto change = [&](Json& d) -> std::expected<Json, HttpError> {
        // Checked again because this is another load, and the document may have changed while the
        // picture was made.
        if (!step05_writable(d)) return std::unexpected(workshop_shape_error());
        ensure_deck(d, count);
        // With two stored pages and position 4, placeholders 2, 3 and 4 are appended and the last
        // is then replaced by the new page.
        put_at_position(d, "pptSlides", position, slide, [](std::uint64_t p) {
            return Json{{"bullets", Json::array()},
                        {"index", p},
                        {"title", two_digit_label(p) + std::string(t::kSlidePlaceholderTitle)}};
        });
        Json& step = step05(d);
        step["prototypeScenario"] = "ppt";
        step["pptStyle"] = deck_style;
        step["canConfirm"] = true;
        // Fills in the purpose only where the fresh document has none, so a text entered meanwhile
        // is not overwritten. The idea comes from the first load.
        if (text_at(d, "/steps/4/fields/原型用途").empty() && !request.idea.empty())
            step05_fields(d)["原型用途"] = fill_template(t::kSlidePurposeTemplate, {request.idea});
        // Runs after the writes above, so it works on the document that already holds the new page
        // and style.
        save_ppt_version(d, false);
        return Json{{"slide", slide}};
    };
    auto store = [&] {
        return change_stored_workshop(*state, workshop_id, store_text::kWorkshopNotFoundThis, change);
    };
    Reply reply = co_await run_blocking(store);
    co_return reply;
}

} // namespace zarn
