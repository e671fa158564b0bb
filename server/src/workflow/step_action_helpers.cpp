/*
 * Cuts and trims texts, reads optional strings out of JSON and edits arrays whose elements carry
 * an "id", for the bodies of the step actions. Both sentence splitters use one cutting loop and
 * differ in their terminator lists and in when they stop. The JSON readers turn a missing key and
 * a value of the wrong type into the same null pointer, and the function on top decides what that
 * means: an empty text, no value or a fixed default. No state is kept between calls: the caller
 * holds the position in a text, and returned JSON pointers point into the value passed in, so they
 * last no longer than it.
 */
#include "workflow/step_action_helpers.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "workflow/persona_text.hpp"
#include "workflow/step_action_texts.hpp"

namespace zarn {

namespace at = action_text;

namespace {

// The terminator of `ends` that starts `text` at `pos`, or 0.
template <std::size_t N>
std::size_t terminator_at(std::string_view text, std::size_t pos,
                          const std::array<std::string_view, N>& ends) {
    // The result is a length in bytes, 3 for the UTF-8 "。", so that the caller can step over the
    // whole character and not land inside it.
    for (std::string_view end : ends) {
        if (text.substr(pos).starts_with(end)) return end.size();
    }
    return 0;
}

// The next piece of `text` from `pos` that is longer than 5 characters once trimmed.
template <std::size_t N>
std::optional<std::string> next_piece(std::string_view text, std::size_t& pos,
                                      const std::array<std::string_view, N>& ends) {
    constexpr std::size_t kShortest = 6;
    // `pos` moves past the piece and its terminator even when the piece is too short, so the loop
    // always gets on. "好的。我每天坐地铁上班。" from 0: "好的" has 2 characters and is skipped, `pos` becomes
    // 9, and the 8 characters of the second piece are returned with `pos` at 36. A last piece
    // without a terminator leaves `cut` at 0 and `pos` at the end.
    while (pos < text.size()) {
        std::size_t end = pos;
        std::size_t cut = 0;
        while (end < text.size() && (cut = terminator_at(text, end, ends)) == 0) ++end;
        std::string_view piece = trim(text.substr(pos, end - pos));
        pos = end + cut;
        // Counted in characters, not bytes: two Chinese characters already take 6 bytes and would
        // pass a byte test.
        if (char_count(piece) >= kShortest) return std::string(piece);
    }
    return std::nullopt;
}

// A number or a null under the key counts as blank too, so callers need no type check first.
bool blank_member(const Json& element, std::string_view key) {
    const std::string* s = as_str(get_member(element, key));
    return !s || is_blank(*s);
}

std::string text_member(const Json& element, std::string_view key) {
    const std::string* s = as_str(get_member(element, key));
    return s ? *s : std::string();
}

// The key wins as soon as it exists, even with a null value; the pointer is tried only when the
// key is absent.
const Json* member_or_pointer(const Json* value, std::string_view key, std::string_view pointer) {
    if (!value || !value->is_object()) return nullptr;
    if (auto it = value->find(key); it != value->end()) return &*it;
    return ptr_get(*value, pointer);
}

std::string step_text(const Json& doc, std::string_view pointer) {
    const std::string* s = as_str(ptr_get(doc, pointer));
    return s ? *s : std::string();
}

} // namespace

// The two ends are stripped independently, so an unpaired mark goes as well, and a text made of
// marks alone ends up empty. The result is a view into the caller's storage and must not outlive
// it.
std::string_view trim_quote_marks(std::string_view text) {
    auto strip = [&](auto has, auto remove) {
        // After each removal the list is tried again from its start, because different marks can
        // be nested in any order. The loop ends because each removal shortens the text; an empty
        // entry in `kQuoteMarks` would match forever, so the list must hold none.
        for (bool again = true; again;) {
            again = false;
            for (std::string_view m : at::kQuoteMarks) {
                if (has(m)) {
                    remove(m.size());
                    again = true;
                    break;
                }
            }
        }
    };
    strip([&](std::string_view m) { return text.starts_with(m); },
          [&](std::size_t n) { text.remove_prefix(n); });
    strip([&](std::string_view m) { return text.ends_with(m); },
          [&](std::size_t n) { text.remove_suffix(n); });
    return text;
}

std::optional<Json> extract_json_object(const JsonResult& parsed, std::string_view reply) {
    if (parsed) return *parsed;
    const std::size_t open = reply.find('{');
    const std::size_t close = reply.rfind('}');
    // `close < open` catches a reply such as "} {", where the length computed below would wrap
    // around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // For `Sure: {"a":1} ok`, `open` is 6 and `close` is 12, so 7 bytes are parsed and the chatter
    // on both sides is dropped.
    auto span = parse_json(reply.substr(open, close - open + 1));
    if (!span) return std::nullopt;
    return std::move(*span);
}

std::optional<std::string> next_sentence(std::string_view text, std::size_t& pos) {
    return next_piece(text, pos, at::kSentenceEnds);
}

// The result is never empty, so a caller may read its first element without a check: "好的" is too
// short to be a sentence and comes back whole through the fallback.
std::vector<std::string> split_sentences(std::string_view text) {
    constexpr std::size_t kMostSentences = 4;
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (out.size() < kMostSentences) {
        auto sentence = next_sentence(text, pos);
        if (!sentence) break;
        out.push_back(std::move(*sentence));
    }
    if (out.empty()) out.emplace_back(trim(text));
    return out;
}

// Unlike `split_sentences` this has no upper limit and no fallback, so a text of short pieces
// gives an empty list.
std::vector<std::string> long_sentences(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (auto sentence = next_piece(text, pos, at::kLongSentenceEnds)) out.push_back(std::move(*sentence));
    return out;
}

std::vector<std::string> nonempty_lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) {
        if (!is_blank(line)) out.emplace_back(trim(line));
    }
    return out;
}

