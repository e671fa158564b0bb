#include "plexa-core/ops/subdivide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/ops/convex_pieces.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

// An undirected edge as one sortable key: the smaller vertex in the upper half.
std::uint64_t edge_key(std::size_t a, std::size_t b) {
    const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
    return (lo << 32) | (hi & 0xffffffffu);
}

struct EdgeRecord {
    std::uint64_t key;
    std::uint32_t face;
};

struct VertexSums {
    Vec3 face_sum{0, 0, 0};
    std::uint32_t corners = 0;
    Vec3 mid_sum{0, 0, 0};
    std::uint32_t edges = 0;
    Vec3 sharp_sum{0, 0, 0};
    std::uint32_t sharp = 0;
};

// The mean of the face's corners (a repeated vertex counts each time); the origin for no corners.
Vec3 face_point(const Mesh& m, std::size_t f) {
    const auto& vi = m.faces[f].vertex_indices;
    if (vi.empty()) return {0, 0, 0};
    Vec3 s{0, 0, 0};
    for (std::size_t v : vi) s += m.positions[v];
    return s / static_cast<double>(vi.size());
}

// The records of every face side, sorted by edge key.
std::vector<EdgeRecord> edge_records(const Mesh& m) {
    std::vector<EdgeRecord> records;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        const auto& vi = m.faces[f].vertex_indices;
        const std::size_t n = vi.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = vi[k], next = vi[(k + 1) % n];
            if (c != next) records.push_back({edge_key(c, next), static_cast<std::uint32_t>(f)});
        }
    }
    std::sort(records.begin(), records.end(),
              [](const EdgeRecord& a, const EdgeRecord& b) { return a.key < b.key; });
    return records;
}

// Every face's normal: a level reads them to find folding faces, creases and folded quads.
std::vector<Vec3> face_normals(const Mesh& m) {
    std::vector<Vec3> normals(m.faces.size());
    for (std::size_t f = 0; f < m.faces.size(); ++f) normals[f] = face_normal(m, f);
    return normals;
}

// Whether the edge of the `count` records from `first` on stays sharp: a boundary or an edge of
// three or more faces always; with `crease` an edge whose faces meet at more than the angle;
// and an edge in `held` (sorted keys).
bool sharp_edge(const EdgeRecord* first, std::size_t count, const std::vector<Vec3>& normals, bool crease,
                double cos_limit, const std::vector<std::uint64_t>& held) {
    if (count != 2) return true;
    if (crease && dot(normals[first[0].face], normals[first[1].face]) < cos_limit) return true;
    return std::binary_search(held.begin(), held.end(), first[0].key);
}

