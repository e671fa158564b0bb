/*
 * Assembles the context text that prompts take for one step, without changing the document.
 * build_step_context puts finished sections into a list in a fixed order and joins them at the
 * end, so an empty one leaves no blank line. Its helpers decide which notes count and cut the
 * transcript by decoded characters, not bytes, so that Chinese text is not split inside a
 * character.
 */
#include "workflow/step_context.hpp"

#include <vector>

#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr std::size_t kRecentMessages = 6;
// Counted in characters; in UTF-8 a Chinese character usually takes three bytes.
constexpr std::size_t kTranscriptTail = 400;

// Messages the system records itself (regenerations, photo uploads, recognitions).
bool is_system_message(std::string_view text) {
    if (text.starts_with(gt::kContextRegeneratePrefix)) return true;
    std::size_t pos = 0;
    auto first = decode_utf8(text, pos);
    return first && (*first == U'\U0001F504' || *first == U'\U0001F4F7' || *first == U'\U0001F50D');
}

// The result is a view into the argument, which must outlive it. With 450 characters and n = 400,
// the loop steps over 50 and returns the rest.
std::string_view last_chars(std::string_view text, std::size_t n) {
    std::size_t count = char_count(text);
    if (count <= n) return text;
    std::size_t skip = count - n;
    std::size_t pos = 0;
    while (skip > 0 && pos < text.size()) {
        // Stepping over a byte that does not decode guarantees that the loop moves on.
        if (!decode_utf8(text, pos)) ++pos;
        --skip;
    }
    return text.substr(pos);
}

} // namespace

std::string build_step_context(const Json& doc, std::uint64_t step, std::string_view extra) {
    std::vector<std::string> sections;
    if (std::string_view request = trim(extra); !request.empty())
        sections.push_back(fill_template(gt::kContextExtra, {request}));

    const Json* step_json = doc.is_object() ? step_at(doc, step) : nullptr;
    const Json* notes = step_json ? get_member(*step_json, "notes") : nullptr;
    if (notes && notes->is_array()) {
        std::vector<std::string_view> newest;
        // Walks from the newest note back and stops once six have been kept, so a long history is
        // not read to its start.
        for (auto it = notes->rbegin(); it != notes->rend() && newest.size() < kRecentMessages; ++it) {
            const std::string* value = as_str(get_member(*it, "value"));
            if (!value) continue;
            std::string_view text = trim(*value);
            if (text.empty() || is_system_message(text)) continue;
            newest.push_back(text);
        }
        if (!newest.empty()) {
            std::string joined;
            // The list was filled newest first; this second reversal puts the messages back in the
            // order they were sent.
            for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
                if (!joined.empty()) joined += '\n';
                joined += *it;
            }
            sections.push_back(fill_template(gt::kContextMessages, {joined}));
        }
    }

    const std::string* transcript = step_json ? as_str(get_member(*step_json, "liveTranscript")) : nullptr;
    if (transcript) {
        if (std::string_view text = trim(*transcript); !text.empty())
            sections.push_back(fill_template(gt::kContextTranscript, {last_chars(text, kTranscriptTail)}));
    }

    std::string out;
    for (const auto& s : sections) {
        if (!out.empty()) out += '\n';
        out += s;
    }
    return out;
}

} // namespace zarn
