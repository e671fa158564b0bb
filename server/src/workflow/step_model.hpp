#pragma once
// The step model every step operation shares: the six step titles, the required fields of each
// step, the right-hand cards of each step, and the small bookkeeping operations on a workshop
// document (notes, field reads and writes, labelled-field extraction without a model, review
// marking, carry-over of fields into steps 03 and 06).
//
// Images, decks, jobs, step actions and the 3D bridge call these very functions; do not copy
// them. Every operation works in place on the document as loaded (a `Json` tree) and never
// saves it; none fails: where the document does not have the expected shape it does less (see
// each function), and the caller decides whether that shape is an error.
//
//   Json* step = step_at(doc, 3);
//   if (!step) return workshop_shape_error();
//   write_step_field(*step, name, text);
//   append_step_note(*step, message, reply, ai_powered);
//   mark_later_steps_for_review(doc, 3);
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace zarn {

// Steps are addressed 0..5 in routes and in the document's `steps` array; people and prompts
// see them numbered 01 to 06.
inline constexpr std::size_t kStepCount = 6;

// The index of each step by what it does: framing the topic, interviews, definition (personas and
// HMW), ideation, the prototype, and the test.
inline constexpr std::uint64_t kTopicStep = 0;
inline constexpr std::uint64_t kInterviewStep = 1;
inline constexpr std::uint64_t kDefinitionStep = 2;
inline constexpr std::uint64_t kIdeationStep = 3;
inline constexpr std::uint64_t kPrototypeStep = 4;
inline constexpr std::uint64_t kTestStep = 5;

// The titles of steps 01 to 06 (`guidance_text::kStepTitles`); empty for an index above 5.
std::string_view step_title(std::uint64_t step);

// The field names a step must collect, in their fixed order (schema order, prompt order and the
// order `extract_labeled_fields` tries them); empty for an index above 5.
std::span<const std::string_view> step_required_fields(std::uint64_t step);

// Field names as prompts and replies list them: joined with `guidance_text::kNameJoiner`.
std::string join_field_names(std::span<const std::string_view> names);

// The card indices (into `artifacts.saved`) that belong to a step; empty above 5.
std::span<const std::size_t> step_card_indices(std::uint64_t step);

// The step object at `/steps/{step}`, or nullptr when `steps` is not an array, is too short or
// holds something other than an object there.
Json* step_at(Json& doc, std::uint64_t step);
const Json* step_at(const Json& doc, std::uint64_t step);

// Appends {value, reply, aiPowered, timestamp (now, UTC, RFC 3339 "+00:00")} to the step's
// `notes` when the step is an object whose `notes` is an array; otherwise does nothing.
void append_step_note(Json& step, std::string_view value, std::string_view reply, bool ai_powered);

// The text stored under `name` in the step's `fields`; empty when the step, its `fields` or the
// entry is missing or the entry is not a string. Not trimmed.
std::string read_step_field(const Json& step, std::string_view name);

// Stores `text` under `name` in the step's `fields` when the step is an object whose `fields`
// is an object; otherwise does nothing.
void write_step_field(Json& step, std::string_view name, std::string_view text);

// (field name, value) pairs in the order found; a name may occur more than once.
using FieldPairs = std::vector<std::pair<std::string, std::string>>;

// Pairs of a label and its value stated in free text, without a model. The text is cut into
// segments at line breaks and the separators of `guidance_text::kFieldSeparators`; a segment
// (trimmed, a leading run of "-" and then of bullets removed) that begins with one of `labels`
// (tried in order) gives the label and the rest after a separator (`kLabelSeparators`, but not
// `kNotSeparator`). Without a separator, an empty rest ends the segment and a rest that looks
// like a question tries the next label. Values are trimmed and lose trailing `kTrailingMarks`;
// empty values and the placeholders of `kLabelPlaceholders` give nothing.
FieldPairs extract_labeled_fields(std::string_view text, std::span<const std::string_view> labels);

// After a change to step `step`: every later step object loses `confirmed`; those with content
// (a non-empty `fields` object, a non-empty `notes` array, or one of their saved cards not
// null) get `needsReview` true (never cleared here); the report's `confirmed` becomes false.
void mark_later_steps_for_review(Json& doc, std::uint64_t step);

// Entering step 2: when step 0 is confirmed, its target user, situation and problem (strings,
// as they stand) fill step 2's absent target user, situation and barrier fields. Entering step
// 5: when step 3 is confirmed and its point to validate is not blank, the trimmed text fills an
// absent test goal. A key that is present, even empty, is never overwritten. Other steps:
// nothing.
void carry_over_step_fields(Json& doc, std::uint64_t step);

} // namespace zarn
