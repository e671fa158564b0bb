/*
 * Turns a selector text into a kind and an angle, and tests mesh edges against it.
 * parse_edge_selector gives the selector, select_edges binds it to a mesh and an edge-face map,
 * and next_selected_edge is then called until it returns nothing. The rules themselves sit in
 * edge_matches, which looks at one edge at a time and keeps no state.
 */
#include "plexa-core/edge_selector.hpp"

#include <cmath>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/parse_number.hpp"
#include "plexa-core/unicode.hpp"

namespace plexa {

namespace {

struct Keyword {
    std::string_view text;
    EdgeSelectorKind kind;
};

// Texts here must be lower case, because the input is lowered before it is compared.
constexpr Keyword kKeywords[] = {
    {"*", EdgeSelectorKind::All},
    {"all", EdgeSelectorKind::All},
    {"vertical", EdgeSelectorKind::Vertical},
    {"vert", EdgeSelectorKind::Vertical},
    {"horizontal", EdgeSelectorKind::Horizontal},
    {"horiz", EdgeSelectorKind::Horizontal},
    {"top_rim", EdgeSelectorKind::TopRim},
    {"top", EdgeSelectorKind::TopRim},
    {"top_edges", EdgeSelectorKind::TopRim},
    {"bottom_rim", EdgeSelectorKind::BottomRim},
    {"bottom", EdgeSelectorKind::BottomRim},
    {"bot_rim", EdgeSelectorKind::BottomRim},
    {"outer_rim", EdgeSelectorKind::OuterRim},
    {"rim", EdgeSelectorKind::OuterRim},
    {"rims", EdgeSelectorKind::OuterRim},
    {"top_and_bottom", EdgeSelectorKind::OuterRim},
    {"sharp", EdgeSelectorKind::Sharp},
    {"boundary", EdgeSelectorKind::Boundary},
};

constexpr double kRadToDeg = 57.29577951308232;

// Reads two list entries, so callers must first check that the edge has exactly two faces.
double dihedral_degrees(const Mesh& mesh, const EdgeFaceList& faces) {
    return dihedral_angle(mesh, faces[0], faces[1]) * kRadToDeg;
}

} // namespace

plexa::expected<EdgeSelector, std::string> parse_edge_selector(std::string_view text) {
    const std::string_view t = trim_unicode_white_space(text);
    const std::string l = to_lower_unicode(t);
    // Only Sharp reads the angle, so the 35 degrees matter for the plain word "sharp" alone.
    for (const Keyword& k : kKeywords)
        if (k.text == l) return EdgeSelector{k.kind, 35.0};
    for (std::string_view prefix : {std::string_view("sharp:"), std::string_view("dihedral>")}) {
        if (!t.starts_with(prefix)) continue;
        auto v = parse_f64(t.substr(prefix.size()));
        if (!v) return plexa::unexpected(v.error());
        return EdgeSelector{EdgeSelectorKind::Sharp, *v};
    }
    return plexa::unexpected(
        "unknown edge selector '" + std::string(t) +
        "' (valid: all, vertical, horizontal, top_rim, bottom_rim, outer_rim, sharp, sharp:<deg>, boundary)");
}

bool edge_matches(const EdgeSelector& s, const Mesh& mesh, std::size_t a, std::size_t b, const EdgeFaceList& faces,
                  const Vec3& box_min, const Vec3& box_max, double tol) {
    const Vec3& pa = mesh.positions[a];
    const Vec3& pb = mesh.positions[b];
    const double len = length(pb - pa);
    if (len < 1e-12) return false;
    const double dz = pb[2] - pa[2];
    // Both ends must lie within the tolerance; an edge that merely touches the top does not count.
    auto near_top = [&] { return std::abs(pa[2] - box_max[2]) < tol && std::abs(pb[2] - box_max[2]) < tol; };
    auto near_bottom = [&] { return std::abs(pa[2] - box_min[2]) < tol && std::abs(pb[2] - box_min[2]) < tol; };
    using K = EdgeSelectorKind;
    switch (s.kind) {
    case K::All: return true;
    case K::Vertical:
        // A rise above 0.7 of the length means within about 45.6 degrees of vertical. The 20
        // degree test leaves out edges between nearly flat neighbours; it applies only to edges
        // with exactly two faces, and others pass on direction alone.
        return std::abs(dz) > 0.7 * len && (faces.size() != 2 || dihedral_degrees(mesh, faces) >= 20.0);
    // Within about 11.5 degrees of level.
    case K::Horizontal: return std::abs(dz) < 0.2 * len;
    case K::TopRim: return near_top();
    case K::BottomRim: return near_bottom();
    case K::OuterRim: return near_top() || near_bottom();
    case K::Sharp: return faces.size() == 2 && dihedral_degrees(mesh, faces) >= s.angle;
    case K::Boundary: return faces.size() == 1;
    }
    return false;
}

EdgeSelection select_edges(const EdgeSelector& selector, const Mesh& mesh, const EdgeFaces& edge_faces,
                           const Vec3& box_min, const Vec3& box_max, double rim_tolerance) {
    return EdgeSelection(selector, mesh, edge_faces, box_min, box_max, rim_tolerance);
}

std::optional<SelectedEdge> next_selected_edge(EdgeSelection& st) {
    while (st.it_ != st.end_) {
        const auto& [key, faces] = *st.it_;
        // Advances before the test, so the next call resumes after an edge that is returned. The
        // returned face list still points into the map.
        ++st.it_;
        if (edge_matches(st.selector_, st.mesh_, key.a, key.b, faces, st.box_min_, st.box_max_, st.tolerance_))
            return SelectedEdge{key.a, key.b, &faces};
    }
    return std::nullopt;
}

} // namespace plexa
