#include "plexa-core/ops/chamfer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/determinism.hpp"
#include "plexa-core/edge_map.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/ops/convex_pieces.hpp"
#include "plexa-core/ops/prism_profile.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/union_find.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

namespace {

constexpr std::string_view kStripTag = "bevel";
constexpr std::string_view kCornerTag = "bevel_corner";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

EdgeKey undirected(std::size_t a, std::size_t b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }

// A reflex corner as sharp as a slit would send its copy far away: the copy stops at four times
// the setback from the corner.
constexpr double kMitreLimit = 4.0;
// The sine of the turn below which a corner continues straight on: such a point lies on one
// edge of the solid that has merely been split (a boolean or a resampled outline leaves them).
constexpr double kStraightSine = 1e-6;
// Flat faces with more boundary points than this skip the fit test (it is quadratic).
constexpr std::size_t kFitTestPoints = 2048;

// Where the copy of split vertex v moves inside a convex face whose corner runs p → v → q.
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

enum class FaceShape { Convex, Concave, Holed };

// The copy of v in a face of unit normal n whose outline runs p → v → q (p and q the nearest
// corners that are not straight points of a selected run).
//
// Both edges selected: a convex corner of at most 90 degrees keeps the convex rule (its copy
// moves along both edges); every other corner (obtuse, straight or reflex) moves along its inward
// bisector to where the two edges' lines cross once each is moved into the face by the setback
// d, so that a straight corner stays on the edges' common offset line. d = width, limited so that
// the copy's travel along an edge (d·tan of half the turn) stays within 0.35 of the edge, and the
// copy stops at four setbacks from the corner.
//
// One edge selected: the copy slides along the other edge, as in a convex face, so that it meets
// its neighbour's copy there; at a reflex corner along that edge's extension beyond v, which
// runs into the face (along the edge itself the copy would cross to the far side of the selected
// edge and twist its strip).
//
// Neither: towards the centroid in a convex face; in a concave face only when that stays on the
// inner side of both edges' lines (the centroid of an L lies in its notch), else, as in a face
// with holes, along the inward bisector by min(width, 0.35 × the shorter edge).
Vec3 corner_offset(const Vec3& v, const Vec3& p, const Vec3& q, const Vec3& centroid, const Vec3& n,
                   bool p_selected, bool q_selected, double width, FaceShape shape) {
    const double lp = length(p - v), lq = length(q - v);
    if (lp == 0.0 || lq == 0.0) return convex_face_offset(v, p, q, centroid, p_selected, q_selected, width);
    if (p_selected != q_selected) {
        // At a reflex corner the other edge runs to the outer side of the selected one; its
        // extension beyond v runs into the face.
        if (reflex_corner(p, v, q, n)) {
            const Vec3& other = p_selected ? q : p;
            return normalize_or_zero(v - other) * std::fmin(width, 0.35 * length(other - v));
        }
        return convex_face_offset(v, p, q, centroid, p_selected, q_selected, width);
    }
    const Vec3 up = (p - v) / lp, uq = (q - v) / lq;
    const Vec3 np = cross(n, up) * -1.0, nq = cross(n, uq); // the edges' normals in the face, inwards
    const bool reflex = reflex_corner(p, v, q, n);
    Vec3 bisector = normalize_or_zero(np + nq);
    if (length_squared(np + nq) < 1e-6) bisector = normalize_or_zero((up + uq) * (reflex ? -1.0 : 1.0));
    const Vec3 to_centre = centroid - v;
    if (!p_selected) {
        const bool centre_inside = dot(to_centre, np) > 0 && dot(to_centre, nq) > 0;
        if (shape == FaceShape::Convex || (shape == FaceShape::Concave && centre_inside))
            return convex_face_offset(v, p, q, centroid, false, false, width);
        return bisector * std::fmin(width, 0.35 * std::fmin(lp, lq));
    }
    if (!reflex && dot(up, uq) >= 0) return convex_face_offset(v, p, q, centroid, true, true, width);
    const double cos_half = std::fmax(dot(bisector, np), 1.0 / kMitreLimit);
    const double tan_half = std::sqrt(std::fmax(1.0 - cos_half * cos_half, 0.0)) / cos_half;
    double d = width;
    if (tan_half > 1e-12) d = std::fmin(d, 0.35 * std::fmin(lp, lq) / std::fmin(tan_half, 1.0));
    Vec3 o = bisector * (d / cos_half);
    if (length_squared(o) < 1e-12)
        o = shape == FaceShape::Convex ? to_centre * 0.1 : bisector * (0.1 * length(to_centre));
    return o;
}

// A flat face of the solid: the input faces of one plane (and the same tags and material) that
// meet along edges which are therefore no edges of the solid, as the caps of an extrusion with
// holes, a boolean result or an import are made of triangles. One input face is a flat face of
// its own and keeps its corners as its one loop.
struct FlatFace {
    std::vector<std::size_t> faces;
    std::vector<VertexIndices> loops; // in the faces' winding; the outline first
    Vec3 normal{0.0, 0.0, 0.0};
    Vec3 centroid{0.0, 0.0, 0.0};     // of the outline's corners
    FaceShape shape = FaceShape::Convex;
};

struct FlatFaces {
    std::vector<FlatFace> flats;
    std::vector<std::size_t> flat_of; // input face → its flat face
};

// The boundary loops of several faces: their directed edges whose reverse is not among them,
// chained. Nothing when the boundary touches itself or stays open.
std::optional<std::vector<VertexIndices>> boundary_loops(const Mesh& mesh, const std::vector<std::size_t>& faces) {
    std::unordered_map<EdgeKey, int, EdgeKeyHash> directed;
    for (std::size_t f : faces) {
        const VertexIndices& vi = mesh.faces[f].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) {
            const std::size_t a = vi[k], b = vi[(k + 1) % vi.size()];
            if (a != b) ++directed[EdgeKey{a, b}];
        }
    }
    std::map<std::size_t, std::size_t> successor;
    for (const auto& [e, count] : directed) {
        const auto back = directed.find(EdgeKey{e.b, e.a});
        const int net = count - (back == directed.end() ? 0 : back->second);
        if (net <= 0) continue;
        if (net > 1 || !successor.emplace(e.a, e.b).second) return std::nullopt;
    }
    std::vector<VertexIndices> loops;
    std::unordered_set<std::size_t> visited;
    for (const auto& [start, unused] : successor) {
        if (visited.count(start)) continue;
        VertexIndices loop;
        std::size_t v = start;
        while (!visited.count(v)) {
            visited.insert(v);
            loop.push_back(v);
            const auto it = successor.find(v);
            if (it == successor.end()) return std::nullopt;
            v = it->second;
        }
        if (v != start || loop.size() < 3) return std::nullopt;
        loops.push_back(std::move(loop));
    }
    return loops;
}

