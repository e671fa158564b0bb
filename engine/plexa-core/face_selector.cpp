/*
 * Turns a short text into a face selector and tests mesh faces against it. parse_face_selector
 * tries keywords, then the "tag:" prefix, then an axis comparison, and takes anything left as a
 * tag name. select_faces computes the bounding box once and hands it to face_matches for each
 * face. Direction kinds look at the face normal, the extreme and comparison kinds at the mean of
 * the corners.
 */
#include "plexa-core/face_selector.hpp"

#include <cmath>

#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/parse_number.hpp"
#include "plexa-core/unicode.hpp"

namespace plexa {

namespace {

struct Keyword {
    std::string_view text;
    FaceSelectorKind kind;
};

// Entries must be lower case, since the input is lowered before the comparison.
constexpr Keyword kKeywords[] = {
    {"*", FaceSelectorKind::All},        {"all", FaceSelectorKind::All},
    {"top", FaceSelectorKind::Top},      {"+z", FaceSelectorKind::Top},
    {"bottom", FaceSelectorKind::Bottom}, {"bot", FaceSelectorKind::Bottom},
    {"-z", FaceSelectorKind::Bottom},    {"front", FaceSelectorKind::Front},
    {"-y", FaceSelectorKind::Front},     {"back", FaceSelectorKind::Back},
    {"+y", FaceSelectorKind::Back},      {"left", FaceSelectorKind::Left},
    {"-x", FaceSelectorKind::Left},      {"right", FaceSelectorKind::Right},
    {"+x", FaceSelectorKind::Right},     {"sides", FaceSelectorKind::Sides},
    {"side", FaceSelectorKind::Sides},   {"max_z", FaceSelectorKind::MaxZ},
    {"min_z", FaceSelectorKind::MinZ},   {"max_x", FaceSelectorKind::MaxX},
    {"min_x", FaceSelectorKind::MinX},   {"max_y", FaceSelectorKind::MaxY},
    {"min_y", FaceSelectorKind::MinY},
};

int axis_index(char axis) { return axis == 'x' ? 0 : axis == 'y' ? 1 : 2; }

// The plain average of the corners, not the area centroid, so extra corners along one edge pull it
// that way.
Vec3 corner_mean(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    Vec3 sum{0.0, 0.0, 0.0};
    if (vi.empty()) return sum;
    for (std::size_t v : vi) sum += mesh.positions[v];
    return sum / static_cast<double>(vi.size());
}

// An absolute distance in mesh units; it does not scale with the size of the mesh.
constexpr double kExtremeTolerance = 0.0011;

} // namespace

plexa::expected<FaceSelector, std::string> parse_face_selector(std::string_view text) {
    const std::string_view t = trim_unicode_white_space(text);
    const std::string l = to_lower_unicode(t);
    // The 'z' and 0.0 are fillers; only Above and Below read the axis and value.
    for (const Keyword& k : kKeywords)
        if (k.text == l) return FaceSelector{k.kind, {}, 'z', 0.0};
    // Uses the text in its original case, and the prefix makes tags named like a keyword
    // reachable: "tag:top" selects the tag "top", not upward faces.
    if (t.starts_with("tag:")) return FaceSelector{FaceSelectorKind::Tag, std::string(t.substr(4)), 'z', 0.0};
    // "x>1.5" becomes Above on x with 1.5. The axis must be lower case with the sign right behind
    // it, so "X>1.5" and "x >1.5" fall through to a tag. A bad number is an error, not a tag.
    if (t.size() >= 2 && (t[0] == 'x' || t[0] == 'y' || t[0] == 'z') && (t[1] == '>' || t[1] == '<')) {
        auto v = parse_f64(trim_unicode_white_space(t.substr(2)));
        if (!v) return plexa::unexpected(v.error());
        return FaceSelector{t[1] == '>' ? FaceSelectorKind::Above : FaceSelectorKind::Below, {}, t[0], *v};
    }
    return FaceSelector{FaceSelectorKind::Tag, std::string(t), 'z', 0.0};
}

bool face_matches(const FaceSelector& s, const Mesh& mesh, std::size_t face, const Vec3& box_min,
                  const Vec3& box_max) {
    using K = FaceSelectorKind;
    switch (s.kind) {
    case K::All: return true;
    // 0.7 is a little below cos 45° (0.7071), so a face tilted by exactly 45° between up and front
    // matches both Top and Front.
    case K::Top: return face_normal(mesh, face)[2] > 0.7;
    case K::Bottom: return face_normal(mesh, face)[2] < -0.7;
    case K::Front: return face_normal(mesh, face)[1] < -0.7;
    case K::Back: return face_normal(mesh, face)[1] > 0.7;
    case K::Left: return face_normal(mesh, face)[0] < -0.7;
    case K::Right: return face_normal(mesh, face)[0] > 0.7;
    // Allows about 17° off vertical. A normal with z = 0.5 is neither Top nor Sides.
    case K::Sides: return std::abs(face_normal(mesh, face)[2]) < 0.3;
    case K::Tag: return face_has_tag(mesh.faces[face], s.tag);
    // The mean has to reach the box side, so touching it is not enough: corners at z 10, 10 and 9
    // average 9.67 and miss a top at 10.
    case K::MaxZ: return std::abs(corner_mean(mesh, face)[2] - box_max[2]) < kExtremeTolerance;
    case K::MinZ: return std::abs(corner_mean(mesh, face)[2] - box_min[2]) < kExtremeTolerance;
    case K::MaxX: return std::abs(corner_mean(mesh, face)[0] - box_max[0]) < kExtremeTolerance;
    case K::MinX: return std::abs(corner_mean(mesh, face)[0] - box_min[0]) < kExtremeTolerance;
    case K::MaxY: return std::abs(corner_mean(mesh, face)[1] - box_max[1]) < kExtremeTolerance;
    case K::MinY: return std::abs(corner_mean(mesh, face)[1] - box_min[1]) < kExtremeTolerance;
    // Strict comparison: a mean exactly at the value matches neither Above nor Below.
    case K::Above: return corner_mean(mesh, face)[axis_index(s.axis)] > s.value;
    case K::Below: return corner_mean(mesh, face)[axis_index(s.axis)] < s.value;
    }
    return false;
}

std::vector<std::size_t> select_faces(const FaceSelector& selector, const Mesh& mesh) {
    // Taken over all positions, so a vertex that no face uses can still move the extremes.
    const BoundingBox box = bounding_box(mesh.positions);
    std::vector<std::size_t> out;
    // Results come out in ascending face order without duplicates.
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (face_matches(selector, mesh, f, box.min, box.max)) out.push_back(f);
    return out;
}

} // namespace plexa