// One level; `normals` are m's face normals (read only with `crease`). `held` names edges that
// stay sharp whatever their angle; on return it names their halves in the new mesh. `parents`,
// when given, gets for every new quad the face it was made from; `any_sharp` whether some edge
// stayed sharp, `any_flat` (with `normals`) whether some edge lies inside a flat face made of
// several faces (their normals within 1e-9).
Mesh subdivide_once(const Mesh& m, const std::vector<Vec3>& normals, bool crease, double cos_limit,
                    std::vector<std::uint64_t>& held, std::int32_t source_id, std::vector<std::size_t>* parents,
                    bool& any_sharp, bool& any_flat) {
    const std::size_t nv = m.positions.size(), nf = m.faces.size();
    std::vector<Vec3> face_points(nf, Vec3{0, 0, 0});
    for (std::size_t f = 0; f < nf; ++f) face_points[f] = face_point(m, f);

    std::vector<VertexSums> sums(nv);
    for (std::size_t f = 0; f < nf; ++f)
        for (std::size_t c : m.faces[f].vertex_indices) {
            sums[c].face_sum += face_points[f];
            ++sums[c].corners;
        }
    const std::vector<EdgeRecord> records = edge_records(m);

    std::vector<std::uint64_t> keys;
    std::vector<Vec3> edge_points;
    any_sharp = any_flat = false;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        while (j < records.size() && records[j].key == records[i].key) ++j;
        const std::size_t count = j - i;
        const std::size_t a = records[i].key >> 32, b = records[i].key & 0xffffffffu;
        const Vec3& pa = m.positions[a];
        const Vec3& pb = m.positions[b];
        const Vec3 mid = (pa + pb) * 0.5;
        const bool sharp = sharp_edge(&records[i], count, normals, crease, cos_limit, held);
        any_sharp = any_sharp || sharp;
        if (!sharp && !any_flat && !normals.empty())
            any_flat = dot(normals[records[i].face], normals[records[i + 1].face]) > 1.0 - 1e-9;
        Vec3 point = mid;
        if (!sharp)
            point = (pa + pb + face_points[records[i].face] + face_points[records[i + 1].face]) * 0.25;
        keys.push_back(records[i].key);
        edge_points.push_back(point);
        for (std::size_t v : {a, b}) {
            sums[v].mid_sum += mid;
            ++sums[v].edges;
            if (sharp) {
                sums[v].sharp_sum += mid;
                ++sums[v].sharp;
            }
        }
        i = j;
    }

    Mesh out;
    out.materials = clone_materials(m.materials);
    out.positions.reserve(nv + nf + keys.size());
    for (std::size_t v = 0; v < nv; ++v) {
        const Vec3& p = m.positions[v];
        const VertexSums& s = sums[v];
        if (s.sharp >= 3) {
            out.positions.push_back(p);
        } else if (s.sharp >= 1) {
            out.positions.push_back((p + s.sharp_sum / static_cast<double>(s.sharp)) * 0.5);
        } else if (s.corners == 0 || s.edges != s.corners) {
            out.positions.push_back(p);
        } else {
            const double n = s.corners;
            out.positions.push_back((p * (n - 3.0) + (s.mid_sum / n) * 2.0 + s.face_sum / n) / n);
        }
    }
    out.positions.insert(out.positions.end(), face_points.begin(), face_points.end());
    out.positions.insert(out.positions.end(), edge_points.begin(), edge_points.end());

    const std::size_t edge_base = nv + nf;
    std::vector<std::uint64_t> halves;
    for (std::uint64_t k : held) {
        const auto it = std::lower_bound(keys.begin(), keys.end(), k);
        if (it == keys.end() || *it != k) continue;
        const std::size_t e = edge_base + static_cast<std::size_t>(it - keys.begin());
        halves.push_back(edge_key(k >> 32, e));
        halves.push_back(edge_key(k & 0xffffffffu, e));
    }
    std::sort(halves.begin(), halves.end());
    held = std::move(halves);
    auto edge_index = [&](std::size_t a, std::size_t b) -> std::size_t {
        const std::uint64_t k = edge_key(a, b);
        auto it = std::lower_bound(keys.begin(), keys.end(), k);
        return (it != keys.end() && *it == k) ? static_cast<std::size_t>(it - keys.begin())
                                              : std::numeric_limits<std::size_t>::max();
    };
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    out.faces.reserve(records.size());
    if (parents) {
        parents->clear();
        parents->reserve(records.size());
    }
    for (std::size_t f = 0; f < nf; ++f) {
        const Face& face = m.faces[f];
        const auto& vi = face.vertex_indices;
        const std::size_t n = vi.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t v = vi[k], next = vi[(k + 1) % n], prev = vi[(k + n - 1) % n];
            if (v == next || v == prev) continue;
            const std::size_t e1 = edge_index(v, next), e0 = edge_index(prev, v);
            if (e1 == kNone || e0 == kNone) continue;
            Face q;
            q.vertex_indices = {v, edge_base + e1, nv + f, edge_base + e0};
            q.tags = face.tags;
            q.face_id = face.face_id;
            q.material_index = face.material_index;
            q.source_id = source_id;
            out.faces.push_back(std::move(q));
            if (parents) parents->push_back(f);
        }
    }
    return out;
}

// The quads of a face meet at its face point, so they fold over each other when some side of the
// face does not see that point from inside (the mean of an L's corners lies in its notch).
bool folds(const Mesh& m, std::size_t f, const Vec3& normal, bool& reflex) {
    const auto& vi = m.faces[f].vertex_indices;
    const std::size_t n = vi.size();
    if (n < 4) return false;
    if (!has_reflex_corner(m, vi, normal)) return false;
    reflex = true;
    const Vec3 point = face_point(m, f);
    for (std::size_t k = 0; k < n; ++k) {
        const Vec3& a = m.positions[vi[k]];
        const Vec3& b = m.positions[vi[(k + 1) % n]];
        if (!(dot(cross(b - a, point - a), normal) > 0)) return true;
    }
    return false;
}