// 2D coordinates in the plane of unit normal n, counter-clockwise seen from n's side.
struct PlaneFrame {
    Vec3 u, w;
    explicit PlaneFrame(const Vec3& n) {
        u = normalize_or_zero(std::abs(n[0]) >= 0.9 ? cross(n, Vec3{0.0, 1.0, 0.0}) : cross(n, Vec3{1.0, 0.0, 0.0}));
        w = normalize_or_zero(cross(n, u));
    }
    Point2 at(const Vec3& p) const { return {dot(p, u), dot(p, w)}; }
};

double loop_area(const Mesh& mesh, const VertexIndices& loop, const PlaneFrame& frame) {
    std::vector<Point2> points;
    points.reserve(loop.size());
    for (const auto v : loop) points.push_back(frame.at(mesh.positions[v]));
    return polygon_signed_area(points);
}

FlatFace single_flat(const Mesh& mesh, std::size_t f, const Vec3& normal) {
    FlatFace flat;
    flat.faces = {f};
    flat.loops = {mesh.faces[f].vertex_indices};
    flat.normal = normal;
    return flat;
}

FlatFaces find_flat_faces(const Mesh& mesh, const EdgeFaceMaps& maps) {
    const std::size_t nf = mesh.faces.size();
    std::vector<Vec3> normals(nf);
    for (std::size_t f = 0; f < nf; ++f) normals[f] = face_normal(mesh, f);
    std::vector<std::size_t> parent(nf);
    for (std::size_t f = 0; f < nf; ++f) parent[f] = f;
    for (const auto& [key, faces] : maps.edge_faces) {
        if (faces.size() != 2 || faces[0] == faces[1]) continue;
        const Face &a = mesh.faces[faces[0]], &b = mesh.faces[faces[1]];
        if (a.material_index != b.material_index || !(a.tags == b.tags)) continue;
        const Vec3 &na = normals[faces[0]], &nb = normals[faces[1]];
        if (length_squared(na) < 0.5 || length_squared(nb) < 0.5 || !(dot(na, nb) > 1.0 - 1e-10)) continue;
        parent[find_root(parent, faces[0])] = find_root(parent, faces[1]);
    }
    std::map<std::size_t, std::vector<std::size_t>> sets; // root → faces, ascending
    for (std::size_t f = 0; f < nf; ++f) sets[find_root(parent, f)].push_back(f);
    std::vector<std::vector<std::size_t>> ordered;
    for (auto& [root, faces] : sets) ordered.push_back(std::move(faces));
    std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });

    FlatFaces out;
    out.flat_of.assign(nf, 0);
    for (const std::vector<std::size_t>& faces : ordered) {
        std::optional<std::vector<VertexIndices>> loops;
        if (faces.size() > 1) loops = boundary_loops(mesh, faces);
        FlatFace flat;
        if (loops) {
            Vec3 sum{0.0, 0.0, 0.0};
            for (std::size_t f : faces) sum = sum + normals[f] * face_area(mesh, f);
            flat.normal = normalize_or_zero(sum);
            const PlaneFrame frame(flat.normal);
            std::size_t outline = 0, positive = 0;
            for (std::size_t k = 0; k < loops->size(); ++k)
                if (loop_area(mesh, (*loops)[k], frame) > 0) {
                    ++positive;
                    outline = k;
                }
            if (positive == 1) {
                std::rotate(loops->begin(), loops->begin() + static_cast<std::ptrdiff_t>(outline),
                            loops->begin() + static_cast<std::ptrdiff_t>(outline + 1));
                flat.faces = faces;
                flat.loops = std::move(*loops);
            }
        }
        if (flat.faces.empty()) {
            for (std::size_t f : faces) {
                out.flat_of[f] = out.flats.size();
                out.flats.push_back(single_flat(mesh, f, normals[f]));
            }
            continue;
        }
        for (std::size_t f : faces) out.flat_of[f] = out.flats.size();
        out.flats.push_back(std::move(flat));
    }
    for (FlatFace& flat : out.flats) {
        const VertexIndices& outline = flat.loops[0];
        for (std::size_t v : outline) flat.centroid = flat.centroid + mesh.positions[v];
        if (!outline.empty()) flat.centroid = flat.centroid / static_cast<double>(outline.size());
        flat.shape = flat.loops.size() > 1                                  ? FaceShape::Holed
                     : has_reflex_corner(mesh, outline, flat.normal) ? FaceShape::Concave
                                                                            : FaceShape::Convex;
    }
    return out;
}

