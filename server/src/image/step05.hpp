#pragma once
// Reading and writing step 05 (制作原型, position 4 of `steps`) of a workshop document for the
// picture routes. A document whose shape does not allow the writes is refused before anything
// is changed.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// The text at the JSON pointer when it is a string, else "".
std::string text_at(const Json& doc, std::string_view pointer);
// The text at the first pointer that holds a string (an empty one counts), else nothing.
std::optional<std::string> first_text(const Json& doc, std::initializer_list<std::string_view> pointers);
// first_text trimmed, or "" when no pointer holds a string.
std::string trimmed_text(const Json& doc, std::initializer_list<std::string_view> pointers);

// The body's text under `key` trimmed, "" when it is not a string (trimmed_member_text).
inline std::string trimmed_member(const Json& body, std::string_view key) {
    return trimmed_member_text(body, key);
}
// The body's string under `key` (an empty one counts), else the document's string at `pointer`,
// else `fallback`; untrimmed.
std::string body_or_doc_text(const Json& body, std::string_view key, const Json& doc,
                             std::string_view pointer, std::string_view fallback);
// A page or frame count of the request: a non-negative integer held to 1..12, else 6.
std::uint64_t picture_count(const Json* value);

// The list of step 05 under `key` (`pptSlides`, `storyboardFrames`) padded with
// `placeholder(position)` until it has an element at `position`, which then becomes `value`.
// Step 05 must be writable and hold an array under `key`.
template <class Placeholder>
void put_at_position(Json& doc, std::string_view key, std::uint64_t position, Json value,
                     Placeholder placeholder);

// True when step 05 can be written: the document is an object whose `steps` is an array of at
// least five entries, and step 05 and its `fields` are each an object, null or (fields) absent.
bool step05_writable(const Json& doc);

// Step 05 as an object (a null one becomes {}), and its `fields` (created when absent or null).
// Only for documents that step05_writable accepts.
Json& step05(Json& doc);
Json& step05_fields(Json& doc);

template <class Placeholder>
void put_at_position(Json& doc, std::string_view key, std::uint64_t position, Json value,
                     Placeholder placeholder) {
    Json& list = step05(doc)[std::string(key)];
    while (list.size() <= position) list.push_back(placeholder(list.size()));
    list[position] = std::move(value);
}

} // namespace zarn