// Splits every folding face into convex pieces that keep its id, tags and material; all other
// faces, convex ones included, stay as they are. A cut from a reflex corner that lies on a sharp
// edge is added to `held`: such a corner stays put or slides along its crease, and smoothing
// across the cut would carry the points beside it out of the face (past the inner corner of an
// L); held sharp, the cut lets each piece be refined inside its own outline.
// `origin` names, for every face, the input face it comes from; the pieces keep their face's.
// `normals` are m's face normals, before and after. Gives whether some face has a reflex corner.
bool split_folding_faces(Mesh& m, std::vector<Vec3>& normals, bool crease, double cos_limit,
                         std::vector<std::uint64_t>& held, std::vector<std::size_t>& origin) {
    std::vector<std::size_t> folding;
    bool reflex = false;
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        if (folds(m, f, normals[f], reflex)) folding.push_back(f);
    if (folding.empty()) return reflex;

    std::vector<bool> on_sharp(m.positions.size(), false);
    const std::vector<EdgeRecord> records = edge_records(m);
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        while (j < records.size() && records[j].key == records[i].key) ++j;
        if (sharp_edge(&records[i], j - i, normals, crease, cos_limit, held))
            on_sharp[records[i].key >> 32] = on_sharp[records[i].key & 0xffffffffu] = true;
        i = j;
    }

    std::vector<Face> faces;
    std::vector<std::size_t> origins;
    std::size_t next = 0;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (next == folding.size() || folding[next] != f) {
            faces.push_back(std::move(m.faces[f]));
            origins.push_back(origin[f]);
            continue;
        }
        ++next;
        const auto& outline = m.faces[f].vertex_indices;
        const std::size_t n = outline.size();
        const Vec3& normal = normals[f];
        auto corner = [&](std::size_t v) {
            return static_cast<std::size_t>(std::find(outline.begin(), outline.end(), v) - outline.begin());
        };
        auto holds = [&](std::size_t v) {
            const std::size_t k = corner(v);
            return on_sharp[v] && reflex_corner(m.positions[outline[(k + n - 1) % n]], m.positions[v],
                                                m.positions[outline[(k + 1) % n]], normal);
        };
        for (VertexIndices& piece : convex_pieces(m, f)) {
            for (std::size_t k = 0; k < piece.size(); ++k) {
                const std::size_t a = piece[k], b = piece[(k + 1) % piece.size()];
                const std::size_t i = corner(a);
                const bool side = outline[(i + 1) % n] == b || outline[(i + n - 1) % n] == b;
                if (!side && (holds(a) || holds(b))) held.push_back(edge_key(a, b));
            }
            Face part = m.faces[f];
            part.vertex_indices = std::move(piece);
            part.uvs.clear();
            faces.push_back(std::move(part));
            origins.push_back(origin[f]);
        }
    }
    m.faces = std::move(faces);
    normals = face_normals(m);
    origin = std::move(origins);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return true;
}

// The input faces (through `origin`) of the new quads one of whose triangles, as the checks and
// the writers cut it, turns against the face the quad was made from (`normals`: those faces'
// normals): there the quads fold over each other. `turned_over` is set when some triangle turns
// nearly all the way back (its cosine below -0.7), as those of quads folding over a neighbour in
// a flat face do; the smoothed quads beside a boolean cap's thin triangles tilt back by up to
// about 130 degrees without crossing anything.
void mark_folds(const std::vector<Vec3>& normals, const Mesh& after, const std::vector<std::size_t>& parents,
                const std::vector<std::size_t>& origin, std::vector<std::size_t>& folded, bool& turned_over) {
    constexpr double kFoldCosine = -1e-6, kTurnedOverCosine = -0.7;
    for (std::size_t q = 0; q < after.faces.size(); ++q) {
        const std::size_t p = parents[q];
        const Vec3& normal = normals[p];
        for (const Triangle& t : triangulate_face(after, q)) {
            const Vec3& a = after.positions[t[0]];
            const Vec3 n = cross(after.positions[t[1]] - a, after.positions[t[2]] - a);
            const double along = dot(n, normal);
            if (along < 0 && along < kFoldCosine * length(n)) {
                turned_over = turned_over || along < kTurnedOverCosine * length(n);
                folded.push_back(origin[p]);
                break;
            }
        }
    }
}

struct Levels {
    Mesh mesh;
    std::vector<std::size_t> folded; // input faces whose quads fold at some level, ascending
    std::vector<std::size_t> origin; // the input face of every face of `mesh`; empty when not followed
    bool turned_over = false;        // some folded quad's triangle turns nearly all the way back
};

