/*
 * Copies the current deck or storyboard frames from step 05 into a gallery of versions within the
 * same document. Both save functions take the same path: find the step and its gallery, try to
 * refresh the active entry, and otherwise append a numbered entry and make it active. Entries hold
 * copies, so later edits to the step leave them as they are until the next save. The active id
 * ties the calls together: the one set by an append is what a later refresh looks for.
 */
#include "image/gallery_versions.hpp"

#include <chrono>

#include "image/image_texts.hpp"
#include "image/step05.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace zarn {

namespace {

// 1 + the largest non-negative integer `version` of the gallery's object entries.
std::uint64_t next_version(const Json& gallery) {
    // Built on the highest number rather than the entry count, so gaps do no harm: versions 1, 2
    // and 5 give 6. An empty gallery, or one without usable numbers, gives 1.
    std::uint64_t top = 0;
    for (const Json& entry : gallery) {
        if (auto v = as_u64(get_member(entry, "version"))) top = std::max(top, *v);
    }
    return top + 1;
}

// The gallery entry whose `id` is the step's non-empty active id, or nullptr.
Json* active_entry(Json& step, Json& gallery, std::string_view active_key) {
    // A missing, non-text or stale id gives nullptr, which makes the callers append instead. If an
    // id occurs twice, the first entry wins. The pointer leads into the gallery array and must not
    // be used after an append to it.
    const std::string* active = as_str(get_member(step, active_key));
    if (!active || active->empty()) return nullptr;
    for (Json& entry : gallery) {
        const std::string* id = as_str(get_member(entry, "id"));
        if (id && *id == *active) return &entry;
    }
    return nullptr;
}

// Part of the version ids: a number can come up again once the highest entry is gone, and the time
// then tells the two ids apart.
std::string unix_millis() {
    using namespace std::chrono;
    return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The step object that holds the saved frames or slides (found by pointer, so that whatever
// shape `steps` has, the writes land where the read found them), and its gallery as an array.
struct Place {
    // Both pointers lead into the caller's document, the gallery being a member of the step, so
    // they are good only while neither is replaced.
    Json* step;
    Json* gallery;
};

std::optional<Place> place_of(Json& doc, std::string_view list_pointer, std::string_view gallery_key) {
    // Tested before anything is written, so a document without slides or frames does not even gain
    // an empty gallery.
    const Json* list = ptr_get(doc, list_pointer);
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    // Needs no null test: the list was just found beneath this same pointer.
    Json* step = ptr_get_mut(doc, "/steps/4");
    // Indexing creates the member when it is absent. Any value that is not an array is then
    // replaced by an empty one, and its content is lost.
    Json& gallery = (*step)[std::string(gallery_key)];
    if (!gallery.is_array()) gallery = Json::array();
    return Place{step, &gallery};
}

} // namespace

void save_ppt_version(Json& doc, bool new_version) {
    auto place = place_of(doc, "/steps/4/pptSlides", "pptGallery");
    if (!place) return;
    Json& step = *place->step;
    const Json& slides = step["pptSlides"];
    const std::string style =
        first_text(doc, {"/steps/4/pptStyle"}).value_or(std::string(image_text::kDeckDefaultStyle));
    const std::string title = trimmed_text(doc, {"/steps/4/pptTitle"});
    const std::string subtitle = trimmed_text(doc, {"/steps/4/pptSubtitle"});

    if (!new_version) {
        if (Json* entry = active_entry(step, *place->gallery, "activePptId")) {
            (*entry)["slides"] = slides;
            (*entry)["style"] = style;
            // A blank title keeps the entry's earlier one, while the subtitle is overwritten even
            // when blank. The id, version and creation time stay as they were.
            if (!title.empty()) (*entry)["title"] = title;
            (*entry)["subtitle"] = subtitle;
            return;
        }
    }
    const std::uint64_t version = next_version(*place->gallery);
    const std::string v = std::to_string(version);
    const std::string id = fill_template(image_text::kDeckVersionId, {v, unix_millis()});
    place->gallery->push_back(
        Json{{"createdAt", rfc3339_now()},
             {"id", id},
             {"slides", slides},
             {"style", style},
             {"subtitle", subtitle},
             {"title", title.empty() ? fill_template(image_text::kDeckVersionTitle, {v}) : title},
             {"version", version}});
    // Set on every append, even when a refresh was asked for but found no active entry, so the
    // next refresh lands on this one.
    step["activePptId"] = id;
}

void save_storyboard_version(Json& doc, bool new_version, std::optional<std::string_view> label) {
    auto place = place_of(doc, "/steps/4/storyboardFrames", "storyboardGallery");
    if (!place) return;
    Json& step = *place->step;
    const Json& frames = step["storyboardFrames"];
    const std::string style = first_text(doc, {"/steps/4/prototypeStyle"}).value_or("illustration");
    const std::string anchor = text_at(doc, "/steps/4/storyboardAnchor");
    const std::string idea = trimmed_text(doc, {"/steps/3/fields/一句话点子"});

    if (!new_version) {
        if (Json* entry = active_entry(step, *place->gallery, "activeStoryboardId")) {
            (*entry)["frames"] = frames;
            (*entry)["style"] = style;
            // Likewise an empty anchor does not erase the saved one. The title is not touched, so
            // a `label` has no effect on a refresh.
            if (!anchor.empty()) (*entry)["anchor"] = anchor;
            return;
        }
    }
    const std::uint64_t version = next_version(*place->gallery);
    const std::string v = std::to_string(version);
    std::string title;
    // First choice is the label, then the idea cut to 24 characters, then the frame count. `l` is
    // a view into the caller's text, so the title takes a copy.
    if (std::string_view l = label ? trim(*label) : std::string_view(); !l.empty()) {
        title = l;
    } else if (!idea.empty()) {
        title = fill_template(image_text::kStoryboardVersionTitleIdea, {v, take_chars(idea, 24)});
    } else {
        title = fill_template(image_text::kStoryboardVersionTitleCount, {v, std::to_string(frames.size())});
    }
    const std::string id = fill_template(image_text::kStoryboardVersionId, {v, unix_millis()});
    place->gallery->push_back(Json{{"anchor", anchor},
                                   {"createdAt", rfc3339_now()},
                                   {"frames", frames},
                                   {"id", id},
                                   {"style", style},
                                   {"title", std::move(title)},
                                   {"version", version}});
    step["activeStoryboardId"] = id;
}

} // namespace zarn
