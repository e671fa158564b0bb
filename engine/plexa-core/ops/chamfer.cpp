#include "plexa-core/ops/chamfer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "plexa-core/determinism.hpp"
#include "plexa-core/edge_map.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/ops/convex_pieces.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

namespace {

constexpr std::string_view kStripTag = "bevel";
constexpr std::string_view kCornerTag = "bevel_corner";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

EdgeKey undirected(std::size_t a, std::size_t b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }

// A reflex corner as sharp as a slit would send its copy far away: the copy stops at four times
// the larger setback from the corner.
constexpr double kMitreLimit = 4.0;

// Where the copy of split vertex v moves inside a face whose corner runs p → v → q.
Vec3 convex_face_offset(const Vec3& v, const Vec3& p, const Vec3& q, const Vec3& centroid, bool p_selected,
                        bool q_selected, double width) {
    const Vec3 to_centre = centroid - v;
    if (!p_selected && !q_selected) {
        return to_centre * std::fmin(width / std::fmax(length(to_centre), 1e-6), 0.35);
    }
    auto along = [&](const Vec3& other) {
        return normalize_or_zero(other - v) * std::fmin(width, 0.35 * length(other - v));
    };
    // With one selected edge the copy moves along the face's other edge: the two faces of the
    // selected edge then place their copies apart and the edge's strip becomes its chamfer face.
    Vec3 o = p_selected && q_selected ? along(p) + along(q) : p_selected ? along(q) : along(p);
    if (length_squared(o) < 1e-12) o = to_centre * 0.1;
    return o;
}

// The same in a face with a reflex corner (unit normal n), where two of those rules can send the
// copy out of the face. At a reflex corner whose two edges are selected the copy goes where the
// lines of the edges cross once each is moved into the face by its setback, min(width, 0.35 ×
// the other edge's length) as at a convex corner. With neither edge selected the copy moves
// towards the centroid only when that keeps it on the inner side of both edges' lines; past one
// of them (the centroid of an L lies in its notch) the face would fold over its neighbours'
// strips, so the copy moves along the corner's inward bisector instead. A copy with one selected
// edge slides along the other edge as in a convex face: it stays on the face's border, where the
// neighbour across that edge puts its copy too.
Vec3 concave_face_offset(const Vec3& v, const Vec3& p, const Vec3& q, const Vec3& centroid, const Vec3& n,
                         bool p_selected, bool q_selected, double width) {
    const double lp = length(p - v), lq = length(q - v);
    const bool reflex = reflex_corner(p, v, q, n);
    if (p_selected != q_selected || (p_selected && !reflex) || lp == 0.0 || lq == 0.0)
        return convex_face_offset(v, p, q, centroid, p_selected, q_selected, width);
    const Vec3 up = (p - v) / lp, uq = (q - v) / lq;
    const Vec3 np = cross(n, up) * -1.0, nq = cross(n, uq); // the edges' normals in the face, inwards
    const Vec3 to_centre = centroid - v;
    const bool centre_inside = dot(to_centre, np) > 0 && dot(to_centre, nq) > 0;
    if (!p_selected && centre_inside) return convex_face_offset(v, p, q, centroid, false, false, width);
    // The inward bisector: from the edges' directions at a sharp corner, from their normals near a
    // straight one, where each sum is free of cancellation.
    const Vec3 bisector =
        dot(up, uq) > 0 ? normalize_or_zero((up + uq) * (reflex ? -1.0 : 1.0)) : normalize_or_zero(np + nq);
    if (!p_selected) return bisector * std::fmin(width, 0.35 * std::fmin(lp, lq));
    const double a = std::fmin(width, 0.35 * lq); // setback of the line of (p, v)
    const double b = std::fmin(width, 0.35 * lp); // setback of the line of (v, q)
    // The sine of the outside angle between the edges; the lines cross at −(b·up + a·uq) / sine.
    const double sine = dot(cross(up, uq), n);
    Vec3 o = (up * b + uq * a) * (-1.0 / sine);
    const double limit = kMitreLimit * std::fmax(a, b);
    if (!(length(o) <= limit)) o = normalize_or_zero(o) * limit;
    if (length_squared(o) < 1e-12) o = centre_inside ? to_centre * 0.1 : bisector * (0.1 * length(to_centre));
    return o;
}

// The angles about the summed normal order the copies around a convex vertex, but not always
// around a saddle such as the inner corner of an L. The patch has to run against every strip
// it meets: from a face to the face across the edge that enters v, which is what the faces'
// windings say. When v's faces form one closed fan and the angle order does not follow it,
// the ring is rebuilt along the fan from its first face.
void follow_strips(const Mesh& mesh, std::size_t v, std::vector<std::size_t>& ring) {
    std::map<std::size_t, std::size_t> by_next; // vertex after v → the face running v → it
    std::vector<std::size_t> prev_of(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const VertexIndices& vi = mesh.faces[ring[i]].vertex_indices;
        const std::size_t n = vi.size();
        const auto at = std::find(vi.begin(), vi.end(), v);
        if (std::count(vi.begin(), vi.end(), v) != 1) return;
        const std::size_t k = static_cast<std::size_t>(at - vi.begin());
        if (!by_next.emplace(vi[(k + 1) % n], ring[i]).second) return;
        prev_of[i] = vi[(k + n - 1) % n];
    }
    std::map<std::size_t, std::size_t> successor;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto it = by_next.find(prev_of[i]);
        if (it == by_next.end() || it->second == ring[i]) return;
        successor[ring[i]] = it->second;
    }
    bool follows = true;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (successor[ring[i]] != ring[(i + 1) % ring.size()]) follows = false;
    if (follows) return;
    std::vector<std::size_t> fan{ring[0]};
    while (fan.size() < ring.size() && successor[fan.back()] != ring[0]) fan.push_back(successor[fan.back()]);
    if (fan.size() == ring.size() && successor[fan.back()] == ring[0]) ring = std::move(fan);
}

} // namespace