// The chamfer's setting out: the flat faces, the selected edges that are edges of the solid, the
// split vertices, and each flat face's neighbours of its loop points.
struct ChamferLayout {
    FlatFaces flat;
    std::unordered_set<EdgeKey, EdgeKeyHash> selected;
    std::vector<bool> split;
};

ChamferLayout layout_chamfer(const Mesh& mesh, const EdgeFaceMaps& maps,
                             std::span<const std::pair<std::size_t, std::size_t>> edges) {
    ChamferLayout layout;
    layout.flat = find_flat_faces(mesh, maps);
    layout.split.assign(mesh.positions.size(), false);
    for (const auto& [a, b] : edges) {
        const EdgeKey key = undirected(a, b);
        // An edge inside a flat face (a diagonal of its triangles) is no edge of the solid.
        const auto it = maps.edge_faces.find(key);
        if (it != maps.edge_faces.end() && it->second.size() == 2 &&
            layout.flat.flat_of[it->second[0]] == layout.flat.flat_of[it->second[1]])
            continue;
        layout.selected.insert(key);
        layout.split[a] = layout.split[b] = true;
    }
    return layout;
}

// The copies of one width: (flat face, split vertex) → position.
// Keys (flat face, vertex).
template <class T> using FlatVertexMap = std::unordered_map<EdgeKey, T, EdgeKeyHash>;
using CopyPositions = FlatVertexMap<Vec3>;

