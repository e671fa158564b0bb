/*
 * Moves a selected set of faces along one direction, either growing the solid or cutting a pocket
 * into it. extrude_faces turns the selector into a region and a unit direction, then lets the sign
 * of offset dotted with the area-weighted normal choose the path. A non-negative or NaN value
 * re-stitches a copy of the mesh directly, while a negative one builds a closed prism and
 * subtracts it with a boolean. Both paths find their side walls from the region's directed
 * boundary edges, so they rely on neighbouring faces being wound consistently. compact_extrude
 * runs the same operation on a named item of a scene.
 */
#include "plexa-core/ops/extrude.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/compact_glue.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

namespace {

constexpr std::string_view kNoFaces = "extrude: face selector matched 0 faces";
constexpr std::string_view kZeroNormal = "extrude: selected faces have zero average normal";
constexpr std::string_view kNotFinite = "extrude: distance must be finite (got {})";
constexpr std::string_view kNoVolume =
    "extrude: distance {} sweeps no volume (selected faces are parallel to the extrusion direction)";
constexpr std::string_view kCutFailed = "extrude: inward distance {} could not be cut as a pocket ({})";
constexpr std::string_view kNothingLeft =
    "extrude: inward distance {} pushes the selected faces through the whole part (nothing would remain)";
constexpr std::string_view kCapTag = "cap";
constexpr std::string_view kWallTag = "wall";
constexpr std::string_view kToolTag = "extrude";
// Looked for on faces of the boolean result; it ends in the text of kToolTag, so change the two
// together.
constexpr std::string_view kToolMark = "bool:extrude";

using DirectedEdges = std::set<std::pair<std::size_t, std::size_t>>;

// The directed edges of the region's faces, each once.
DirectedEdges region_edges(const Mesh& mesh, const std::vector<std::size_t>& region) {
    DirectedEdges edges;
    for (std::size_t f : region) {
        const VertexIndices& vi = mesh.faces[f].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) edges.insert({vi[k], vi[(k + 1) % vi.size()]});
    }
    return edges;
}

// The edges whose reverse the region does not hold, in ascending order.
std::vector<std::pair<std::size_t, std::size_t>> boundary_edges(const DirectedEdges& edges) {
    // Neighbouring faces run a shared edge in opposite directions, so interior edges cancel. Quads
    // 0 1 2 3 and 1 4 5 2 hold both 1→2 and 2→1, which leaves the six outer edges.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& [a, b] : edges)
        if (!edges.count({b, a})) out.push_back({a, b});
    return out;
}

Mesh extrude_outward(const Mesh& mesh, const std::vector<std::size_t>& region, const Vec3& offset,
                     std::int32_t source_id) {
    Mesh out = clone_mesh(mesh);
    const DirectedEdges edges = region_edges(mesh, region);
    std::set<std::size_t> vertices;
    for (std::size_t f : region)
        for (std::size_t v : mesh.faces[f].vertex_indices) vertices.insert(v);
    // One copy per vertex, not per face, keeps adjacent region faces joined after the move. The
    // old vertices stay for the walls and the faces outside the region.
    std::map<std::size_t, std::size_t> moved;
    for (std::size_t v : vertices) {
        moved[v] = out.positions.size();
        out.positions.push_back(mesh.positions[v] + offset);
    }
    for (std::size_t f : region) {
        Face& face = out.faces[f];
        for (std::size_t& v : face.vertex_indices) v = moved.at(v);
        add_face_tag(face, kCapTag);
        face.source_id = source_id;
    }
    // The wall keeps a→b, the direction the region face had, so it still pairs with the outside
    // neighbour's b→a. Its far side runs from moved b to moved a, opposite to the cap's edge.
    for (const auto& [a, b] : boundary_edges(edges)) push_face(out, {a, b, moved.at(b), moved.at(a)}, source_id, kWallTag);
    // Vertices strictly inside the region lost their last face when the caps were re-indexed.
    remove_unused_vertices(out);
    if (!out.faces.empty() && mesh_signed_volume(out) < 0) flip_faces(out);
    return out;
}

