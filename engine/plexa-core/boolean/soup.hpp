#pragma once
// Triangle soups: every computation of the boolean engine works on these flat triangle records
// rather than on the polygon mesh (both boolean operands, the parts under the mesh checks and the
// solids probed by the result checks).
#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

// fmin / fmax without the library call: a NaN operand loses to a number (both NaN: NaN).
inline double min_skip_nan(double a, double b) { return (b < a || a != a) ? b : a; }
inline double max_skip_nan(double a, double b) { return (b > a || a != a) ? b : a; }

// v / |v|, or exactly zero when |v| <= 1e-15 (the engine's one rule for unit vectors).
inline Vec3 normalized_or_zero(const Vec3& v) {
    const double len = length(v);
    return len > 1e-15 ? v / len : Vec3{0.0, 0.0, 0.0};
}

// 0 union, 1 difference (a minus b), 2 intersection. The first operand is the part, the second
// the tool.
enum class BooleanOp : std::uint8_t { Union = 0, Difference = 1, Intersection = 2 };

struct SoupTriangle {
    Vec3 box_min;
    Vec3 box_max;
    std::array<Vec3, 3> corners;
    Vec3 normal;          // unit
    double plane_offset;  // normal · corners[0]
    Vec3 centroid;
    std::uint64_t face_id = 0;
    std::uint32_t tag_set = 0;
    std::uint16_t material_index = 0;
};

// Whether the signed distances `d` of a triangle's three corners to a plane all lie beyond `eps`
// on one side of it.
inline bool all_beyond(const std::array<double, 3>& d, double eps) {
    return (d[0] > eps && d[1] > eps && d[2] > eps) || (d[0] < -eps && d[1] < -eps && d[2] < -eps);
}

// Lexicographic order of points: x, then y, then z.
inline bool lex_less(const Vec3& a, const Vec3& b) {
    if (a[0] != b[0]) return a[0] < b[0];
    if (a[1] != b[1]) return a[1] < b[1];
    return a[2] < b[2];
}

// The two ends of the edge k (corner k to corner k + 1) of a triangle, lexicographically ordered,
// so that every triangle naming one edge computes along it from the same end.
inline std::pair<const Vec3*, const Vec3*> edge_of(const std::array<Vec3, 3>& c, int k) {
    const Vec3& a = c[k];
    const Vec3& b = c[(k + 1) % 3];
    return lex_less(b, a) ? std::pair<const Vec3*, const Vec3*>{&b, &a}
                          : std::pair<const Vec3*, const Vec3*>{&a, &b};
}

// Distinct tag lists of one boolean attempt, shared by both operands' soups.
using TagSets = std::vector<FaceTags>;

// Whether a triangle of exact points with |(b - a) × (c - a)|² = `cross2` is flat for its size,
// as the result's weld drops it: its height at most about 1e-12 of its longest edge.
inline bool flat_for_its_size(double cross2, const Vec3& a, const Vec3& b, const Vec3& c) {
    const double longest2 = std::max({length_squared(b - a), length_squared(c - a), length_squared(c - b)});
    return cross2 <= 1e-24 * longest2 * longest2;
}

// Whether the soup skips a triangle whose normal (b - a) × (c - a) has length `cross_length`: a
// short normal (below 1e-13) of a triangle that is also flat for its size (height at most 1e-12
// of its longest edge) or smaller than the exact points' weld (1e-10 across). A well-shaped
// triangle a few e-7 across, the end of a wall that thin, is a face like any other; a NaN corner
// is kept.
inline bool soup_skips(double cross_length, const Vec3& a, const Vec3& b, const Vec3& c) {
    if (!(cross_length < 1e-13)) return false;
    return cross_length < 1e-20 || flat_for_its_size(cross_length * cross_length, a, b, c);
}

// The record of a triangle the soup keeps (see soup_skips), or nothing.
std::optional<SoupTriangle> make_soup_triangle(const Vec3& a, const Vec3& b, const Vec3& c);

// Index of `tags` in `tag_sets`, appending a copy when no equal list is there yet.
std::uint32_t intern_tag_set(TagSets& tag_sets, const FaceTags& tags);

// One boolean operand as a soup in face order. `tag` (already "bool:" + the caller's text) is
// added to every face's tag list unless already there; `material_remap`, when not empty, maps the
// operand's material indices into the merged list (an index beyond it maps to 0).
// The mesh's vertex indices of each soup triangle's corners, in soup order.
using SoupCorners = std::vector<std::array<std::uint32_t, 3>>;

// When `corners` is given it receives each triangle's vertex indices (left empty when the mesh
// has 2^32 vertices or more).
std::vector<SoupTriangle> build_triangle_soup(const Mesh& mesh, std::optional<std::string_view> tag,
                                              std::span<const std::uint16_t> material_remap,
                                              TagSets& tag_sets, SoupCorners* corners = nullptr);

// Whether the triangles close up: every edge between two vertex indices is used once in each
// direction (false for a triangle with a repeated index, and for none at all).
bool soup_is_closed(std::span<const std::array<std::uint32_t, 3>> corners);

// Whether the edges between distinct vertices of all the lists' triangles (indices below
// `vertices`, which stays below 2^31) are each used once in each direction.
bool triangle_edges_pair_up(std::initializer_list<std::span<const std::array<std::uint32_t, 3>>> lists,
                            std::size_t vertices);

} // namespace plexa
