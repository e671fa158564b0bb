/*
 * Fills the version into the usage text and maps topic names to the built-in texts.
 */
#include "plexa-lang/reference_texts.hpp"

#include "plexa-core/unicode.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

std::string usage_text() { return fill_message(USAGE_TEXT, {PLEXA_VERSION}); }

plexa::expected<std::string_view, std::string> spec_topic_text(std::string_view name) {
    // Case and outer white space don't matter, so " UV " finds TOPIC_UV; an unknown name appears
    // in the error in this normalised form.
    const std::string key = to_lower_unicode(trim_unicode_white_space(name));
    if (key == "deform") return TOPIC_DEFORM;
    if (key == "curves") return TOPIC_CURVES;
    if (key == "uv" || key == "normals") return TOPIC_UV;
    if (key == "remesh") return TOPIC_REMESH;
    if (key == "scene") return TOPIC_SCENE;
    return plexa::unexpected(fill_message("unknown spec topic '{}' (valid: deform, curves, uv, remesh, scene)", {key}));
}

} // namespace plexa