plexa::expected<Mesh, std::string> extrude_pocket(const Mesh& mesh, const std::vector<std::size_t>& region,
                                                  const Vec3& offset, double distance, std::int32_t source_id) {
    Mesh tool;
    std::map<std::size_t, std::size_t> bottom;  // region vertex → unmoved copy; the moved one follows it
    for (std::size_t f : region)
        for (std::size_t v : mesh.faces[f].vertex_indices)
            if (bottom.emplace(v, tool.positions.size()).second) {
                tool.positions.push_back(mesh.positions[v]);
                tool.positions.push_back(mesh.positions[v] + offset);
            }
    auto lower = [&](std::size_t v) { return bottom.at(v); };
    // Holds because each vertex pushes its unmoved and moved positions back to back.
    auto upper = [&](std::size_t v) { return bottom.at(v) + 1; };
    for (std::size_t f : region) {
        const VertexIndices& vi = mesh.faces[f].vertex_indices;
        VertexIndices floor_face, moved_face;
        for (std::size_t v : vi) floor_face.push_back(lower(v));
        // Reversed winding makes this end face away from the unmoved one, as a closed prism needs.
        for (std::size_t k = vi.size(); k-- > 0;) moved_face.push_back(upper(vi[k]));
        push_face(tool, std::move(floor_face), source_id);
        push_face(tool, std::move(moved_face), source_id);
    }
    for (const auto& [a, b] : boundary_edges(region_edges(mesh, region)))
        push_face(tool, {lower(b), lower(a), upper(a), upper(b)}, source_id);

    // The sign shows whether the prism is inside out; it must enclose positive volume before it is
    // subtracted.
    const double volume = mesh_signed_volume(tool);
    if (!std::isfinite(volume) || std::abs(volume) < 1e-300)
        return plexa::unexpected(fill_message(kNoVolume, {format_plain(distance)}));
    if (volume < 0 && !tool.faces.empty()) flip_faces(tool);

    auto cut = boolean_mesh(mesh, tool, BooleanOp::Difference, kToolTag, source_id);
    if (!cut) return plexa::unexpected(fill_message(kCutFailed, {format_plain(distance), cut.error()}));
    if (cut->faces.empty()) return plexa::unexpected(fill_message(kNothingLeft, {format_plain(distance)}));
    const Vec3 u = normalize_or_zero(offset);
    for (std::size_t f = 0; f < cut->faces.size(); ++f) {
        Face& face = cut->faces[f];
        if (!face_has_tag(face, kToolMark)) continue;
        // The pocket's bottom faces back against the push and its sides lie across it. Pushing
        // down gives u = (0,0,-1): a bottom normal of (0,0,1) yields -1 and becomes a cap, a
        // vertical side yields 0 and becomes a wall.
        add_face_tag(face, dot(face_normal(*cut, f), u) < -0.5 ? kCapTag : kWallTag);
    }
    return cut;
}

} // namespace

plexa::expected<Mesh, std::string> extrude_faces(const Mesh& mesh, const FaceSelector& selector, double distance,
                                                 std::optional<Vec3> direction, std::int32_t source_id) {
    const std::vector<std::size_t> region = select_faces(selector, mesh);  // ascending, each once
    if (region.empty()) return plexa::unexpected(std::string(kNoFaces));
    Vec3 sum{0.0, 0.0, 0.0};
    if (direction) {
        sum = *direction;
    } else {
        // Normals are summed without area weights, and opposite ones cancel: the top and bottom of
        // a box together give zero and are refused below.
        for (std::size_t f : region) sum = sum + face_normal(mesh, f);
    }
    const Vec3 dir = normalize_or_zero(sum);
    // Written as a negated >= so that a NaN length is refused too.
    if (!(length_squared(dir) >= 1e-12)) return plexa::unexpected(std::string(kZeroNormal));
    const Vec3 offset = dir * distance;
    if (!all_finite(offset)) return plexa::unexpected(fill_message(kNotFinite, {format_plain(distance)}));

    Vec3 area_normal{0.0, 0.0, 0.0};
    // Weighting by area makes the flux follow the net volume swept, so a given direction counts as
    // much as the sign of distance. A top face of area 4 moved by (0,0,-2) gives -8 and is cut as
    // a pocket, whether that came from distance -2 upward or 2 downward.
    for (std::size_t f : region) area_normal = area_normal + face_normal(mesh, f) * face_area(mesh, f);
    const double flux = dot(offset, area_normal);
    if (flux < 0) return extrude_pocket(mesh, region, offset, distance, source_id);
    return extrude_outward(mesh, region, offset, source_id);  // also a NaN flux and a distance of 0
}

plexa::expected<MeshStats, SceneError> compact_extrude(Scene& scene, std::string_view name,
                                                       const FaceSelector& selector, double distance,
                                                       std::optional<Vec3> direction) {
    return compact_apply(scene, name, [&](const Mesh& mesh, std::int32_t source_id) {
        return extrude_faces(mesh, selector, distance, direction, source_id);
    });
}

} // namespace plexa
