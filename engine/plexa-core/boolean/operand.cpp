/*
 * Turns a mesh's faces into flat lists of triangle indices, along with the tag sets, materials,
 * box and typical size that later steps read in place of the mesh. One pass over the faces splits
 * each into triangles, sorts them into kept and degenerate, and marks the vertices the kept ones
 * use; the box and then the mean extent are worked out from these at the end. The closedness test
 * and the soup record builder read the filled lists, so building has to come first. The triangles
 * index the span of positions passed in, which may differ from the mesh's own.
 */
#include "plexa-core/boolean/operand.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plexa-core/face_geometry.hpp"

namespace plexa {

namespace {

using Tri32 = std::array<std::uint32_t, 3>;

// A face of five or more corners is triangulated by the core's ear clipping on a copy that holds
// only its own corners, so that the corners come from `P` rather than from the mesh.
void triangulate_polygon(const Face& face, std::span<const Vec3> P, Mesh& scratch, std::vector<Tri32>& out) {
    const auto& vi = face.vertex_indices;
    scratch.positions.clear();
    scratch.faces.resize(1);
    VertexIndices& local = scratch.faces[0].vertex_indices;
    local.clear();
    std::vector<std::size_t> original;
    for (std::size_t v : vi) {
        // A vertex the face visits twice gets one local copy, so the clipping sees the same corner
        // again and not a second one at the same place. Corners 7, 9, 7, 4, 5 become 0, 1, 0, 2, 3
        // with original = {7, 9, 4, 5}, which maps the resulting triangles back.
        std::size_t k = 0;
        while (k < original.size() && original[k] != v) ++k;
        if (k == original.size()) {
            original.push_back(v);
            scratch.positions.push_back(P[v]);
        }
        local.push_back(k);
    }
    for (const Triangle& t : triangulate_face(scratch, 0))
        out.push_back({static_cast<std::uint32_t>(original[t[0]]), static_cast<std::uint32_t>(original[t[1]]),
                       static_cast<std::uint32_t>(original[t[2]])});
}

} // namespace

bool build_operand_triangles(const Mesh& mesh, std::span<const Vec3> P, std::optional<std::string_view> tag,
                             std::span<const std::uint16_t> material_remap, TagSets& tag_sets, OperandTriangles& out) {
    out.tri.clear();
    out.face.clear();
    out.flat.clear();
    out.face_tag_set.clear();
    out.face_material.clear();
    out.degenerate.clear();
    out.vertices = P.size();
    out.all_triangles = true;
    const double inf = std::numeric_limits<double>::infinity();
    out.box_min = {inf, inf, inf};
    out.box_max = {-inf, -inf, -inf};
    out.mean_extent = 0.0;
    // Indices are stored in 32 bits, so larger inputs are refused here, before any tag list of
    // this operand is interned.
    if (P.size() >= (std::size_t{1} << 32) || mesh.faces.size() >= (std::size_t{1} << 32)) return false;
    out.tri.reserve(mesh.faces.size() + mesh.faces.size() / 4);
    out.face.reserve(out.tri.capacity());
    out.flat.reserve(out.tri.capacity());
    out.face_tag_set.resize(mesh.faces.size());
    out.face_material.resize(mesh.faces.size());
    std::vector<std::uint8_t> used(P.size(), 0);

    // Tag lists are interned as build_triangle_soup interns them; a face whose own tags equal
    // the previous face's gets the same entry without building its list again.
    const FaceTags* prev_tags = nullptr;
    std::uint32_t prev_set = 0;
    FaceTags tagged;
    std::vector<Tri32> poly;
    Mesh scratch;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        std::uint32_t set;
        // Comparing the faces' own tags is enough, because the same extra tag applies to the whole
        // call: equal own tags give equal final lists. The pointer stays valid since it points
        // into the mesh, which is not changed here.
        if (prev_tags && *prev_tags == face.tags) {
            set = prev_set;
        } else {
            const FaceTags* list = &face.tags;
            if (tag && !face_has_tag(face, *tag)) {
                tagged = face.tags;
                tagged.emplace_back(*tag);
                list = &tagged;
            }
            set = intern_tag_set(tag_sets, *list);
            prev_tags = &face.tags;
            prev_set = set;
        }
        out.face_tag_set[f] = set;
        std::uint16_t material = face.material_index;
        // An empty remap keeps the face's index; otherwise an index beyond the table falls back to
        // 0. With the remap {2, 0}, material 0 becomes 2, and both 1 and 5 become 0.
        if (!material_remap.empty())
            material = material < material_remap.size() ? material_remap[material] : std::uint16_t{0};
        out.face_material[f] = material;

        const auto& vi = face.vertex_indices;
        auto add = [&](std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) {
            const Vec3 &a = P[i0], &b = P[i1], &c = P[i2];
            const double n2 = length_squared(cross(b - a, c - a));
            // The soup's rule: only a short normal skips; a NaN corner is kept.
            if (soup_skips(std::sqrt(n2), a, b, c)) {
                // Kept aside because its edges may be the partners of its neighbours' edges in the
                // closedness test. Its corners are not marked as used, so on their own they do not
                // widen the box.
                out.degenerate.push_back({i0, i1, i2});
                return;
            }
            out.tri.push_back({i0, i1, i2});
            out.face.push_back(static_cast<std::uint32_t>(f));
            out.flat.push_back(n2 <= 1e-24);
            used[i0] = used[i1] = used[i2] = 1;
        };
        if (vi.size() == 3) {
            add(static_cast<std::uint32_t>(vi[0]), static_cast<std::uint32_t>(vi[1]), static_cast<std::uint32_t>(vi[2]));
            continue;
        }
        // Cleared before the corner count is tested, so a face with fewer than three corners also
        // rules out the shortcut for known closed meshes.
        out.all_triangles = false;
        if (vi.size() < 3) continue;
        if (vi.size() == 4) {
            const auto i0 = static_cast<std::uint32_t>(vi[0]), i1 = static_cast<std::uint32_t>(vi[1]),
                       i2 = static_cast<std::uint32_t>(vi[2]), i3 = static_cast<std::uint32_t>(vi[3]);
            // The quad is cut along its shorter diagonal, and a tie takes the one from corner 0 to
            // corner 2, as in a square. Both branches keep the face's winding. A NaN length makes
            // the comparison false and so picks the other diagonal.
            if (length_squared(P[i0] - P[i2]) <= length_squared(P[i1] - P[i3])) {
                add(i0, i1, i2);
                add(i0, i2, i3);
            } else {
                add(i1, i2, i3);
                add(i1, i3, i0);
            }
        } else {
            poly.clear();
            triangulate_polygon(face, P, scratch, poly);
            for (const Tri32& t : poly) add(t[0], t[1], t[2]);
        }
    }
    // The box of every triangle's corners is the box of the vertices they use.
    for (std::size_t v = 0; v < P.size(); ++v) {
        // Loose vertices and those used only by degenerate triangles are left out. Without any
        // kept triangle the box stays inverted, from +infinity to -infinity.
        if (!used[v]) continue;
        for (int k = 0; k < 3; ++k) {
            out.box_min[k] = min_skip_nan(out.box_min[k], P[v][k]);
            out.box_max[k] = max_skip_nan(out.box_max[k], P[v][k]);
        }
    }
    // The triangles' typical size, from a few hundred spread over the list: it only sizes a grid.
    const std::size_t n = out.tri.size(), step = std::max<std::size_t>(1, n / 512);
    // For n = 2000 the step is 2000 / 512 = 3, which samples 667 triangles; below 1024 triangles
    // the step is 1 and each one is measured.
    double extent_sum = 0.0;
    std::size_t extent_count = 0;
    for (std::size_t i = 0; i < n; i += step) {
        Vec3 lo, hi;
        operand_triangle_box(out, P, static_cast<std::uint32_t>(i), lo, hi);
        const double e = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        // Infinite and NaN extents both fail this test; a single one let through would spoil the
        // whole mean.
        if (e < inf) {
            extent_sum += e;
            ++extent_count;
        }
    }
    out.mean_extent = extent_count ? extent_sum / static_cast<double>(extent_count) : 0.0;
    return true;
}

bool operand_is_closed(const OperandTriangles& o, bool known_closed) {
    if (o.tri.empty()) return false;
    // The caller's measurement is of faces, so it stands in for the triangle test only when each
    // face is itself a triangle.
    if (known_closed && o.all_triangles) return true;
    return triangle_edges_pair_up({o.tri, o.degenerate}, o.vertices);
}

SoupTriangle operand_soup_triangle(const OperandTriangles& o, std::span<const Vec3> P, const Mesh& mesh,
                                   std::uint32_t i) {
    const auto& t = o.tri[i];
    // Only non-degenerate triangles are listed, so the record exists.
    SoupTriangle s = *make_soup_triangle(P[t[0]], P[t[1]], P[t[2]]);
    // Tags and material are stored per face, not per triangle, so they are looked up through the
    // triangle's face.
    const std::uint32_t f = o.face[i];
    s.face_id = mesh.faces[f].face_id;
    s.tag_set = o.face_tag_set[f];
    s.material_index = o.face_material[f];
    return s;
}

} // namespace plexa
