#pragma once
// The interviews of step 02: the list `interviews` of records, the active one named by
// `activeInterviewId`, and the flat places of the step that hold the active interview's content
// (`interviewTranscript`, `interviewQuotes`, `discoveryPhoto` and the quote, situation and
// behaviour fields). The step actions of step 02 call these around their own changes; saving
// is the caller's.
#include <optional>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// Makes sure `interviews` is an array with an active record (the active id when a record has
// it, else the first record, else a new record "int-<uuid>" made from the flat places, named by
// `name`, the trimmed interviewee field or the default interviewee), then copies the flat
// places into the active record (and a non-blank trimmed `name` into its interviewee). False
// when the document has no step 02 object to write to; nothing is changed then.
[[nodiscard]] bool ensure_interview_list(Json& doc, std::optional<std::string_view> name);

// Makes the record with this id active and copies its content into the flat places (missing
// members give empty texts, a missing quote list an empty array). True and no change when no
// record has the id; false when step 02 or its `fields` cannot be written to.
[[nodiscard]] bool sync_active_interview(Json& doc, std::string_view id);

// True when some record has a chosen quote and a situation or an observed behaviour (each
// non-blank once trimmed).
bool has_complete_interview(const Json& doc);

} // namespace zarn
