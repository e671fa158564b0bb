/*
 * Answers questions about a step from constant tables indexed by step number, and edits the
 * workshop's JSON tree in place. Free text passes through a small pipeline: it is cut into
 * segments, each segment loses its bullets, and the first fitting label turns it into a name and
 * value pair. The document operations check the shape of each level before they touch it, and keep
 * no state between calls. Review marking and carry-over are the two operations that look across
 * steps; both combine the step number with what the document already holds.
 */
#include "workflow/step_model.hpp"

#include <array>

#include "util/text.hpp"
#include "util/time.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// The entries stand in step order because step_required_fields indexes them directly. An entry
// left out would compile and become an empty span, so that step would appear to require nothing.
constexpr std::array<std::span<const std::string_view>, kStepCount> kRequired = {
    gt::kRequiredFields0, gt::kRequiredFields1, gt::kRequiredFields2,
    gt::kRequiredFields3, gt::kRequiredFields4, gt::kRequiredFields5,
};

// Each of the cards 0 to 9 belongs to exactly one step; step 2, for instance, owns cards 3 and 4.
// The arrays are named because the spans in kCards only point at them and need storage that lasts.
constexpr std::array<std::size_t, 1> kCards0 = {0};
constexpr std::array<std::size_t, 2> kCards1 = {1, 2};
constexpr std::array<std::size_t, 2> kCards2 = {3, 4};
constexpr std::array<std::size_t, 1> kCards3 = {5};
constexpr std::array<std::size_t, 1> kCards4 = {6};
constexpr std::array<std::size_t, 3> kCards5 = {7, 8, 9};
constexpr std::array<std::span<const std::size_t>, kStepCount> kCards = {kCards0, kCards1, kCards2,
                                                                         kCards3, kCards4, kCards5};

template <std::size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& list) {
    for (std::string_view p : list) {
        if (s.starts_with(p)) return true;
    }
    return false;
}

template <std::size_t N> bool equals_any(std::string_view s, const std::array<std::string_view, N>& list) {
    for (std::string_view p : list) {
        if (s == p) return true;
    }
    return false;
}

// Cuts at the separators; the piece after the last one is a segment too.
std::vector<std::string_view> segments_of(std::string_view text) {
    // The segments are views into the text and live only as long as it does. Two separators in a
    // row give an empty segment between them, and an empty text gives one empty segment.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t matched = 0;
        // The first separator in list order wins, so one that begins with another must be listed
        // before it, or the shorter one matches and the remainder stays in the next segment.
        for (std::string_view sep : gt::kFieldSeparators) {
            if (text.substr(i).starts_with(sep)) {
                matched = sep.size();
                break;
            }
        }
        // Moving on by one byte is enough in UTF-8 text, since a whole character cannot match from
        // the middle of another one.
        if (matched == 0) {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += matched;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

// Each run must be unbroken and hyphens must come before bullets. "--x" becomes "x", but "- - x"
// becomes "- x", because the space after the first hyphen ends the run.
std::string_view strip_bullets(std::string_view segment) {
    segment = trim(segment);
    while (segment.starts_with('-')) segment.remove_prefix(1);
    while (segment.starts_with(gt::kBulletDot)) segment.remove_prefix(gt::kBulletDot.size());
    return trim(segment);
}

// Repeats until a full pass removes nothing, so marks may be stacked in any order. With the list
// A, B the value "xAB" loses B in the first pass and A in the second. No mark may be empty, as an
// empty one would match forever.
std::string_view strip_trailing_marks(std::string_view value) {
    bool removed = true;
    while (removed) {
        removed = false;
        for (std::string_view mark : gt::kTrailingMarks) {
            if (value.ends_with(mark)) {
                value.remove_suffix(mark.size());
                removed = true;
            }
        }
    }
    return value;
}

bool looks_like_question(std::string_view value) {
    return starts_with_any(value, gt::kQuestionStarts) || value.ends_with(gt::kQuestionEnds[0]) ||
           value.ends_with(gt::kQuestionEnds[1]);
}

// What one segment gives: nothing, or one pair.
void extract_from_segment(std::string_view segment, std::span<const std::string_view> labels,
                          FieldPairs& out) {
    // The first label that opens the segment normally settles it, so where one label begins
    // another their order decides. Only an unseparated value that looks like a question passes the
    // segment on to the next label.
    for (std::string_view label : labels) {
        if (!segment.starts_with(label)) continue;
        std::string_view rest = trim(segment.substr(label.size()));
        bool separated = false;
        // Tested before the separators: if one of them is the beginning of kNotSeparator, it would
        // otherwise be cut off and the rest taken for a stated value.
        if (!rest.starts_with(gt::kNotSeparator)) {
            for (std::string_view sep : gt::kLabelSeparators) {
                if (rest.starts_with(sep)) {
                    rest.remove_prefix(sep.size());
                    separated = true;
                    break;
                }
            }
        }
        // The inner trim exposes marks hidden behind trailing blanks, and the outer one removes
        // blanks that stood in front of the marks.
        std::string_view value = trim(strip_trailing_marks(trim(rest)));
        if (!separated) {
            if (value.empty()) return;
            if (looks_like_question(value)) continue;
        }
        if (value.empty() || equals_any(value, gt::kLabelPlaceholders)) return;
        out.emplace_back(std::string(label), std::string(value));
        return;
    }
}

bool has_content(const Json& step, const Json* saved, std::uint64_t index) {
    if (const Json* fields = get_member(step, "fields"); fields && fields->is_object() && !fields->empty())
        return true;
    if (const Json* notes = get_member(step, "notes"); notes && notes->is_array() && !notes->empty())
        return true;
    if (saved && saved->is_array()) {
        for (std::size_t card : step_card_indices(index)) {
            // A saved list shorter than the card's index counts as having no such card.
            if (card < saved->size() && !(*saved)[card].is_null()) return true;
        }
    }
    return false;
}

const std::string* string_field(const Json& doc, std::string_view pointer) {
    return as_str(ptr_get(doc, pointer));
}

} // namespace

std::string_view step_title(std::uint64_t step) {
    return step < kStepCount ? gt::kStepTitles[step] : std::string_view();
}

std::span<const std::string_view> step_required_fields(std::uint64_t step) {
    return step < kStepCount ? kRequired[step] : std::span<const std::string_view>();
}

std::string join_field_names(std::span<const std::string_view> names) {
    std::string out;
    for (std::string_view n : names) {
        // The joiner goes in front of a name once there is text before it, so two names a and b
        // give a, joiner, b, with none at either end.
        if (!out.empty()) out += gt::kNameJoiner;
        out += n;
    }
    return out;
}

std::span<const std::size_t> step_card_indices(std::uint64_t step) {
    return step < kStepCount ? kCards[step] : std::span<const std::size_t>();
}

Json* step_at(Json& doc, std::uint64_t step) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("steps");
    // The bounds check has to come before the indexing, because indexing a mutable JSON array past
    // its end would extend it.
    if (it == doc.end() || !it->is_array() || step >= it->size()) return nullptr;
    Json& s = (*it)[step];
    return s.is_object() ? &s : nullptr;
}

