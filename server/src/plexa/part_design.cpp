/*
 * Asks the LLM for a list of primitive parts and writes such a list out as a Plexa-Pipe script.
 * The two steps are joined by plain JSON: design_parts_with_llm picks a prompt, sends it with the
 * schema and passes the "parts" array on with only its type and length checked. Odd content is
 * dealt with later, in part_statement, which puts defaults in place of missing values and clamps
 * the dimensions, so a stray element still becomes a statement instead of stopping the script. No
 * state is kept between calls.
 */
#include "plexa/part_design.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <variant>

#include "ollama/chat_client.hpp"
#include "plexa/plexa_texts.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// Parts past this count are dropped without notice when the script is written; the schema sets no
// upper limit, so a longer list can arrive.
constexpr std::size_t kMaxParts = 24;

// One slot of a statement template: a text for "{}", a number for "{:.1}" or "{:.2}".
using Slot = std::variant<std::string_view, double>;

// Copies the template byte by byte and puts in the next slot at each placeholder, strictly in
// order. Inserted text isn't scanned again, so braces inside it stay as they are. The slot's type
// decides between text and number: a number at a "{}" prints with one decimal, 12.34 as 12.3.
// Placeholders left once the slots run out are copied literally, and surplus slots are ignored.
std::string fill_slots(std::string_view tmpl, std::initializer_list<Slot> slots) {
    std::string out;
    auto next = slots.begin();
    for (std::size_t i = 0; i < tmpl.size();) {
        const bool text_slot = tmpl.substr(i, 2) == "{}";
        const bool one = tmpl.substr(i, 5) == "{:.1}", two = tmpl.substr(i, 5) == "{:.2}";
        if ((text_slot || one || two) && next != slots.end()) {
            if (const auto* s = std::get_if<std::string_view>(&*next)) {
                out += *s;
            } else {
                const double v = std::get<double>(*next);
                out += two ? fmt::format("{:.2f}", v) : fmt::format("{:.1f}", v);
            }
            ++next;
            i += text_slot ? 2 : 5;
            continue;
        }
        out += tmpl[i++];
    }
    return out;
}

std::optional<double> number_of(const Json& part, std::string_view key) {
    return as_f64(get_member(part, key));
}

// The fallback is clamped like a given value, so a default computed from another dimension can't
// leave the range either. lo must not exceed hi, as std::clamp requires.
double value_or_default(const Json& part, std::string_view key, double fallback, double lo, double hi) {
    return std::clamp(number_of(part, key).value_or(fallback), lo, hi);
}

// The fallback comes back as it stands, so callers pass it in lower case. An empty string in the
// JSON counts as given and doesn't bring the fallback in.
std::string lowered_text(const Json& part, std::string_view key, std::string_view fallback) {
    const std::string* s = as_str(get_member(part, key));
    return s ? to_lower_unicode(trim(*s)) : std::string(fallback);
}

// ASCII letters lowered, digits kept, every other character one "_", runs of "_" merged, the ends
// stripped of "_".
std::string clean_name(std::string_view name) {
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto c = static_cast<unsigned char>(name[pos]);
        char mapped = '_';
        if (c >= 'A' && c <= 'Z')
            mapped = static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            mapped = static_cast<char>(c);
        // A successful decode_utf8 has to move pos past the whole character itself; ASCII and
        // undecodable bytes advance by one here, so the loop ends for broken text too. "Träger Nr.
        // 2" becomes "tr_ger_nr_2".
        if (c < 0x80 || !decode_utf8(name, pos)) ++pos;
        if (mapped == '_' && !out.empty() && out.back() == '_') continue;
        out += mapped;
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    const auto first = out.find_first_not_of('_');
    return first == std::string::npos ? std::string() : out.substr(first);
}

// The position at the end keeps identifiers unique when parts share a name: "Base Plate" as third
// part gives base_plate_3. A name that cleans to nothing, starts with a digit or is one of
// kEngineWords gives part_3 instead, so the identifier starts with a letter in every case. The
// reserved words are compared before the suffix is added.
std::string identifier_of(const Json& part, std::size_t position) {
    const std::string* name = as_str(get_member(part, "name"));
    const std::string cleaned = clean_name(name ? std::string_view(*name) : std::string_view("part"));
    const bool reserved = std::ranges::find(plexa_text::kEngineWords, std::string_view(cleaned)) !=
                          std::end(plexa_text::kEngineWords);
    if (cleaned.empty() || cleaned[0] < 'a' || cleaned[0] > 'z' || reserved)
        return fmt::format("part_{}", position);
    return fmt::format("{}_{}", cleaned, position);
}

