#pragma once
// Inputs the guidance tests build without typing Chinese text: runs of CJK ideographs of a given
// length (lengths count characters, not bytes), labelled statements as students write them, the
// names of the steps' fields, and the system's fixed texts as strings to compare and join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn::test {

// A fixed text (a string_view constant) as a string.
inline std::string s(std::string_view v) {
    return std::string(v);
}

// `count` distinct CJK ideographs from `from` on.
inline std::string cjk(std::size_t count, char32_t from = 0x4E00) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) append_utf8(out, from + static_cast<char32_t>(k));
    return out;
}

// "name：value" with the full-width colon.
inline std::string said(std::string_view name, std::string_view value) {
    return std::string(name) + std::string(guidance_text::kFullWidthColon) + std::string(value);
}

// The name of required field `k` of a step (step_required_fields).
inline std::string field(std::uint64_t step, std::size_t k) {
    return std::string(step_required_fields(step)[k]);
}

// "name：value" for required field `k` of a step, as a student states it.
inline std::string stated(std::uint64_t step, std::size_t k, std::string_view value) {
    return said(step_required_fields(step)[k], value);
}

} // namespace zarn::test