// All levels on a copy of `input`; `held` (ascending keys) names edges that stay sharp from the start.
Levels run_levels(const Mesh& input, std::uint64_t steps, bool crease, double cos_limit, std::int32_t source_id,
                  std::vector<std::uint64_t> held = {}) {
    Levels r{clone_mesh(input), {}, {}};
    std::vector<std::size_t> origin(input.faces.size());
    for (std::size_t f = 0; f < origin.size(); ++f) origin[f] = f;
    std::vector<std::size_t> parents;
    // Quads fold beside a face with a reflex corner, beside a sharp edge (a fixed corner or a
    // crease pulls the smoothed points over their neighbours) and inside a flat face cut into
    // several (a boolean's cap, whose diagonals are smoothed). A level with none of them gives
    // quads that are convex again and, smoothed, meet at smaller angles, so no later level gets
    // them either: the fold work (the normals of a smooth level, the reflex tests, the marks and
    // the faces' origins) stops there. A smooth closed mesh of convex faces meeting at angles,
    // a torus of quads, pays for it at its first level only.
    bool watch = true;
    for (std::uint64_t i = 0; i < steps; ++i) {
        std::vector<Vec3> normals;
        if (crease || watch) normals = face_normals(r.mesh);
        const bool reflex = watch && split_folding_faces(r.mesh, normals, crease, cos_limit, held, origin);
        bool any_sharp = false, any_flat = false;
        Mesh next = subdivide_once(r.mesh, normals, crease, cos_limit, held, source_id, watch ? &parents : nullptr,
                                   any_sharp, any_flat);
        if (watch) {
            if (reflex || any_sharp || any_flat) mark_folds(normals, next, parents, origin, r.folded, r.turned_over);
            std::vector<std::size_t> next_origin(parents.size());
            for (std::size_t q = 0; q < parents.size(); ++q) next_origin[q] = origin[parents[q]];
            origin = std::move(next_origin);
        }
        watch = watch && (reflex || any_sharp || any_flat);
        r.mesh = std::move(next);
    }
    if (watch || steps == 0) r.origin = std::move(origin);
    std::sort(r.folded.begin(), r.folded.end());
    r.folded.erase(std::unique(r.folded.begin(), r.folded.end()), r.folded.end());
    return r;
}

// The groups of faces that together make one flat face and hold a face of `seeds`: faces of the
// same tags and material whose normals agree within 1e-9, in one plane, reached from each other
// through edges of two faces (a primitive's cap may give each of its triangles an id of its own).
// Each group ascending, two faces or more.
std::vector<std::vector<std::size_t>> flat_groups(const Mesh& m, const std::vector<std::size_t>& seeds) {
    const std::size_t nf = m.faces.size();
    const std::vector<EdgeRecord> records = edge_records(m);
    std::vector<std::vector<std::size_t>> neighbours(nf);
    std::vector<bool> non_manifold(nf, false);
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        while (j < records.size() && records[j].key == records[i].key) ++j;
        if (j - i == 2) {
            neighbours[records[i].face].push_back(records[i + 1].face);
            neighbours[records[i + 1].face].push_back(records[i].face);
        } else if (j - i > 2) {
            for (std::size_t k = i; k < j; ++k) non_manifold[records[k].face] = true;
        }
        i = j;
    }
    double extent = 0;
    for (const Vec3& p : m.positions)
        for (double c : p) extent = std::max(extent, std::abs(c));
    const double tolerance = 1e-9 * extent;

    std::vector<bool> taken(nf, false);
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t seed : seeds) {
        if (taken[seed]) continue;
        const Face& s = m.faces[seed];
        const Vec3 normal = face_normal(m, seed);
        if (length_squared(normal) == 0.0 || s.vertex_indices.empty()) continue;
        const double offset = dot(normal, m.positions[s.vertex_indices[0]]);
        auto fits = [&](std::size_t g) {
            const Face& f = m.faces[g];
            if (non_manifold[g] || f.material_index != s.material_index ||
                f.tags != s.tags || !(dot(face_normal(m, g), normal) > 1.0 - 1e-9))
                return false;
            for (std::size_t v : f.vertex_indices)
                if (!(std::abs(dot(normal, m.positions[v]) - offset) <= tolerance)) return false;
            return true;
        };
        if (!fits(seed)) continue;
        std::vector<std::size_t> group{seed};
        taken[seed] = true;
        for (std::size_t k = 0; k < group.size(); ++k)
            for (std::size_t g : neighbours[group[k]])
                if (!taken[g] && fits(g)) {
                    taken[g] = true;
                    group.push_back(g);
                }
        if (group.size() < 2) continue;
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

// The sides of the group's faces as keys, ascending; a side inside the group occurs twice.
std::vector<std::uint64_t> group_sides(const Mesh& m, const std::vector<std::size_t>& group) {
    std::vector<std::uint64_t> sides;
    for (std::size_t g : group) {
        const auto& vi = m.faces[g].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) sides.push_back(edge_key(vi[k], vi[(k + 1) % vi.size()]));
    }
    std::sort(sides.begin(), sides.end());
    return sides;
}