// A blank text gives a present but empty string, which callers can still tell from an absent one.
std::optional<std::string> trimmed_owned(const std::string* text) {
    if (!text) return std::nullopt;
    return std::string(trim(*text));
}

std::optional<std::string> owned_text(const std::string* text) {
    if (!text) return std::nullopt;
    return *text;
}

std::string feedback_note(std::string_view feedback, std::string_view plain, std::string_view with_feedback,
                          std::initializer_list<std::string_view> values) {
    // The feedback is not trimmed here, so white space alone counts as feedback and selects the
    // longer template.
    if (feedback.empty()) return fill_template(plain, values);
    std::vector<std::string_view> slots(values);
    // The feedback goes last: with two `values` it fills the third slot of `with_feedback`.
    slots.push_back(feedback);
    return fill_template(with_feedback, slots);
}

Json json_or_text(const JsonResult& parsed, std::string_view reply) {
    if (parsed) return *parsed;
    return Json(std::string(reply));
}

const Json* find_by_id(const Json* array, std::string_view id) {
    if (!array || !array->is_array()) return nullptr;
    for (const Json& element : *array) {
        const std::string* eid = as_str(get_member(element, "id"));
        if (eid && *eid == id) return &element;
    }
    return nullptr;
}

Json* find_by_id(Json* array, std::string_view id) {
    // The const removed here was added in the same expression: the array came in as non-const, so
    // its element may be written to.
    return const_cast<Json*>(find_by_id(static_cast<const Json*>(array), id));
}

// The array is rebuilt from moved elements, so a pointer obtained earlier from `find_by_id` is
// invalid after this call.
void remove_by_id(Json& array, std::string_view id) {
    if (!array.is_array()) return;
    Json kept = Json::array();
    for (Json& element : array) {
        const std::string* eid = as_str(get_member(element, "id"));
        if (!eid || *eid != id) kept.push_back(std::move(element));
    }
    array = std::move(kept);
}

// No array gives no value, while an array without names gives an empty list; the list readers
// below keep the same distinction.
std::optional<std::vector<std::string>> element_names(const Json* array) {
    if (!array || !array->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& element : *array) {
        if (const std::string* name = as_str(get_member(element, "name"))) out.push_back(*name);
    }
    return out;
}

