#pragma once
// Small pure helpers the step actions share: cleaning texts the model returns, cutting texts into
// sentences and lines, reading optional texts and lists out of request bodies and documents,
// finding and removing array elements by their "id", and the fallbacks read from the workshop
// document. None fails: a missing key, a value of another type or an empty text gives the
// documented fallback. Only `remove_by_id` changes what it is given.
//
// Trimmed means Unicode white space removed at both ends; blank means empty once trimmed;
// characters are Unicode scalar values. A text is a JSON string: any other JSON type counts as
// absent where a text is expected. A signed integer out of a JSON value is `as_i64`
// (util/json.hpp): integers that fit, never 3.0.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

// ---- texts

// The text without the quote marks " ' “ ” 「 」 at either end, removed repeatedly (white space
// is not removed: trim first).
std::string_view trim_quote_marks(std::string_view text);

// `parsed` itself when it holds a value; otherwise the span of `reply` from its first "{" to its
// last "}", parsed (one attempt: a reply with two separate objects gives nothing).
std::optional<Json> extract_json_object(const JsonResult& parsed, std::string_view reply);

// The next sentence of `text` from `pos` (advanced past it): the piece up to the next of
// "\n ! ; ? ！ ； ？ 。" (the terminator belongs to no piece), trimmed; pieces of 5 characters or
// fewer are skipped. Nothing at the end of the text.
std::optional<std::string> next_sentence(std::string_view text, std::size_t& pos);

// At most four sentences of `next_sentence`; when there are none, the whole text trimmed (possibly
// empty) as the one element.
std::vector<std::string> split_sentences(std::string_view text);

// Every piece cut at "\n ! ? 。 ！ ？" (no semicolons), trimmed, of more than 5 characters.
std::vector<std::string> long_sentences(std::string_view text);

// The lines (cut at line feeds), each trimmed, blank ones dropped.
std::vector<std::string> nonempty_lines(std::string_view text);

// The trimmed copy of an optional text, or an untrimmed copy.
std::optional<std::string> trimmed_owned(const std::string* text);
std::optional<std::string> owned_text(const std::string* text);

// The value of a note about work redone on the students' feedback: `with_feedback` with `values`
// and then the feedback in its slots, or `plain` with `values` when the feedback is empty.
std::string feedback_note(std::string_view feedback, std::string_view plain, std::string_view with_feedback,
                          std::initializer_list<std::string_view> values = {});

// ---- JSON values and arrays (an absent array is nullptr)

// The parsed value, or the reply text as a JSON string when parsing failed.
Json json_or_text(const JsonResult& parsed, std::string_view reply);

// The first element that is an object whose "id" is a string equal to `id` (byte for byte).
const Json* find_by_id(const Json* array, std::string_view id);
Json* find_by_id(Json* array, std::string_view id);

// Removes every object element whose "id" is a string equal to `id`, keeping the order of the
// rest; anything else stays. Does nothing when `array` is not an array.
void remove_by_id(Json& array, std::string_view id);

// The "name" strings of the object elements that have one, in order.
std::optional<std::vector<std::string>> element_names(const Json* array);

// One trimmed text per element (the empty text for a non-string), same length as the array.
std::optional<std::vector<std::string>> trimmed_text_list(const Json* array);

// The string elements, untrimmed; others skipped.
std::optional<std::vector<std::string>> text_elements(const Json* array);

// The first three string elements that are not blank, trimmed.
std::optional<std::vector<std::string>> first_three_texts(const Json* array);

// One (title, desc) pair per element: its "title" and "desc" strings untrimmed, each the empty
// text when missing, not a string, or when the element is not an object. Empty for no array.
std::vector<std::pair<std::string, std::string>> title_desc_pairs(const Json* array);

// The first `limit` elements as new objects {"title": trimmed title, "desc": trimmed desc}, with
// the same empty-text rule.
Json title_desc_cards(const Json& array, std::size_t limit);

