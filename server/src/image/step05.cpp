/*
 * Reads texts from a workshop document with fallbacks, and gives write access to step 05. The
 * readers accept any shape and treat a non-string as absent. The writers step05 and step05_fields
 * do not check the shape, so step05_writable has to be asked first.
 */
#include "image/step05.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace zarn {

std::string text_at(const Json& doc, std::string_view pointer) {
    const std::string* s = as_str(ptr_get(doc, pointer));
    return s ? *s : std::string();
}

std::optional<std::string> first_text(const Json& doc, std::initializer_list<std::string_view> pointers) {
    for (std::string_view pointer : pointers) {
        if (const std::string* s = as_str(ptr_get(doc, pointer))) return *s;
    }
    return std::nullopt;
}

std::string trimmed_text(const Json& doc, std::initializer_list<std::string_view> pointers) {
    auto text = first_text(doc, pointers);
    return text ? std::string(trim(*text)) : std::string();
}

std::string body_or_doc_text(const Json& body, std::string_view key, const Json& doc,
                             std::string_view pointer, std::string_view fallback) {
    if (const std::string* s = as_str(get_member(body, key))) return *s;
    if (const std::string* s = as_str(ptr_get(doc, pointer))) return *s;
    return std::string(fallback);
}

std::uint64_t picture_count(const Json* value) {
    auto n = as_u64(value);
    // 0 becomes 1 and 40 becomes 12, while a missing or unusable value gives 6.
    return n ? std::clamp<std::uint64_t>(*n, 1, 12) : 6;
}

bool step05_writable(const Json& doc) {
    const Json* steps = get_member(doc, "steps");
    // Five entries are needed because step05 takes index 4 directly.
    if (!steps || !steps->is_array() || steps->size() < 5) return false;
    const Json& step = (*steps)[4];
    if (step.is_null()) return true;
    if (!step.is_object()) return false;
    const Json* fields = get_member(step, "fields");
    return !fields || fields->is_object() || fields->is_null();
}

Json& step05(Json& doc) {
    Json& step = doc["steps"][4];
    if (step.is_null()) step = Json::object();
    return step;
}

Json& step05_fields(Json& doc) {
    // Indexing creates an absent `fields` as null, so the next line covers both the absent and the
    // null case.
    Json& fields = step05(doc)["fields"];
    if (fields.is_null()) fields = Json::object();
    return fields;
}

} // namespace zarn