// The group's outline, when it is one loop through all of the group's vertices (no hole, no inner
// vertex), as a boolean's triangulated cap of an L is; else nothing.
VertexIndices group_outline(const Mesh& m, const std::vector<std::size_t>& group) {
    const std::vector<std::uint64_t> sides = group_sides(m, group);
    auto inner = [&](std::size_t a, std::size_t b) {
        const auto range = std::equal_range(sides.begin(), sides.end(), edge_key(a, b));
        return range.second - range.first == 2;
    };
    std::vector<std::pair<std::size_t, std::size_t>> outline; // (from, to) in the faces' winding
    std::vector<std::size_t> vertices;
    for (std::size_t g : group) {
        const auto& vi = m.faces[g].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) {
            const std::size_t a = vi[k], b = vi[(k + 1) % vi.size()];
            vertices.push_back(a);
            if (!inner(a, b)) outline.emplace_back(a, b);
        }
    }
    if (outline.size() < 3) return {};
    const std::size_t start = outline.front().first;
    std::sort(outline.begin(), outline.end());
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    if (vertices.size() != outline.size()) return {};
    for (std::size_t k = 0; k < outline.size(); ++k)
        if (outline[k].first != vertices[k]) return {}; // each vertex starts exactly one side
    VertexIndices loop;
    std::size_t v = start;
    do {
        loop.push_back(v);
        v = std::lower_bound(outline.begin(), outline.end(), std::make_pair(v, std::size_t{0}))->second;
    } while (v != start && loop.size() <= outline.size());
    if (loop.size() != outline.size()) return {};
    return loop;
}

// Joins each flat group of `seeds` whose faces share one id and whose outline is one loop into
// that polygon, which keeps the group's id, tags and material; adds the edges inside every other
// group to `held` (ascending), so that its faces and their ids stay. Whether anything was joined
// or added.
bool join_or_hold_flat_faces(Mesh& m, const std::vector<std::size_t>& seeds, std::vector<std::uint64_t>& held) {
    std::vector<VertexIndices> joined(m.faces.size()); // the polygon, at its group's first face
    std::vector<bool> dropped(m.faces.size(), false);
    bool any_joined = false;
    const std::size_t held_before = held.size();
    for (const std::vector<std::size_t>& group : flat_groups(m, seeds)) {
        const bool one_id = std::all_of(group.begin(), group.end(),
                                        [&](std::size_t g) { return m.faces[g].face_id == m.faces[group[0]].face_id; });
        VertexIndices loop = one_id ? group_outline(m, group) : VertexIndices{};
        if (loop.empty()) {
            const std::vector<std::uint64_t> sides = group_sides(m, group);
            for (std::size_t k = 0; k + 1 < sides.size(); ++k)
                if (sides[k] == sides[k + 1]) held.push_back(sides[k]);
            continue;
        }
        for (std::size_t g : group) dropped[g] = true;
        joined[group.front()] = std::move(loop);
        any_joined = true;
    }
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    if (!any_joined) return held.size() != held_before;
    std::vector<Face> faces;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!joined[f].empty()) {
            Face polygon = std::move(m.faces[f]);
            polygon.vertex_indices = std::move(joined[f]);
            polygon.uvs.clear();
            faces.push_back(std::move(polygon));
        } else if (!dropped[f]) {
            faces.push_back(std::move(m.faces[f]));
        }
    }
    m.faces = std::move(faces);
    return true;
}