// Whether some element has no non-blank "imagePrompt" string (a non-object counts as lacking it).
bool any_missing_image_prompt(const Json& array);

// The step's `fields` object to write to (made when missing or null), or nullptr when it holds
// something else (the wrong shape) or `step` is no object.
Json* writable_fields(Json& step);

// Whether `/steps/{step}/fields/{name}` is a non-blank string for every name (true for none).
bool all_fields_filled(std::span<const std::string_view> names, std::uint64_t step, const Json& doc);

// ---- interview records of step 02

// True only for exactly one element whose "transcript", "selectedQuote" and "context" are all
// blank or missing (a non-object counts as blank).
std::optional<bool> single_blank_interview(const Json* interviews);

// The elements whose "selectedQuote" is not blank and whose "behavior" or "context" is not blank.
std::optional<std::size_t> count_complete_interviews(const Json* interviews);

// ---- persona values (objects of the model or the document; nullptr when absent)

// An object's "personName" when it has that key (of any type), else its "name".
const Json* persona_name_value(const Json* persona);
// Its "gender", else "/details/性别".
const Json* persona_gender_value(const Json* persona);
// Its "age", else "/details/年龄".
const Json* persona_age_value(const Json* persona);
// "/details/职位" first, else its "role".
const Json* persona_role_value(const Json* persona);

// ---- fallbacks from the document: `given` when present, else the fallback

// Step 02's "activeInterviewId" when a string, else "".
std::string or_active_interview_id(std::optional<std::string> given, const Json& doc);
// Step 03's "activePersonaId" when a string, else "".
std::string or_active_persona_id(std::optional<std::string> given, const Json& doc);
// The fixed "current interviewee" text.
std::string or_current_interviewee(std::optional<std::string> given);
// Step 02's interviewee field when a string, else "".
std::string or_interviewee_field(std::optional<std::string> given, const Json& doc);
// Step 02's interviewee field when a string (an empty string stays empty), else the fixed
// "interviewee" text.
std::string or_interviewee_or_default(std::optional<std::string> given, const Json& doc);
// Step 02's "interviewTranscript" trimmed when a string, else "".
std::string or_interview_transcript(std::optional<std::string> given, const Json& doc);

// `given`, else `short_title(text)` (persona_text.hpp): the head and the tail of a persona title.
std::pair<std::string, std::string> or_short_title(std::optional<std::pair<std::string, std::string>> given,
                                                   std::string_view text);

// The document texts `or_document_text` falls back to.
enum class DocumentText {
    persona_detail_name,   // step 03's persona details: name
    persona_title,         // step 03's persona name field
    persona_target_user,   // step 03's target user field
    persona_scene,         // step 03's situation field
    persona_detail_gender, // step 03's persona details: gender
    persona_detail_age,    // ... age
    persona_detail_role,   // ... role
    prototype_style,       // step 05's "prototypeStyle"
    ppt_style,             // step 05's "pptStyle"
};

// The JSON pointer of a document text.
std::string_view document_text_pointer(DocumentText which);

// `given`, else the document's text there when it is a string, else nothing.
std::optional<std::string> or_document_text(std::optional<std::string> given, const Json& doc,
                                            DocumentText which);

// ---- writing into the document

// The object under `key` of the object `parent`, made when missing or null; nullptr when `parent`
// is no object or the member holds something else (the wrong shape: nothing is written).
Json* writable_object(Json& parent, std::string_view key);

// A copy of the object's member `key`, or `fallback` when it has none (or is no object).
Json member_or(const Json& object, std::string_view key, Json fallback);

struct RemovedVersion {
    bool was_active = false;    // the step's active id named the removed version
    std::optional<Json> newest; // then a copy of the last version left, if any
};

// Removes every version with the id from the step's array under `gallery` (a gallery that is no
// array is left alone). An empty id names no version: nothing is removed and it is never the
// active one, whatever the step's `active` id holds.
RemovedVersion remove_gallery_version(Json& step, std::string_view gallery, std::string_view active,
                                      std::string_view id);

} // namespace zarn