CopyPositions place_copies(const Mesh& mesh, const ChamferLayout& layout, double width) {
    CopyPositions copies;
    auto is_selected = [&](std::size_t a, std::size_t b) { return layout.selected.count(undirected(a, b)) != 0; };
    for (std::size_t fi = 0; fi < layout.flat.flats.size(); ++fi) {
        const FlatFace& flat = layout.flat.flats[fi];
        for (const VertexIndices& loop : flat.loops) {
            const std::size_t m = loop.size();
            if (m == 0) continue;
            const auto pos = [&](std::size_t k) -> const Vec3& { return mesh.positions[loop[k % m]]; };
            // Straight points of selected runs are set out from the run's ends.
            std::vector<bool> straight(m, false);
            std::size_t straight_count = 0;
            for (std::size_t k = 0; k < m; ++k) {
                const std::size_t prev = loop[(k + m - 1) % m], next = loop[(k + 1) % m];
                if (!layout.split[loop[k]] || !is_selected(prev, loop[k]) || !is_selected(loop[k], next)) continue;
                const Vec3 a = pos(k) - pos(k + m - 1), b = pos(k + 1) - pos(k);
                const double la = length(a), lb = length(b);
                if (la == 0 || lb == 0 || dot(a, b) <= 0) continue;
                if (std::abs(dot(cross(a, b), flat.normal)) <= kStraightSine * la * lb) {
                    straight[k] = true;
                    ++straight_count;
                }
            }
            if (straight_count == m) straight.assign(m, false);
            auto corner_before = [&](std::size_t k) {
                std::size_t j = (k + m - 1) % m;
                while (straight[j]) j = (j + m - 1) % m;
                return j;
            };
            auto corner_after = [&](std::size_t k) {
                std::size_t j = (k + 1) % m;
                while (straight[j]) j = (j + 1) % m;
                return j;
            };
            for (std::size_t k = 0; k < m; ++k) {
                const std::size_t v = loop[k];
                if (!layout.split[v] || straight[k]) continue;
                const std::size_t p = loop[corner_before(k)], q = loop[corner_after(k)];
                const Vec3 o = corner_offset(mesh.positions[v], mesh.positions[p], mesh.positions[q], flat.centroid,
                                             flat.normal, is_selected(loop[(k + m - 1) % m], v),
                                             is_selected(v, loop[(k + 1) % m]), width, flat.shape);
                copies.emplace(EdgeKey{fi, v}, mesh.positions[v] + o);
            }
            for (std::size_t k = 0; k < m; ++k) {
                if (!straight[k]) continue;
                const std::size_t p = loop[corner_before(k)], q = loop[corner_after(k)];
                const Vec3 &P = mesh.positions[p], &Q = mesh.positions[q];
                const double t = dot(mesh.positions[loop[k]] - P, Q - P) / std::fmax(length_squared(Q - P), 1e-300);
                const Vec3 a = copies.at({fi, p}), b = copies.at({fi, q});
                copies.emplace(EdgeKey{fi, loop[k]}, a + (b - a) * t);
            }
        }
    }
    return copies;
}