std::size_t push_face_with_id(Mesh& mesh, VertexIndices corners, std::int32_t source_id, std::uint64_t face_id,
                              std::vector<std::string> tags) {
    Face face;
    face.vertex_indices = std::move(corners);
    face.source_id = source_id;
    face.face_id = face_id;
    for (std::string& t : tags) add_face_tag_owned(face, std::move(t));
    mesh.faces.push_back(std::move(face));
    return mesh.faces.size() - 1;
}

Mesh bevel_generic_chamfer(const Mesh& mesh, std::span<const std::pair<std::size_t, std::size_t>> edges,
                           double width, std::int32_t source_id) {
    std::unordered_set<EdgeKey, EdgeKeyHash> selected;
    std::vector<bool> split(mesh.positions.size(), false);
    for (const auto& [a, b] : edges) {
        selected.insert(undirected(a, b));
        split[a] = split[b] = true;
    }
    auto is_selected = [&](std::size_t a, std::size_t b) { return selected.count(undirected(a, b)) != 0; };

    Mesh out;
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    out.materials = clone_materials(mesh.materials);
    std::vector<std::size_t> vertex_map(mesh.positions.size(), kNone);
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
        if (!split[v]) {
            vertex_map[v] = out.positions.size();
            out.positions.push_back(mesh.positions[v]);
        }

    // (input face, split vertex) → that face's copy of the vertex.
    std::unordered_map<EdgeKey, std::size_t, EdgeKeyHash> copies;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        const VertexIndices& vi = face.vertex_indices;
        const std::size_t n = vi.size();
        Vec3 centroid{0.0, 0.0, 0.0};
        for (std::size_t v : vi) centroid = centroid + mesh.positions[v];
        if (n > 0) centroid = centroid / static_cast<double>(n);
        const Vec3 normal = face_normal(mesh, f);
        const bool concave = has_reflex_corner(mesh, vi, normal);
        VertexIndices corners;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t v = vi[k];
            if (!split[v]) {
                corners.push_back(vertex_map[v]);
                continue;
            }
            const std::size_t p = vi[(k + n - 1) % n], q = vi[(k + 1) % n];
            const Vec3 o =
                concave ? concave_face_offset(mesh.positions[v], mesh.positions[p], mesh.positions[q],
                                              centroid, normal, is_selected(p, v), is_selected(v, q), width)
                        : convex_face_offset(mesh.positions[v], mesh.positions[p], mesh.positions[q],
                                             centroid, is_selected(p, v), is_selected(v, q), width);
            const std::size_t index = out.positions.size();
            out.positions.push_back(mesh.positions[v] + o);
            copies.emplace(EdgeKey{f, v}, index);
            corners.push_back(index);
        }
        const std::size_t g = push_face_with_id(out, std::move(corners), source_id, face.face_id,
                                                std::vector<std::string>(face.tags.begin(), face.tags.end()));
        out.faces[g].material_index = face.material_index;
    }

    auto index_of = [&](std::size_t f, std::size_t v) {
        auto it = copies.find(EdgeKey{f, v});
        if (it != copies.end()) return it->second;
        return vertex_map[v];
    };

    // Strips, in ascending edge order so that the new ids do not depend on the hash map.
    const EdgeFaceMaps maps = edge_face_map(mesh.faces);
    std::vector<std::pair<EdgeKey, const EdgeFaceList*>> strip_edges;
    for (const auto& [key, faces] : maps.edge_faces)
        if (faces.size() == 2 && (split[key.a] || split[key.b])) strip_edges.push_back({key, &faces});
    std::sort(strip_edges.begin(), strip_edges.end(), [](const auto& x, const auto& y) {
        return x.first.a != y.first.a ? x.first.a < y.first.a : x.first.b < y.first.b;
    });
    for (const auto& [key, faces] : strip_edges) {
        const std::size_t f0 = (*faces)[0], f1 = (*faces)[1];
        const VertexIndices& vi = mesh.faces[f0].vertex_indices;
        bool forward = false;  // f0 runs from key.a to key.b
        for (std::size_t k = 0; k < vi.size(); ++k)
            if (vi[k] == key.a && vi[(k + 1) % vi.size()] == key.b) forward = true;
        const std::size_t s = forward ? key.a : key.b, t = forward ? key.b : key.a;
        const std::size_t ring[4] = {index_of(f0, s), index_of(f1, s), index_of(f1, t), index_of(f0, t)};
        if (std::find(std::begin(ring), std::end(ring), kNone) != std::end(ring)) continue;
        VertexIndices corners;
        for (std::size_t i : ring)
            if (corners.empty() || corners.back() != i) corners.push_back(i);
        if (corners.size() > 1 && corners.back() == corners.front()) corners.pop_back();
        if (corners.size() >= 3)
            push_face_with_id(out, std::move(corners), source_id, out.next_face_id++, {std::string(kStripTag)});
    }

    // Corner patches, by ascending split vertex.
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (std::size_t v : mesh.faces[f].vertex_indices)
            if (split[v]) groups[v].push_back(f);
    for (const auto& [v, group] : groups) {
        if (group.size() < 3) continue;
        Vec3 sum{0.0, 0.0, 0.0};
        for (std::size_t f : group) sum = sum + face_normal(mesh, f);
        const Vec3 n = normalize_or_zero(sum);
        const Vec3 u = normalize_or_zero(std::abs(n[0]) >= 0.9 ? cross(n, Vec3{0.0, 1.0, 0.0}) : cross(n, Vec3{1.0, 0.0, 0.0}));
        const Vec3 w = normalize_or_zero(cross(n, u));
        std::vector<std::pair<double, std::size_t>> around; // (angle, face)
        for (std::size_t f : group) {
            auto it = copies.find(EdgeKey{f, v});
            if (it == copies.end()) continue;
            const Vec3 d = out.positions[it->second] - mesh.positions[v];
            around.push_back({std::atan2(dot(d, w), dot(d, u)), f});
        }
        // Ascending angle about n winds the patch counter-clockwise seen from outside.
        std::stable_sort(around.begin(), around.end(),
                         [](const auto& x, const auto& y) { return total_order_less(x.first, y.first); });
        if (around.size() < 3) continue;
        std::vector<std::size_t> ring;
        for (const auto& [key, f] : around) ring.push_back(f);
        follow_strips(mesh, v, ring);
        VertexIndices corners;
        for (std::size_t f : ring) corners.push_back(copies.at(EdgeKey{f, v}));
        push_face_with_id(out, std::move(corners), source_id, out.next_face_id++, {std::string(kCornerTag)});
    }

    weld_vertices(out, 1e-6);
    if (!out.faces.empty() && mesh_signed_volume(out) < 0) flip_faces(out);
    return out;
}

} // namespace plexa
