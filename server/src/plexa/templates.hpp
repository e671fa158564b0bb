#pragma once
// The 14 built-in 3D templates (ready scripts for typical student prototypes, plexa_texts.hpp) and
// the look-ups the generation makes on them.
#include <span>
#include <string_view>

#include "plexa/plexa_texts.hpp"
#include "util/json.hpp"

namespace zarn {

using PlexaTemplate = plexa_text::TemplateText;

// The table, in its fixed order (the keyword match depends on it).
std::span<const PlexaTemplate> plexa_templates();

// The row whose id is exactly `id`, or nullptr.
const PlexaTemplate* find_plexa_template(std::string_view id);

// The row whose keywords occur most often (each once) in "{idea} {design_note}" lower-cased;
// ties go to the earlier row, and without any match it is the first row.
const PlexaTemplate& match_plexa_template(std::string_view idea, std::string_view design_note);

// The rows as the status route lists them: {id, name, nameEn, category, description, keywords,
// script} each.
Json plexa_templates_json();

} // namespace zarn