std::optional<std::vector<std::string>> trimmed_text_list(const Json* array) {
    if (!array || !array->is_array()) return std::nullopt;
    std::vector<std::string> out;
    // Positions are kept so that the list still lines up with the array: ["a", 3, " b "] gives
    // "a", "", "b". `text_elements` would give "a", " b ".
    for (const Json& element : *array) {
        const std::string* s = as_str(element);
        out.emplace_back(s ? trim(*s) : std::string_view());
    }
    return out;
}

std::optional<std::vector<std::string>> text_elements(const Json* array) {
    if (!array || !array->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& element : *array) {
        if (const std::string* s = as_str(element)) out.push_back(*s);
    }
    return out;
}

std::optional<std::vector<std::string>> first_three_texts(const Json* array) {
    if (!array || !array->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& element : *array) {
        // Blank and non-string elements do not use up a place: ["", "a", 5, "b", "c", "d"] gives
        // "a", "b", "c".
        if (out.size() == 3) break;
        const std::string* s = as_str(element);
        if (s && !is_blank(*s)) out.emplace_back(trim(*s));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> title_desc_pairs(const Json* array) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!array || !array->is_array()) return out;
    for (const Json& element : *array)
        out.emplace_back(text_member(element, "title"), text_member(element, "desc"));
    return out;
}

Json title_desc_cards(const Json& array, std::size_t limit) {
    Json out = Json::array();
    if (!array.is_array()) return out;
    for (std::size_t k = 0; k < array.size() && k < limit; ++k) {
        // `trim` gives a view into the temporary string from `text_member`; the new object has its
        // own copy before that temporary ends, so the two calls must stay in one expression.
        out.push_back(Json{{"title", trim(text_member(array[k], "title"))},
                           {"desc", trim(text_member(array[k], "desc"))}});
    }
    return out;
}

bool any_missing_image_prompt(const Json& array) {
    if (!array.is_array()) return false;
    return std::any_of(array.begin(), array.end(),
                       [](const Json& element) { return blank_member(element, "imagePrompt"); });
}

Json* writable_fields(Json& step) {
    if (!step.is_object()) return nullptr;
    // `[]` inserts a null when the key is missing, so the one null test below covers both a
    // missing and a null member.
    Json& fields = step["fields"];
    if (fields.is_null()) fields = Json::object();
    return fields.is_object() ? &fields : nullptr;
}

// `step` is the index in the document, counted from 0: 2 reads "/steps/2/fields", which is step
// 03. A missing `fields` object fails every name.
bool all_fields_filled(std::span<const std::string_view> names, std::uint64_t step, const Json& doc) {
    const Json* fields = ptr_get(doc, "/steps/" + std::to_string(step) + "/fields");
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return fields && !blank_member(*fields, name); });
}

std::optional<bool> single_blank_interview(const Json* interviews) {
    if (!interviews || !interviews->is_array()) return std::nullopt;
    // An empty array gives false, not true: there is no record at all, which differs from one
    // blank record.
    if (interviews->size() != 1) return false;
    const Json& only = (*interviews)[0];
    return blank_member(only, "transcript") && blank_member(only, "selectedQuote") &&
           blank_member(only, "context");
}

std::optional<std::size_t> count_complete_interviews(const Json* interviews) {
    if (!interviews || !interviews->is_array()) return std::nullopt;
    return static_cast<std::size_t>(
        std::count_if(interviews->begin(), interviews->end(), [](const Json& record) {
            // A quote alone is not enough: a record with a quote and a context counts, one with
            // only a quote or only a context does not.
            return !blank_member(record, "selectedQuote") &&
                   (!blank_member(record, "behavior") || !blank_member(record, "context"));
        }));
}

const Json* persona_name_value(const Json* persona) {
    if (!persona || !persona->is_object()) return nullptr;
    if (auto it = persona->find("personName"); it != persona->end()) return &*it;
    return get_member(*persona, "name");
}

