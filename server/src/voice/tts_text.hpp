#pragma once
// What a text to be spoken becomes before synthesis, and which language it is spoken in.
#include <cstddef>
#include <string>
#include <string_view>

namespace zarn {

// White space collapsed, the step markers, arrows, bullets, Markdown marks and pictographs taken
// out, and at most `limit` characters kept, cut after the last sentence end among them when
// there is one.
std::string clean_tts_text(std::string_view text, std::size_t limit);

// At least 13 ASCII letters, and more than three times as many as CJK ideographs.
bool counts_as_english(std::string_view text);

} // namespace zarn