// Writes two lines for a part, its shape and its material. An element that isn't an object is read
// as an empty one and yields the default box, 80 by 60 by 60 at height 20, so the numbering of the
// parts after it doesn't shift.
std::string part_statement(const Json& given, std::size_t position) {
    static const Json kNotAPart = Json::object();
    const Json& part = given.is_object() ? given : kNotAPart;
    const std::string id = identifier_of(part, position);

    const double x = value_or_default(part, "x", 0, -1500, 1500);
    const double y = value_or_default(part, "y", 0, -1500, 1500);
    const double z = value_or_default(part, "z", 20, -500, 2000);
    const double w = value_or_default(part, "w", 80, 4, 1200);
    // From here the defaults build on values already clamped, so the order w, d, r, r_top, t
    // matters. With nothing given, w = 80 leads to d = 60, r = 30 and r_top = 19.5.
    const double d = value_or_default(part, "d", std::max(0.75 * w, 10.0), 4, 1200);
    const double h = value_or_default(part, "h", 60, 3, 1200);
    const double r = value_or_default(part, "r", std::max(0.5 * std::min(w, d), 6.0), 3, 1200);
    const double r_top = value_or_default(part, "rTop", std::max(0.65 * r, 2.0), 1.5, 1200);
    const double t = number_of(part, "tubeR").value_or(std::max(0.16 * r, 2.5));
    // The tube is at least 2 thick and at most 0.45 of the ring radius, though that upper limit
    // never falls below 2.5. For r = 40 the default is 6.4, while a requested 30 is cut to 18.
    const double tube = std::min(std::max(0.45 * r, 2.5), std::max(t, 2.0));
    double rgb[3] = {0.72, 0.75, 0.78};
    // Channels are taken one at a time: a short array or an entry without a number leaves the
    // default grey for that channel, and entries past the third are ignored.
    if (const Json* color = get_member(part, "color"); color && color->is_array())
        for (std::size_t i = 0; i < 3 && i < color->size(); ++i)
            if (auto c = as_f64((*color)[i])) rgb[i] = *c;
    for (double& c : rgb) c = std::clamp(c, 0.02, 0.98);
    const double metallic = value_or_default(part, "metallic", 0.2, 0, 1);
    const double roughness = value_or_default(part, "roughness", 0.48, 0.08, 0.95);

    const std::string shape = lowered_text(part, "shape", "box");
    const std::string axis = lowered_text(part, "axis", "z");
    std::string expression;
    if (shape == "cyl" || shape == "cylinder") {
        std::string_view axis_part = axis == "x" ? plexa_text::kAxisX : axis == "y" ? plexa_text::kAxisY : "";
        expression = fill_slots(plexa_text::kCylExpression, {r, h, axis_part, x, y, z});
    } else if (shape == "cone") {
        expression = fill_slots(plexa_text::kConeExpression, {r_top, r, h, x, y, z});
    } else if (shape == "sphere") {
        expression = fill_slots(plexa_text::kSphereExpression, {r, x, y, z});
    } else if (shape == "torus" || shape == "ring") {
        // Both radii go in already limited, so the tube stays thinner than the ring radius even at
        // the smallest r of 3, where it is at most 2.5.
        expression = fill_slots(plexa_text::kTorusExpression, {r, tube, x, y, z});
    } else {
        // Any unknown shape name lands here as a box. The bevel is capped at 0.28 of the shorter
        // side and at 24: an 80 by 60 box asked for a bevel of 30 gets 16.8. Below 2, requested or
        // allowed, the plain box is used, so a box 6 wide (cap 1.68) is never bevelled.
        const double b = number_of(part, "bevel").value_or(0);
        const double cap = std::min(0.28 * std::min(w, d), 24.0);
        if (b >= 2 && cap >= 2)
            expression = fill_slots(plexa_text::kBevelledBoxExpression, {w, d, h, x, y, z, std::min(b, cap)});
        else
            expression = fill_slots(plexa_text::kBoxExpression, {w, d, h, x, y, z});
    }
    // The material name can't clash with another part's identifier, because both end in the
    // position of their own part.
    const std::string material = "m_" + id;
    return fill_slots(plexa_text::kStatementLine, {id, expression}) + "\n" +
           fill_slots(plexa_text::kMaterialLine, {material, rgb[0], rgb[1], rgb[2], metallic, roughness});
}

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    return std::ranges::any_of(phrases,
                               [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

void scale_array(Json& part, const char* key, const double (&factors)[3]) {
    Json* values = ptr_get_mut(part, std::string("/") + key);
    if (!values || !values->is_array() || values->size() < 3) return;
    for (std::size_t i = 0; i < 3; ++i) {
        Json& v = (*values)[i];
        if (!v.is_number()) continue;
        const double scaled = std::round(v.get<double>() * factors[i] * 10.0) / 10.0;
        v = std::isfinite(scaled) ? Json(scaled) : Json();
    }
}

} // namespace

Json part_list_schema() {
    // The schema gives numbers no ranges and leaves the sizes optional; part_statement supplies
    // both the limits and the missing values. A new part field has to be added here as well as
    // there, since additionalProperties is false.
    Json number = {{"type", "number"}};
    Json properties = {
        {"name", {{"type", "string"}}},
        {"shape", {{"type", "string"}, {"enum", {"box", "cyl", "sphere", "cone", "torus"}}}},
        {"axis", {{"type", "string"}, {"enum", {"x", "y", "z"}}}},
        {"color", {{"type", "array"}, {"items", number}}},
    };
    for (const char* key :
         {"w", "d", "h", "r", "rTop", "tubeR", "bevel", "x", "y", "z", "metallic", "roughness"})
        properties[key] = number;
    Json part = {{"type", "object"},
                 {"required", {"name", "shape", "x", "y", "z", "color"}},
                 {"additionalProperties", false},
                 {"properties", std::move(properties)}};
    return Json{{"type", "object"},
                {"required", {"parts"}},
                {"additionalProperties", false},
                {"properties", {{"parts", {{"type", "array"}, {"items", std::move(part)}}}}}};
}

std::string part_design_prompt(const PartDesignRequest& r) {
    if (r.previous_parts) {
        return fill_template(plexa_text::kPartsModifyUser,
                             {dump_json(*r.previous_parts), r.iteration_note, r.idea, r.purpose}) +
               std::string(plexa_text::kPartsModifyInstruction);
    }
    if (r.base_text && !r.base_text->empty()) {
        // A blank note is replaced by a standing instruction, so the slot for the change in this
        // prompt is never empty. Empty base text doesn't reach this branch and falls through to
        // the design from the idea.
        std::string_view note = trim(r.iteration_note);
        if (note.empty()) note = plexa_text::kPartsBaseDefaultNote;
        return fill_template(plexa_text::kPartsBaseUser,
                             {*r.base_text, note, r.idea, r.purpose, r.design_note}) +
               std::string(plexa_text::kPartsBaseClosing);
    }
    return fill_template(plexa_text::kPartsDesignUser, {r.idea, r.purpose, r.design_note, r.iteration_note});
}

Awaitable<std::optional<Json>> design_parts_with_llm(const PartDesignRequest& request) {
    if (is_blank(request.engine_settings.model)) co_return std::nullopt;
    ChatRequest chat_request;
    chat_request.port = request.engine_settings.port;
    chat_request.model = request.engine_settings.model;
    chat_request.system = std::string(plexa_text::kPartsSystem);
    chat_request.user = part_design_prompt(request);
    chat_request.temperature = 0.25f;
    chat_request.num_predict = 1800;
    chat_request.format = part_list_schema();
    auto answer = co_await chat_json(chat_request);
    if (!answer || !answer->is_object()) co_return std::nullopt;
    const Json* parts = get_member(*answer, "parts");
    if (!parts || !parts->is_array() || parts->size() < 2) co_return std::nullopt;
    // The array is copied out, because parts points into answer, which ends with this coroutine.
    co_return *parts;
}

void apply_size_phrases(Json& parts, std::string_view note) {
    const std::string text = to_lower_unicode(trim(note));
    if (text.empty()) return;
    double height = 1.0;
    if (contains_any(text, plexa_text::kTallerTwice))
        height = 2.0;
    else if (contains_any(text, plexa_text::kTaller))
        height = 1.5;
    else if (contains_any(text, plexa_text::kShorter))
        height = 0.55;
    double width_x = 1.0, width_y = 1.0;
    if (contains_any(text, plexa_text::kWiderTwice))
        width_x = 1.8, width_y = 1.5;
    else if (contains_any(text, plexa_text::kWider))
        width_x = 1.4, width_y = 1.25;
    double overall = 1.0;
    if (contains_any(text, plexa_text::kBigger))
        overall = 1.6;
    else if (contains_any(text, plexa_text::kSmaller))
        overall = 0.6;
    const double factors[3] = {width_x * overall, width_y * overall, height * overall};
    if (std::ranges::all_of(factors, [](double f) { return std::abs(f - 1.0) < 0.01; })) return;
    if (!parts.is_array()) return;
    for (Json& part : parts) {
        if (!part.is_object()) continue;
        scale_array(part, "size", factors);
        scale_array(part, "pos", factors);
    }
}

std::string parts_to_plexa_script(const Json& parts) {
    if (!parts.is_array() || parts.empty()) return {};
    std::string script(plexa_text::kScriptFirstLine);
    // Positions count from 1, so the first part's identifier ends in _1.
    for (std::size_t i = 0; i < parts.size() && i < kMaxParts; ++i) {
        script += '\n';
        script += part_statement(parts[i], i + 1);
    }
    return script;
}

std::string extract_fenced_block(std::string_view text) {
    constexpr std::string_view kFence = "```";
    std::string_view rest = trim(text);
    const auto open = rest.find(kFence);
    if (open == std::string_view::npos) return std::string(rest);
    rest.remove_prefix(open + kFence.size());
    // The rest of the opening line goes, such as a language name: "```python", "cube()", "```" on
    // three lines gives "cube()". With no line break after the fence nothing is dropped, so a
    // block on a single line keeps its code.
    if (const auto line_break = rest.find('\n'); line_break != std::string_view::npos)
        rest.remove_prefix(line_break + 1);
    if (const auto close = rest.find(kFence); close != std::string_view::npos) rest = rest.substr(0, close);
    return std::string(trim(rest));
}

} // namespace zarn
