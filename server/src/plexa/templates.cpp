/*
 * Serves a fixed table of templates: a look-up by exact id, one by keyword score, and a listing as
 * JSON. All three go through plexa_templates(), and the look-ups hand out pointers or references
 * into the table itself, not copies.
 */
#include "plexa/templates.hpp"

#include <string>

#include "util/text.hpp"

namespace zarn {

std::span<const PlexaTemplate> plexa_templates() {
    return plexa_text::kTemplates;
}

const PlexaTemplate* find_plexa_template(std::string_view id) {
    for (const PlexaTemplate& t : plexa_templates())
        if (t.id == id) return &t;
    return nullptr;
}

const PlexaTemplate& match_plexa_template(std::string_view idea, std::string_view design_note) {
    // The space keeps the end of the idea and the start of the note from fusing into one word.
    std::string text(idea);
    text += ' ';
    text += design_note;
    text = to_lower_unicode(text);
    // front() requires a table with at least one row.
    const PlexaTemplate* best = &plexa_templates().front();
    std::size_t best_count = 0;
    for (const PlexaTemplate& t : plexa_templates()) {
        std::size_t count = 0;
        for (std::string_view keyword : t.keywords)
            if (text.find(keyword) != std::string::npos) ++count;
        // Strictly greater, so with counts 1, 2, 2 the second row stays the best.
        if (count > best_count) {
            best = &t;
            best_count = count;
        }
    }
    return *best;
}

Json plexa_templates_json() {
    Json rows = Json::array();
    for (const PlexaTemplate& t : plexa_templates()) {
        Json keywords = Json::array();
        for (std::string_view k : t.keywords) keywords.push_back(k);
        rows.push_back(Json{{"id", t.id},
                            {"name", t.name},
                            {"nameEn", t.name_en},
                            {"category", t.category},
                            {"description", t.description},
                            {"keywords", std::move(keywords)},
                            {"script", t.script}});
    }
    return rows;
}

} // namespace zarn
