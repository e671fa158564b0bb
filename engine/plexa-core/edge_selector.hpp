#pragma once
// Edge selectors for the bevel: "vertical", "top_rim", "sharp:30" ... and the lazy walk over an
// edge-face map that yields the matching edges (in the map's order; callers sort).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plexa-core/edge_map.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

enum class EdgeSelectorKind : std::uint8_t { All, Vertical, Horizontal, TopRim, BottomRim, OuterRim, Sharp, Boundary };

struct EdgeSelector {
    EdgeSelectorKind kind = EdgeSelectorKind::All;
    double angle = 35.0;  // Sharp: minimum dihedral angle in degrees
};

// Keywords case-insensitive, the prefixes "sharp:" and "dihedral>" not (and nothing trimmed
// after them). Errors: those of parse_f64, or the unknown-selector text quoting the trimmed input.
plexa::expected<EdgeSelector, std::string> parse_edge_selector(std::string_view text);

// The edge (a, b), a < b, with its face list from `edge_faces`. Edges shorter than 1e-12 never match.
bool edge_matches(const EdgeSelector& selector, const Mesh& mesh, std::size_t a, std::size_t b,
                  const EdgeFaceList& faces, const Vec3& box_min, const Vec3& box_max, double rim_tolerance);

struct SelectedEdge {
    std::size_t a, b;
    const EdgeFaceList* faces;
};

// The state of one walk; the mesh and the map must outlive it.
class EdgeSelection {
public:
    EdgeSelection(const EdgeSelector& selector, const Mesh& mesh, const EdgeFaces& edge_faces, const Vec3& box_min,
                  const Vec3& box_max, double rim_tolerance)
        : selector_(selector), mesh_(mesh), it_(edge_faces.begin()), end_(edge_faces.end()), box_min_(box_min),
          box_max_(box_max), tolerance_(rim_tolerance) {}

private:
    friend std::optional<SelectedEdge> next_selected_edge(EdgeSelection& state);
    EdgeSelector selector_;
    const Mesh& mesh_;
    EdgeFaces::const_iterator it_, end_;
    Vec3 box_min_, box_max_;
    double tolerance_;
};

EdgeSelection select_edges(const EdgeSelector& selector, const Mesh& mesh, const EdgeFaces& edge_faces,
                           const Vec3& box_min, const Vec3& box_max, double rim_tolerance);
// The next matching edge after the previous step, or nothing at the end of the map.
std::optional<SelectedEdge> next_selected_edge(EdgeSelection& state);

} // namespace plexa