// Whether the faces grown from the folded input faces cut into the mesh: the self-intersection
// check run on those faces and on every face whose box meets one of theirs (a coarse grid over
// the part finds them), so that only where the quads folded is the surface tested. What it finds
// the whole mesh holds; a crossing elsewhere is left to the commit's own check, which nothing
// done here would mend. Without the faces' origins the whole mesh is tested.
bool folds_cut_in(const Levels& levels) {
    const Mesh& m = levels.mesh;
    if (levels.origin.size() != m.faces.size())
        return check_self_intersection_budgeted(m) == CheckOutcome::Found;
    const BoundingBox part = bounding_box(m.positions);
    constexpr int kCells = 32;
    const Vec3 size = part.extent();
    const double pad = 1e-6 * part.largest_extent();
    auto cell = [&](double c, int k) {
        const double t = size[k] > 0 ? (c - part.min[k]) / size[k] : 0.0;
        return std::clamp(static_cast<int>(t * kCells), 0, kCells - 1);
    };
    auto cells_of = [&](std::size_t f, auto&& visit) {
        BoundingBox b;
        for (std::size_t v : m.faces[f].vertex_indices) b.include(m.positions[v]);
        int lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = cell(b.min[k] - pad, k);
            hi[k] = cell(b.max[k] + pad, k);
        }
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z)
                    if (visit((x * kCells + y) * kCells + z)) return true;
        return false;
    };
    std::vector<bool> marked(static_cast<std::size_t>(kCells) * kCells * kCells, false);
    std::vector<bool> grown(m.faces.size(), false);
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!std::binary_search(levels.folded.begin(), levels.folded.end(), levels.origin[f])) continue;
        grown[f] = true;
        cells_of(f, [&](int c) {
            marked[static_cast<std::size_t>(c)] = true;
            return false;
        });
    }
    Mesh near;
    near.positions = m.positions;
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        if (grown[f] || cells_of(f, [&](int c) { return marked[static_cast<std::size_t>(c)]; }))
            near.faces.push_back(m.faces[f]);
    if (near.faces.size() == m.faces.size()) return check_self_intersection_budgeted(m) == CheckOutcome::Found;
    return check_self_intersection_budgeted(near) == CheckOutcome::Found;
}

} // namespace

Mesh subdivide_surface(const Mesh& mesh, std::uint64_t levels, bool crease, double crease_angle_degrees,
                       std::int32_t source_id) {
    const double cos_limit = crease ? std::cos(crease_angle_degrees * 0.017453292519943295) : 0.0;
    const std::uint64_t steps = std::min<std::uint64_t>(levels, kMaxSubdivisionLevels);
    // A result without quads that turn nearly all the way back, or whose folded quads the
    // commit's self-intersection check finds cutting into nothing (tested where they are), is the
    // plain levels' result.
    Levels first = run_levels(mesh, steps, crease, cos_limit, source_id);
    if (first.folded.empty() || !first.turned_over || !folds_cut_in(first)) return std::move(first.mesh);

    // The quads of a flat face cut into triangles (a boolean's cap) fold where the triangles'
    // diagonals are smoothed near a fixed corner or a crease. Such a face is joined into its
    // polygon, which is split into convex pieces where it needs to be; one with a hole, which no
    // polygon holds, keeps its triangles with the edges between them held sharp. Then the levels
    // run again, until the check passes or nothing more is found to join or hold.
    // A result that still fails the check after a few rounds is given back as it first was.
    constexpr int kRounds = 3;
    Mesh input = clone_mesh(mesh);
    std::vector<std::uint64_t> held;
    std::vector<std::size_t> seeds = std::move(first.folded);
    for (int round = 0; round < kRounds && !seeds.empty() && join_or_hold_flat_faces(input, seeds, held); ++round) {
        Levels again = run_levels(input, steps, crease, cos_limit, source_id, held);
        if (check_self_intersection_budgeted(again.mesh) == CheckOutcome::Clear) return std::move(again.mesh);
        seeds = std::move(again.folded);
    }
    return std::move(first.mesh);
}

std::uint64_t subdivision_face_estimate(const Mesh& mesh, std::uint64_t levels) {
    if (levels == 0) return 0;
    std::uint64_t corners = 0;
    for (const Face& f : mesh.faces) corners += f.vertex_indices.size();
    const std::uint64_t steps = std::min<std::uint64_t>(levels, kMaxSubdivisionLevels);
    std::uint64_t estimate = corners;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t i = 1; i < steps; ++i) estimate = estimate > kMax / 4 ? kMax : estimate * 4;
    return estimate;
}

} // namespace plexa