const Json* persona_gender_value(const Json* persona) {
    return member_or_pointer(persona, "gender", at::kPersonaGenderDetail);
}

const Json* persona_age_value(const Json* persona) {
    return member_or_pointer(persona, "age", at::kPersonaAgeDetail);
}

const Json* persona_role_value(const Json* persona) {
    if (!persona || !persona->is_object()) return nullptr;
    // The order is the reverse of gender and age, where the top-level key comes before the
    // details.
    if (const Json* role = ptr_get(*persona, at::kPersonaRoleDetail)) return role;
    return get_member(*persona, "role");
}

std::string or_active_interview_id(std::optional<std::string> given, const Json& doc) {
    // Only an absent id is replaced: a given empty string is returned as it is. The other
    // fallbacks below treat `given` the same way.
    if (given) return std::move(*given);
    return step_text(doc, "/steps/1/activeInterviewId");
}

std::string or_active_persona_id(std::optional<std::string> given, const Json& doc) {
    if (given) return std::move(*given);
    return step_text(doc, "/steps/2/activePersonaId");
}

std::string or_current_interviewee(std::optional<std::string> given) {
    if (given) return std::move(*given);
    return std::string(at::kCurrentInterviewee);
}

std::string or_interviewee_field(std::optional<std::string> given, const Json& doc) {
    if (given) return std::move(*given);
    return step_text(doc, at::kIntervieweeFieldPointer);
}

std::string or_interviewee_or_default(std::optional<std::string> given, const Json& doc) {
    if (given) return std::move(*given);
    if (const std::string* s = as_str(ptr_get(doc, at::kIntervieweeFieldPointer))) return *s;
    return std::string(at::kIntervieweeFallback);
}

std::string or_interview_transcript(std::optional<std::string> given, const Json& doc) {
    if (given) return std::move(*given);
    // Only the document's transcript is trimmed; a given one goes back unchanged.
    return std::string(trim(step_text(doc, "/steps/1/interviewTranscript")));
}

std::pair<std::string, std::string> or_short_title(std::optional<std::pair<std::string, std::string>> given,
                                                   std::string_view text) {
    if (given) return std::move(*given);
    return short_title(text);
}

std::string_view document_text_pointer(DocumentText which) {
    // The enum value is the index into the table, so `kDocumentTextPointers` must list its
    // pointers in the order of `DocumentText`.
    return at::kDocumentTextPointers[static_cast<std::size_t>(which)];
}

std::optional<std::string> or_document_text(std::optional<std::string> given, const Json& doc,
                                            DocumentText which) {
    if (given) return given;
    if (const std::string* s = as_str(ptr_get(doc, document_text_pointer(which)))) return *s;
    return std::nullopt;
}

Json* writable_object(Json& parent, std::string_view key) {
    if (!parent.is_object()) return nullptr;
    Json& member = parent[std::string(key)];
    if (member.is_null()) member = Json::object();
    return member.is_object() ? &member : nullptr;
}

Json member_or(const Json& object, std::string_view key, Json fallback) {
    const Json* value = get_member(object, key);
    return value ? *value : std::move(fallback);
}

RemovedVersion remove_gallery_version(Json& step, std::string_view gallery, std::string_view active,
                                      std::string_view id) {
    RemovedVersion out;
    // Without this exit an empty id would match an empty active id, or versions whose "id" is the
    // empty string.
    if (id.empty()) return out;
    const std::string* current = as_str(get_member(step, active));
    out.was_active = current && *current == id;
    auto versions = step.find(gallery);
    if (versions == step.end() || !versions->is_array()) return out;
    remove_by_id(*versions, id);
    // With versions v1, v2, v3 and v1 active, removing v1 gives a copy of v3. The step's active id
    // is not changed here, so the caller has to point it at `newest`. When the active id names no
    // version in the gallery, nothing is removed and `newest` is simply the last one.
    if (out.was_active && !versions->empty()) out.newest = versions->back();
    return out;
}

} // namespace zarn
