#pragma once
// A boolean operand as compact triangle records: the vertex indices of each non-degenerate
// triangle of its faces, in soup order, with the face it came from. A soup record of 192 bytes is
// built only for the few triangles that come near the other operand; the rest are classified,
// passed through or dropped from these 16 bytes and the operand's positions.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

struct OperandTriangles {
    std::vector<std::array<std::uint32_t, 3>> tri;  // vertex indices, in soup order
    std::vector<std::uint32_t> face;                // the face each triangle comes from
    std::vector<std::uint8_t> flat;                 // per triangle: the weld would drop it (|n|² <= 1e-24)
    std::vector<std::uint32_t> face_tag_set;        // per face: its entry of tag_sets
    std::vector<std::uint16_t> face_material;       // per face: its index in the merged materials
    Vec3 box_min{}, box_max{};                      // of all triangles' corners, NaN skipped
    double mean_extent = 0.0;                       // mean largest extent of (a sample of) the boxes
    std::vector<std::array<std::uint32_t, 3>> degenerate;  // triangles the soup skips (soup_skips)
    std::size_t vertices = 0;
    bool all_triangles = true;                      // every face has three corners
};

// Whether the operand's triangles, the degenerate ones included, close up: every edge between
// two distinct vertices used once in each direction. Degenerate triangles take no part in the
// boolean; their corners count as touched, so the faces around them are rebuilt and checked.
// `known_closed` says the caller measured the mesh's faces with count_edge_defects and found 0,
// which for a mesh of triangles is the same, and the check is skipped.
bool operand_is_closed(const OperandTriangles& o, bool known_closed);

// The soup of `mesh` as build_triangle_soup makes it (same triangles, same tag interning order),
// with the corners taken from `positions` (the mesh's own, or conditioned or perturbed copies).
// False when the indices do not fit 32 bits (the caller then uses the soup itself).
bool build_operand_triangles(const Mesh& mesh, std::span<const Vec3> positions, std::optional<std::string_view> tag,
                             std::span<const std::uint16_t> material_remap, TagSets& tag_sets, OperandTriangles& out);

// The soup record of triangle i, equal to the one build_triangle_soup makes.
SoupTriangle operand_soup_triangle(const OperandTriangles& o, std::span<const Vec3> positions, const Mesh& mesh,
                                   std::uint32_t i);

// Box of triangle i's corners (NaN skipped), as its soup record has it.
inline void operand_triangle_box(const OperandTriangles& o, std::span<const Vec3> P, std::uint32_t i, Vec3& lo,
                                 Vec3& hi) {
    const auto& t = o.tri[i];
    const Vec3 &a = P[t[0]], &b = P[t[1]], &c = P[t[2]];
    for (int k = 0; k < 3; ++k) {
        lo[k] = min_skip_nan(a[k], min_skip_nan(b[k], c[k]));
        hi[k] = max_skip_nan(a[k], max_skip_nan(b[k], c[k]));
    }
}

} // namespace plexa
