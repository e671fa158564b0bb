#pragma once
// The recent context of one step that prompts include: the extra request sent with the current
// request, the six newest messages the students sent in the step, and the tail of the step's
// discussion transcript, as labelled sections of Chinese text. Step actions, the slide-outline,
// storyboard and Top-3 jobs and the 3D bridge call this very function.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// Up to three sections joined by "\n", each left out when it has nothing:
//   1. the trimmed `extra` after its heading (same line);
//   2. a heading line, then the six newest qualifying note values of `/steps/{step}/notes`,
//      trimmed, oldest first (values that are blank, begin with the regeneration word or with
//      one of the marks U+1F504, U+1F4F7, U+1F50D are skipped and do not count);
//   3. the last 400 characters of the trimmed `/steps/{step}/liveTranscript` after its heading.
// Reads the document only; never fails (an index beyond the steps gives at most section 1).
std::string build_step_context(const Json& doc, std::uint64_t step, std::string_view extra);

} // namespace zarn