const Json* step_at(const Json& doc, std::uint64_t step) {
    // Dropping const is sound here because the other overload only looks things up: it inserts
    // nothing, and the result becomes const again on return.
    return step_at(const_cast<Json&>(doc), step);
}

void append_step_note(Json& step, std::string_view value, std::string_view reply, bool ai_powered) {
    if (!step.is_object()) return;
    auto it = step.find("notes");
    if (it == step.end() || !it->is_array()) return;
    Json note = Json::object();
    note["value"] = value;
    note["reply"] = reply;
    note["aiPowered"] = ai_powered;
    note["timestamp"] = rfc3339_now();
    it->push_back(std::move(note));
}

// Returns a copy, so the text stays valid when the document changes. A caller cannot tell a
// missing field from an empty one.
std::string read_step_field(const Json& step, std::string_view name) {
    const Json* fields = get_member(step, "fields");
    const std::string* text = fields ? as_str(get_member(*fields, name)) : nullptr;
    return text ? *text : std::string();
}

void write_step_field(Json& step, std::string_view name, std::string_view text) {
    if (!step.is_object()) return;
    auto it = step.find("fields");
    if (it == step.end() || !it->is_object()) return;
    (*it)[std::string(name)] = text;
}

FieldPairs extract_labeled_fields(std::string_view text, std::span<const std::string_view> labels) {
    FieldPairs out;
    // One segment yields at most one pair, and the pair holds copies, so the result may outlive
    // the text.
    for (std::string_view segment : segments_of(text))
        extract_from_segment(strip_bullets(segment), labels, out);
    return out;
}

void mark_later_steps_for_review(Json& doc, std::uint64_t step) {
    if (!doc.is_object()) return;
    const Json* saved = ptr_get(doc, "/artifacts/saved");
    // The last step has no later ones, and the bound also keeps step + 1 from wrapping. For step 3
    // the loop visits 4 and 5; for step 5 it is skipped, yet the report below still loses its
    // confirmation.
    if (auto steps = doc.find("steps"); steps != doc.end() && steps->is_array() && step < kStepCount - 1) {
        for (std::uint64_t j = step + 1; j < kStepCount && j < steps->size(); ++j) {
            Json& later = (*steps)[j];
            if (!later.is_object()) continue;
            bool content = has_content(later, saved, j);
            later["confirmed"] = false;
            if (content) later["needsReview"] = true;
        }
    }
    if (auto report = doc.find("report"); report != doc.end() && report->is_object())
        (*report)["confirmed"] = false;
}

void carry_over_step_fields(Json& doc, std::uint64_t step) {
    auto is_true = [&](std::string_view pointer) {
        const Json* v = ptr_get(doc, pointer);
        return v && v->is_boolean() && v->get<bool>();
    };
    if (step == 2) {
        if (!is_true("/steps/0/confirmed")) return;
        Json* fields = ptr_get_mut(doc, "/steps/2/fields");
        if (!fields || !fields->is_object()) return;
        const auto& from = gt::kRequiredFields0; // target user, situation, problem
        const auto& to = gt::kRequiredFields2;   // ... target user [2], situation [3], barrier [4]
        const std::array<std::string_view, 3> targets = {to[2], to[3], to[4]};
        // Fields are paired by position: 0 goes to 2, 1 to 3 and 2 to 4. The loop runs over the
        // source list while targets holds three names, so that list must not grow without it. The
        // values are copied, so later edits in step 0 do not follow.
        for (std::size_t k = 0; k < from.size(); ++k) {
            std::string pointer = "/steps/0/fields/" + std::string(from[k]);
            const std::string* value = string_field(doc, pointer);
            if (value && !fields->contains(targets[k])) (*fields)[std::string(targets[k])] = *value;
        }
    } else if (step == 5) {
        if (!is_true("/steps/3/confirmed")) return;
        const std::string pointer = "/steps/3/fields/" + std::string(gt::kRequiredFields3[2]);
        const std::string* value = string_field(doc, pointer);
        if (!value || is_blank(*value)) return;
        Json* fields = ptr_get_mut(doc, "/steps/5/fields");
        const std::string_view goal = gt::kRequiredFields5[0];
        if (fields && fields->is_object() && !fields->contains(goal))
            (*fields)[std::string(goal)] = std::string(trim(*value));
    }
}

} // namespace zarn