// Whether every flat face keeps a sound outline (in its own plane each loop of copies winds as
// before, no two edges of its loops cross, every hole stays inside the outline and no copy
// leaves the face) and every corner patch has an area.
bool copies_fit(const Mesh& mesh, const ChamferLayout& layout, const CopyPositions& copies) {
    // The copies around a vertex span its corner patch: three or more apart on one line leave
    // a patch without area, which the weld drops, and a hole (the floor of a narrow pocket whose
    // copies all stop at 0.35 of their edges).
    std::vector<std::pair<std::size_t, const Vec3*>> around;
    around.reserve(copies.size());
    for (const auto& [key, position] : copies) around.push_back({key.b, &position});
    std::sort(around.begin(), around.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Vec3> apart;
    for (std::size_t i = 0, j = 0; i < around.size(); i = j) {
        apart.clear();
        for (j = i; j < around.size() && around[j].first == around[i].first; ++j) {
            const Vec3& p = *around[j].second;
            if (std::none_of(apart.begin(), apart.end(), [&](const Vec3& q) { return length(p - q) <= 1e-6; }))
                apart.push_back(p);
        }
        if (apart.size() < 3) continue;
        double spread = 0, area = 0;
        for (const Vec3& p : apart) spread = std::fmax(spread, length(p - apart[0]));
        for (std::size_t a = 1; a < apart.size(); ++a)
            for (std::size_t b = a + 1; b < apart.size(); ++b)
                area = std::fmax(area, length(cross(apart[a] - apart[0], apart[b] - apart[0])));
        if (area <= 1e-9 * spread * spread) return false;
    }
    for (std::size_t fi = 0; fi < layout.flat.flats.size(); ++fi) {
        const FlatFace& flat = layout.flat.flats[fi];
        std::size_t points = 0;
        bool moved = false;
        for (const VertexIndices& loop : flat.loops) {
            points += loop.size();
            for (std::size_t v : loop) moved = moved || copies.count({fi, v});
        }
        if (!moved || points > kFitTestPoints) continue;
        const PlaneFrame frame(flat.normal);
        std::vector<std::vector<Point2>> before, after;
        for (const VertexIndices& loop : flat.loops) {
            std::vector<Point2> b, a;
            for (std::size_t v : loop) {
                b.push_back(frame.at(mesh.positions[v]));
                const auto it = copies.find({fi, v});
                a.push_back(frame.at(it != copies.end() ? it->second : mesh.positions[v]));
            }
            if ((polygon_signed_area(b) > 0) != (polygon_signed_area(a) > 0) || polygon_signed_area(a) == 0)
                return false;
            before.push_back(std::move(b));
            after.push_back(std::move(a));
        }
        // A hole stays inside the outline (no loops cross, so one point of it inside will do).
        for (std::size_t i = 1; i < after.size(); ++i)
            if (std::none_of(after[i].begin(), after[i].end(),
                             [&](const Point2& p) { return point_in_polygon(p, after[0]); }))
                return false;
        for (std::size_t i = 0; i < after.size(); ++i)
            for (std::size_t a = 0; a < after[i].size(); ++a) {
                const Point2 &p0 = after[i][a], &p1 = after[i][(a + 1) % after[i].size()];
                for (std::size_t j = i; j < after.size(); ++j)
                    for (std::size_t b = j == i ? a + 1 : 0; b < after[j].size(); ++b)
                        if (segments_cross(p0, p1, after[j][b], after[j][(b + 1) % after[j].size()])) return false;
                // A copy off the border must lie inside the face (the even-odd count over its loops).
                bool on_border = false;
                int crossings = 0;
                for (const auto& l : before)
                    for (std::size_t b = 0; b < l.size(); ++b) {
                        const Point2 &s0 = l[b], &s1 = l[(b + 1) % l.size()];
                        const Point2 d = sub2(s1, s0);
                        const double len2 = d[0] * d[0] + d[1] * d[1];
                        const double t =
                            len2 > 0 ? std::clamp(((p0[0] - s0[0]) * d[0] + (p0[1] - s0[1]) * d[1]) / len2, 0.0, 1.0)
                                     : 0.0;
                        const double dx = s0[0] + t * d[0] - p0[0], dy = s0[1] + t * d[1] - p0[1];
                        const double scale = 1.0 + std::abs(s0[0]) + std::abs(s0[1]);
                        if (dx * dx + dy * dy <= 1e-18 * scale * scale) on_border = true;
                        if ((s0[1] > p0[1]) != (s1[1] > p0[1]) &&
                            p0[0] < s0[0] + (p0[1] - s0[1]) * d[0] / d[1])
                            ++crossings;
                    }
                if (!on_border && crossings % 2 == 0) return false;
            }
    }
    return true;
}

// The angles about the summed normal order the copies around a convex vertex, but not always
// around a saddle such as the inner corner of an L. The patch has to run against every strip
// it meets: from a flat face to the one across the edge that enters v, which is what the loops'
// windings say. When v's flat faces form one closed fan and the angle order does not follow it,
// the ring is rebuilt along the fan from its first face. `around` gives each ring entry's loop
// neighbours of v (before, after).
void follow_strips(std::vector<std::size_t>& ring,
                   const FlatVertexMap<std::pair<std::size_t, std::size_t>>& around,
                   std::size_t v) {
    std::map<std::size_t, std::size_t> by_next; // vertex after v → the flat face running v → it
    std::vector<std::size_t> prev_of(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto it = around.find({ring[i], v});
        if (it == around.end() || !by_next.emplace(it->second.second, ring[i]).second) return;
        prev_of[i] = it->second.first;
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

namespace {

// The largest width below `width` that fits, when `width` does not (its copies given).
std::optional<double> width_limit(const Mesh& mesh, const ChamferLayout& layout, const CopyPositions& placed,
                                  double width) {
    if (copies_fit(mesh, layout, placed)) return std::nullopt;
    auto fits = [&](double w) { return copies_fit(mesh, layout, place_copies(mesh, layout, w)); };
    // The narrowest width tried stays clear of the 1e-6 below which a copy moves a tenth of the
    // way to the centroid instead. Nothing fits even there: the faces themselves are the trouble,
    // not the width.
    double lo = std::fmax(width * 1e-3, 1e-5), hi = width;
    if (lo >= hi || !fits(lo)) return std::nullopt;
    for (int i = 0; i < 40 && hi - lo > 1e-9 * width; ++i) {
        const double mid = 0.5 * (lo + hi);
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

Mesh build_chamfer(const Mesh& mesh, const EdgeFaceMaps& maps, const ChamferLayout& layout,
                   const CopyPositions& placed, std::int32_t source_id) {
    const std::vector<FlatFace>& flats = layout.flat.flats;
    const std::vector<bool>& split = layout.split;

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

    // (flat face, split vertex) → that flat face's copy of the vertex, appended in flat face order.
    FlatVertexMap<std::size_t> copies;
    // (flat face, loop vertex) → the loop's neighbours of the vertex (before, after).
    FlatVertexMap<std::pair<std::size_t, std::size_t>> around;
    for (std::size_t fi = 0; fi < flats.size(); ++fi)
        for (const VertexIndices& loop : flats[fi].loops)
            for (std::size_t k = 0; k < loop.size(); ++k) {
                const std::size_t v = loop[k];
                around.emplace(EdgeKey{fi, v}, std::pair{loop[(k + loop.size() - 1) % loop.size()],
                                                            loop[(k + 1) % loop.size()]});
                const auto it = placed.find({fi, v});
                if (it == placed.end() || copies.count({fi, v})) continue;
                copies.emplace(EdgeKey{fi, v}, out.positions.size());
                out.positions.push_back(it->second);
            }
    auto index_of = [&](std::size_t fi, std::size_t v) {
        auto it = copies.find({fi, v});
        if (it != copies.end()) return it->second;
        return vertex_map[v];
    };

    // Faces: each flat face's own faces, in input order of their first face. A flat face of
    // several faces whose outline moved is triangulated again from its new loops.
    for (std::size_t fi = 0; fi < flats.size(); ++fi) {
        const FlatFace& flat = flats[fi];
        bool moved = false;
        for (const VertexIndices& loop : flat.loops)
            for (std::size_t v : loop) moved = moved || copies.count({fi, v});
        auto push_like = [&](const Face& face, VertexIndices corners) {
            const std::size_t g = push_face_with_id(out, std::move(corners), source_id, face.face_id,
                                                    std::vector<std::string>(face.tags.begin(), face.tags.end()));
            out.faces[g].material_index = face.material_index;
        };
        if (flat.faces.size() == 1 || !moved) {
            for (std::size_t f : flat.faces) {
                VertexIndices corners;
                for (std::size_t v : mesh.faces[f].vertex_indices) corners.push_back(index_of(fi, v));
                push_like(mesh.faces[f], std::move(corners));
            }
            continue;
        }
        const PlaneFrame frame(flat.normal);
        std::vector<Point2> outline;
        std::vector<Polygon2> holes;
        std::vector<std::size_t> index;
        for (std::size_t l = 0; l < flat.loops.size(); ++l) {
            Polygon2 points;
            for (std::size_t v : flat.loops[l]) {
                index.push_back(index_of(fi, v));
                points.push_back(frame.at(out.positions[index.back()]));
            }
            if (l == 0) outline = std::move(points);
            else holes.push_back(std::move(points));
        }
        for (const Triangle& t : triangulate_with_holes(outline, holes)) {
            if (index[t[0]] == index[t[1]] || index[t[1]] == index[t[2]] || index[t[0]] == index[t[2]]) continue;
            push_like(mesh.faces[flat.faces[0]], VertexIndices{index[t[0]], index[t[1]], index[t[2]]});
        }
    }

    // Strips, in ascending edge order so that the new ids do not depend on the hash map.
    std::vector<std::pair<EdgeKey, const EdgeFaceList*>> strip_edges;
    for (const auto& [key, faces] : maps.edge_faces)
        if (faces.size() == 2 && (split[key.a] || split[key.b]) &&
            layout.flat.flat_of[faces[0]] != layout.flat.flat_of[faces[1]])
            strip_edges.push_back({key, &faces});
    std::sort(strip_edges.begin(), strip_edges.end(), [](const auto& x, const auto& y) {
        return x.first.a != y.first.a ? x.first.a < y.first.a : x.first.b < y.first.b;
    });
    for (const auto& [key, faces] : strip_edges) {
        const std::size_t f0 = (*faces)[0], f1 = (*faces)[1];
        const std::size_t g0 = layout.flat.flat_of[f0], g1 = layout.flat.flat_of[f1];
        const VertexIndices& vi = mesh.faces[f0].vertex_indices;
        bool forward = false;  // f0 runs from key.a to key.b
        for (std::size_t k = 0; k < vi.size(); ++k)
            if (vi[k] == key.a && vi[(k + 1) % vi.size()] == key.b) forward = true;
        const std::size_t s = forward ? key.a : key.b, t = forward ? key.b : key.a;
        const std::size_t ring[4] = {index_of(g0, s), index_of(g1, s), index_of(g1, t), index_of(g0, t)};
        if (std::find(std::begin(ring), std::end(ring), kNone) != std::end(ring)) continue;
        VertexIndices corners;
        for (std::size_t i : ring)
            if (corners.empty() || corners.back() != i) corners.push_back(i);
        if (corners.size() > 1 && corners.back() == corners.front()) corners.pop_back();
        if (corners.size() >= 3)
            push_face_with_id(out, std::move(corners), source_id, out.next_face_id++, {std::string(kStripTag)});
    }

    // Corner patches, by ascending split vertex: one corner per flat face around it.
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t fi = 0; fi < flats.size(); ++fi) {
        std::unordered_set<std::size_t> seen;
        for (const VertexIndices& loop : flats[fi].loops)
            for (std::size_t v : loop)
                if (split[v] && seen.insert(v).second) groups[v].push_back(fi);
    }
    for (const auto& [v, group] : groups) {
        if (group.size() < 3) continue;
        Vec3 sum{0.0, 0.0, 0.0};
        for (std::size_t fi : group) sum = sum + flats[fi].normal;
        const PlaneFrame frame(normalize_or_zero(sum));
        std::vector<std::pair<double, std::size_t>> angles; // (angle, flat face)
        for (std::size_t fi : group) {
            auto it = copies.find({fi, v});
            if (it == copies.end()) continue;
            const Point2 d = frame.at(out.positions[it->second] - mesh.positions[v]);
            angles.push_back({std::atan2(d[1], d[0]), fi});
        }
        // Ascending angle about n winds the patch counter-clockwise seen from outside.
        std::stable_sort(angles.begin(), angles.end(),
                         [](const auto& x, const auto& y) { return total_order_less(x.first, y.first); });
        if (angles.size() < 3) continue;
        std::vector<std::size_t> ring;
        for (const auto& [key, fi] : angles) ring.push_back(fi);
        follow_strips(ring, around, v);
        VertexIndices corners;
        for (std::size_t fi : ring) corners.push_back(copies.at({fi, v}));
        push_face_with_id(out, std::move(corners), source_id, out.next_face_id++, {std::string(kCornerTag)});
    }

    weld_vertices(out, 1e-6);
    if (!out.faces.empty() && mesh_signed_volume(out) < 0) flip_faces(out);
    return out;
}

} // namespace

Mesh bevel_generic_chamfer(const Mesh& mesh, std::span<const std::pair<std::size_t, std::size_t>> edges,
                           double width, std::int32_t source_id) {
    const EdgeFaceMaps maps = edge_face_map(mesh.faces);
    const ChamferLayout layout = layout_chamfer(mesh, maps, edges);
    return build_chamfer(mesh, maps, layout, place_copies(mesh, layout, width), source_id);
}

plexa::expected<Mesh, double> chamfer_if_fits(const Mesh& mesh,
                                              std::span<const std::pair<std::size_t, std::size_t>> edges,
                                              double width, std::int32_t source_id) {
    const EdgeFaceMaps maps = edge_face_map(mesh.faces);
    const ChamferLayout layout = layout_chamfer(mesh, maps, edges);
    const CopyPositions placed = place_copies(mesh, layout, width);
    if (const std::optional<double> limit = width_limit(mesh, layout, placed, width))
        return plexa::unexpected(*limit);
    return build_chamfer(mesh, maps, layout, placed, source_id);
}

} // namespace plexa
