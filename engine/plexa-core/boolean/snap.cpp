#include "plexa-core/boolean/snap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

// Cells far larger than the snap distance: a tool vertex almost always needs one cell only.
constexpr double cell_size = 1e-4;

std::uint64_t cell_key(std::int64_t x, std::int64_t y, std::int64_t z) {
    // Cells are told apart by their hash only: candidates are checked by distance.
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return h;
}

// The vertices each vertex shares an edge of `faces` with (once per face edge), packed:
// those of v are adjacent[start[v] .. start[v + 1]).
struct EdgeNeighbours {
    std::vector<std::uint32_t> start, adjacent;
    EdgeNeighbours(std::size_t vertices, std::span<const Face> faces) : start(vertices + 1, 0) {
        for (const Face& f : faces)
            for (std::size_t v : f.vertex_indices)
                if (v < vertices) start[v + 1] += 2;
        for (std::size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
        adjacent.resize(start.back());
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (const Face& f : faces) {
            const auto& vi = f.vertex_indices;
            for (std::size_t k = 0; k < vi.size(); ++k) {
                const std::size_t p = vi[k], q = vi[(k + 1) % vi.size()];
                if (p >= vertices || q >= vertices) continue;
                adjacent[fill[p]++] = static_cast<std::uint32_t>(q);
                adjacent[fill[q]++] = static_cast<std::uint32_t>(p);
            }
        }
    }
};

} // namespace

bool snap_to_part(std::span<const Vec3> part, std::span<const Vec3> tool, std::span<const Face> tool_faces,
                  double distance, std::vector<Vec3>& out) {
    const BoundingBox pb = bounding_box(part), tb = bounding_box(tool);
    if (!pb.valid() || !tb.valid()) return false;
    // Part vertices are looked up as far as a copy's reach: that far, a tool vertex beside one is
    // taken for a displaced copy of it.
    const double region_reach = distance * SNAP_REGION_FACTOR;
    const double look = std::max(region_reach, SNAP_COPY_REACH);
    auto near_box = [&](const Vec3& p, const BoundingBox& box, double reach) {
        for (int k = 0; k < 3; ++k)
            if (!(p[k] >= box.min[k] - reach && p[k] <= box.max[k] + reach)) return false;
        return true;
    };
    const Vec3 origin = pb.min;
    constexpr double inv_cell = 1.0 / cell_size;
    auto cell = [&](double v, int k) {
        return static_cast<std::int64_t>(std::floor((v - origin[k]) * inv_cell));
    };
    // Part vertices near the tool's box, chained per cell in an open-addressing table (linear
    // probing; slot `at` holds a cell's key and its last vertex + 1, 0 for an empty slot).
    constexpr std::uint32_t none = ~0u;
    std::vector<std::uint32_t> next(part.size(), none);
    std::size_t count = 0;
    for (const Vec3& p : part) count += near_box(p, tb, look);
    if (count == 0) return false;
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    const std::size_t mask = slots - 1;
    std::vector<std::uint64_t> keys(slots);
    std::vector<std::uint32_t> last(slots, 0);
    auto slot_of = [&](std::uint64_t key) {
        std::size_t at = static_cast<std::size_t>(key ^ (key >> 29)) & mask;
        while (last[at] != 0 && keys[at] != key) at = (at + 1) & mask;
        return at;
    };
    for (std::uint32_t i = 0; i < part.size(); ++i) {
        const Vec3& p = part[i];
        if (!near_box(p, tb, look)) continue;
        const std::uint64_t key = cell_key(cell(p[0], 0), cell(p[1], 1), cell(p[2], 2));
        const std::size_t at = slot_of(key);
        if (last[at] != 0) next[i] = last[at] - 1;
        keys[at] = key;
        last[at] = i + 1;
    }
    // The nearest part vertex within `reach` of q (the lowest index on ties), `none` if there is
    // none; `any` stops at the first one found.
    auto nearest = [&](const Vec3& q, double reach, bool any, double& best_d2) {
        std::uint32_t best = none;
        best_d2 = reach * reach;
        if (!near_box(q, pb, reach)) return best;
        std::int64_t lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = cell(q[k] - reach, k);
            hi[k] = cell(q[k] + reach, k);
        }
        for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
            for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
                for (std::int64_t z = lo[2]; z <= hi[2]; ++z) {
                    const std::size_t at = slot_of(cell_key(x, y, z));
                    if (last[at] == 0) continue;
                    for (std::uint32_t i = last[at] - 1; i != none; i = next[i]) {
                        const double e = length_squared(part[i] - q);
                        if (e <= best_d2 && (best == none || e < best_d2 || (e == best_d2 && i < best))) {
                            best = i;
                            best_d2 = e;
                            if (any) return best;
                        }
                    }
                }
        return best;
    };
    std::vector<std::uint32_t> target(tool.size(), none);
    std::vector<double> target_d2(tool.size(), 0.0);
    bool any_target = false;
    for (std::size_t j = 0; j < tool.size(); ++j) {
        target[j] = nearest(tool[j], region_reach, false, target_d2[j]);
        any_target |= target[j] != none && part[target[j]] != tool[j] && target_d2[j] <= distance * distance;
    }
    if (!any_target) return false;

    // The snap keeps the tool's shape only where it moves whole regions: the tool vertices within
    // a copy's reach of part vertices, joined by the tool's edges, snap together when one of them
    // lies within `distance` and every one within the region's reach. A region that also holds
    // vertices beyond that is a copy moved, turned or scaled by more somewhere (a scaled copy near
    // its centre): snapping only its nearer part would make it another solid, so there only
    // rounding is snapped.
    const EdgeNeighbours neighbours(tool.size(), tool_faces);
    // Reached vertices are members (within the region's reach of a part vertex), beside (within a
    // copy's reach only) or apart (beyond it, where the region ends).
    constexpr std::uint8_t unseen = 0, beside = 1, apart = 2, member = 3;
    std::vector<std::uint8_t> state(tool.size(), unseen);
    std::vector<std::uint32_t> region, stack;
    const double rounding2 = SNAP_ROUNDING * SNAP_ROUNDING;
    bool moved = false;
    for (std::uint32_t seed = 0; seed < tool.size(); ++seed) {
        if (target[seed] == none || state[seed] != unseen || !(target_d2[seed] <= distance * distance)) continue;
        region.clear();
        stack.assign(1, seed);
        state[seed] = member;
        bool whole = true;
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            region.push_back(v);
            for (std::uint32_t e = neighbours.start[v]; e < neighbours.start[v + 1]; ++e) {
                const std::uint32_t w = neighbours.adjacent[e];
                if (state[w] != unseen) continue;
                if (target[w] != none) {
                    state[w] = member;
                    stack.push_back(w);
                    continue;
                }
                double d2 = 0.0;
                if (nearest(tool[w], look, true, d2) == none) {
                    state[w] = apart;
                    continue;
                }
                state[w] = beside;
                whole = false;
                stack.push_back(w);
            }
        }
        for (std::uint32_t v : region) {
            if (target[v] == none || part[target[v]] == tool[v]) continue;
            if (!whole && !(target_d2[v] <= rounding2)) continue;
            if (!moved) {
                out.assign(tool.begin(), tool.end());
                moved = true;
            }
            out[v] = part[target[v]];
        }
    }
    return moved;
}

namespace {

// The triangles around each vertex (`tri` from `start[v]` to `start[v + 1]`).
struct VertexTriangles {
    std::vector<std::uint32_t> start, tri;
};

void find_vertex_triangles(std::size_t vertices, std::span<const std::array<std::uint32_t, 3>> tris,
                           VertexTriangles& around) {
    around.start.assign(vertices + 1, 0);
    for (const auto& t : tris)
        for (std::uint32_t w : t) ++around.start[w + 1];
    for (std::size_t w = 0; w < vertices; ++w) around.start[w + 1] += around.start[w];
    around.tri.resize(around.start.back());
    std::vector<std::uint32_t> fill(around.start.begin(), around.start.end() - 1);
    for (std::uint32_t i = 0; i < tris.size(); ++i)
        for (std::uint32_t w : tris[i]) around.tri[fill[w]++] = i;
}

// How far p lies off o's plane.
double plane_off(const SoupTriangle& o, const Vec3& p) { return std::abs(dot(o.normal, p) - o.plane_offset); }

// Whether p lies within `reach` of a triangle of `other` (`tree` is over it), leaving out those
// `skip` says to. `found` is scratch.
template <class Skip>
bool near_other(std::span<const SoupTriangle> other, const TriangleBvh& tree, const Vec3& p, double reach,
                std::vector<std::uint32_t>& found, Skip skip) {
    query_triangle_bvh(tree, p, p, reach, found);
    for (std::uint32_t c : found) {
        if (skip(other[c])) continue;
        const auto& k = other[c].corners;
        if (length_squared(closest_point_on_triangle(p, k[0], k[1], k[2]) - p) <= reach * reach) return true;
    }
    return false;
}

// Whether an edge from v to a corner beyond PLANE_EPS passes through the plane of o farther than
// the weld distance from v, and no triangle around v lies within PLANE_EPS of that plane (the
// contacts' rule, `StarOnPlane`): v does not touch that plane, and moved onto it the curve would
// run through v, that far off the line where its faces really cross the plane (a face turned
// against o by 1e-5 rad lies within the plane tolerance of it for 1e-2 around that line).
bool crosses_plane_far(std::span<const Vec3> positions, std::span<const std::array<std::uint32_t, 3>> tris,
                       const VertexTriangles& around, std::uint32_t v, const SoupTriangle& o) {
    const double dv = dot(o.normal, positions[v]) - o.plane_offset;
    bool far = false;
    for (std::uint32_t e = around.start[v]; e < around.start[v + 1]; ++e) {
        int along = 0;
        for (std::uint32_t w : tris[around.tri[e]]) {
            if (w == v) continue;
            const double dw = dot(o.normal, positions[w]) - o.plane_offset;
            if (std::abs(dw) <= PLANE_EPS) {
                if (++along == 2) return false;
                continue;
            }
            if ((dv > 0.0) != (dw > 0.0) &&
                std::abs(dv) / (std::abs(dv) + std::abs(dw)) * length(positions[w] - positions[v]) > SNAP_DISTANCE)
                far = true;
        }
    }
    return far;
}

// Whether raising the other operand's triangle c to vertex v as a tent sweeps less volume than
// moving v onto c's plane at `to` moves v's star through, and c takes that tent: the foot `to`
// lies `inset` inside every edge of c and c has none yet (it is then marked).
bool tent_is_cheaper(std::span<const SoupTriangle> other, std::uint32_t c, std::span<const Vec3> positions,
                     std::span<const std::array<std::uint32_t, 3>> tris, std::uint32_t v, const Vec3& to,
                     double inset, std::vector<Vec3>& star, VertexTriangles& around, std::vector<std::uint8_t>& tented) {
    if (tented.empty()) tented.assign(other.size(), 0);
    if (tented[c]) return false;
    const SoupTriangle& o = other[c];
    for (int k = 0; k < 3; ++k) {
        const Vec3 e = o.corners[(k + 1) % 3] - o.corners[k];
        const double len = length(e);
        if (!(dot(o.normal, cross(e, to - o.corners[k])) > inset * len)) return false;
    }
    if (star.empty()) {
        star.assign(positions.size(), Vec3{0.0, 0.0, 0.0});
        for (const auto& t : tris) {
            const Vec3 n = cross(positions[t[1]] - positions[t[0]], positions[t[2]] - positions[t[0]]);
            for (std::uint32_t w : t) star[w] = star[w] + n;
        }
        if (around.start.empty()) find_vertex_triangles(positions.size(), tris, around);
    }
    // Only a tip: a face of the star that lies along the triangle (a copy moved by microns, a
    // face resting on it) needs the vertex on its plane, or the two faces stop lying in one.
    for (std::uint32_t e = around.start[v]; e < around.start[v + 1]; ++e)
        for (std::uint32_t w : tris[around.tri[e]])
            if (w != v && !(std::abs(dot(o.normal, positions[w]) - o.plane_offset) > SURFACE_SNAP_REACH)) return false;
    const Vec3 move = to - positions[v];
    const double snap_sweep = std::abs(dot(move, star[v]));                       // 6 × volume
    const double tent_sweep = length(move) * length(cross(o.corners[1] - o.corners[0], o.corners[2] - o.corners[0]));
    if (!(tent_sweep < snap_sweep)) return false;
    tented[c] = 1;
    return true;
}

// A vertex's move onto an edge or a plane of the other operand, with the triangles whose planes
// it moves onto (the faces on that edge, or the face it lies over; UINT32_MAX for none).
struct Move {
    std::uint32_t v;
    Vec3 to;
    std::array<std::uint32_t, 2> planes;
    bool onto_plane = false; // onto planes[0], not onto an edge
};

// Leaves out (sets `v` to UINT32_MAX) each move that would tilt a face of the vertex's star lying
// along one of its planes (every corner within SURFACE_SNAP_REACH of it, and the move leaving the
// face's own plane beyond rounding: the top of a wall 1e-7 wide lies within reach of the plane
// beside it, across it, and a move along it tilts nothing) while another corner of
// that face, where it ends, stays PLANE_EPS or farther off the plane (up to rounding,
// FACE_SNAP_MARGIN) and farther than the weld distance from the other operand. Such a face runs
// on beyond the other operand's face: tilted onto it at one end, it reaches past the contact
// tests' tolerance at the other, and the other operand's face, lying within PLANE_EPS of the
// tilted plane, takes it for one plane with itself while the tilted face does not (the long wall
// of a slot 1e-7 beside a box's face, whose corners lie 1e-7 beside the box's edges; a wall of
// 1e-6 turned, 1.07e-7 once conditioned). Unmoved, the wall stays parallel to the face and every
// pair tells the two apart alike. A face along the other operand (a copy moved by about the
// tolerance) has its far corners near that operand's surface, and its moves stand. Refusals are
// repeated until every move left keeps its faces so.
void keep_faces_along_planes(std::span<const SoupTriangle> other, const TriangleBvh& tree,
                             std::span<const std::array<std::uint32_t, 3>> tris, std::span<const Vec3> positions,
                             std::vector<Move>& moves, VertexTriangles& around) {
    if (around.start.empty()) find_vertex_triangles(positions.size(), tris, around);
    std::vector<std::uint32_t> move_of(positions.size(), UINT32_MAX);
    for (std::uint32_t i = 0; i < moves.size(); ++i) move_of[moves[i].v] = i;
    std::vector<std::uint32_t> found;
    auto beside_other = [&](const Vec3& p) {
        return near_other(other, tree, p, SNAP_DISTANCE, found, [](const SoupTriangle&) { return false; });
    };
    // Whether moving m onto o's plane leaves a corner of a face along it off the plane that far.
    auto tilts = [&](const Move& m, const SoupTriangle& o) {
        for (std::uint32_t e = around.start[m.v]; e < around.start[m.v + 1]; ++e) {
            const auto& t = tris[around.tri[e]];
            if (!std::all_of(t.begin(), t.end(),
                             [&](std::uint32_t w) { return plane_off(o, positions[w]) <= SURFACE_SNAP_REACH; }))
                continue;
            // A move within the face's own plane does not tilt it.
            const Vec3 n = cross(positions[t[1]] - positions[t[0]], positions[t[2]] - positions[t[0]]);
            const double n_len = length(n);
            const Vec3& from = positions[m.v];
            if (!(n_len > 0.0) || std::abs(dot(n, m.to - from)) <= FACE_SNAP_MARGIN * (1.0 + length(from)) * n_len)
                continue;
            for (std::uint32_t w : t) {
                if (w == m.v) continue;
                const Vec3& p = move_of[w] != UINT32_MAX ? moves[move_of[w]].to : positions[w];
                const double rounding = FACE_SNAP_MARGIN * (1.0 + std::sqrt(length_squared(p)));
                if (plane_off(o, p) >= PLANE_EPS - rounding && !beside_other(p)) return true;
            }
        }
        return false;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (Move& m : moves) {
            if (m.v == UINT32_MAX) continue;
            if (!std::any_of(m.planes.begin(), m.planes.end(),
                             [&](std::uint32_t c) { return c != UINT32_MAX && tilts(m, other[c]); }))
                continue;
            move_of[m.v] = UINT32_MAX;
            m.v = UINT32_MAX;
            changed = true;
        }
    }
}

// Two faces on an edge lie in one plane when the sine of the angle between their normals is
// at most 1e-9 (the fan of a flat cap carries rounding only).
constexpr double FLAT_EDGE_SINE2 = 1e-18;

// Whether the edge a-b of candidate c lies between two faces in one plane: the other candidate
// on that edge has c's normal up to rounding.
bool flat_edge(std::span<const SoupTriangle> other, std::span<const std::uint32_t> candidates, std::uint32_t c,
               const Vec3& a, const Vec3& b) {
    for (std::uint32_t d : candidates) {
        if (d == c) continue;
        const auto& k = other[d].corners;
        const bool has_a = k[0] == a || k[1] == a || k[2] == a;
        const bool has_b = k[0] == b || k[1] == b || k[2] == b;
        if (has_a && has_b) return length_squared(cross(other[c].normal, other[d].normal)) <= FLAT_EDGE_SINE2 &&
                                   dot(other[c].normal, other[d].normal) > 0.0;
    }
    return false;
}

// Moves onto o's plane (`onto_plane` per vertex, into `other`, UINT32_MAX for none) spread over
// each triangle of `near` all of whose corners lie within `face_distance` of that plane: such a
// face lies along the other operand's, and moved only where its corners lie over that face (a
// copy moved by microns sideways and by 6e-8 off the plane has some corners over it and some
// past its edge) it tilts by the move over its width and crosses the other's face along a line
// far from both edges. So the face moves whole, except for corners `held` and those within
// SURFACE_SNAP_REACH of a face of the other operand in another plane, which the move could carry
// into that face's tolerance or through it.
void move_faces_along_planes(std::span<const SoupTriangle> other, const TriangleBvh& tree,
                             std::span<const std::array<std::uint32_t, 3>> tris, std::span<const std::uint32_t> near,
                             std::span<const Vec3> positions, double face_distance,
                             std::vector<std::uint32_t>& onto_plane, std::vector<std::uint8_t>& held,
                             std::vector<Vec3>& out) {
    constexpr std::uint32_t none = UINT32_MAX;
    auto rounding = [](const Vec3& p) { return FACE_SNAP_MARGIN * (1.0 + std::sqrt(length_squared(p))); };
    std::vector<std::uint32_t> found;
    auto near_another_face = [&](const Vec3& q, const SoupTriangle& o) {
        return near_other(other, tree, q, SURFACE_SNAP_REACH, found, [&](const SoupTriangle& t) {
            return std::all_of(t.corners.begin(), t.corners.end(), [&](const Vec3& p) { return plane_off(o, p) <= rounding(p); });
        });
    };
    for (bool spread = true; spread;) {
        spread = false;
        for (std::uint32_t i : near) {
            const auto& t = tris[i];
            std::uint32_t c = none;
            for (std::uint32_t v : t)
                if (onto_plane[v] != none) c = onto_plane[v];
            if (c == none) continue;
            const SoupTriangle& o = other[c];
            if (!std::all_of(t.begin(), t.end(), [&](std::uint32_t v) {
                    return plane_off(o, positions[v]) <= face_distance + rounding(positions[v]);
                }))
                continue;
            for (std::uint32_t v : t) {
                if (held[v]) continue;
                held[v] = 1;
                const Vec3& q = positions[v];
                if (near_another_face(q, o)) continue;
                out[v] = q - o.normal * (dot(o.normal, q) - o.plane_offset);
                onto_plane[v] = c;
                spread = true;
            }
        }
    }
}

} // namespace

bool snap_to_surface(std::span<const SoupTriangle> other, const TriangleBvh& tree,
                     std::span<const std::array<std::uint32_t, 3>> tris, std::span<const std::uint32_t> near,
                     std::span<const Vec3> positions, double edge_distance, double face_distance,
                     std::vector<Vec3>& out, std::vector<SurfaceTent>* tents) {
    if (other.empty() || near.empty()) return false;
    std::vector<std::uint8_t> seen(positions.size(), 0);
    std::vector<std::uint32_t> candidates;
    // Per vertex, twice the area vector of its star (filled when a tent is first weighed): moving
    // the vertex by δ changes the volume by δ · star / 6.
    std::vector<Vec3> star;
    VertexTriangles around;
    std::vector<std::uint8_t> tented;
    std::vector<Move> moves;
    // Vertices that stay where the snap leaves them whatever their faces do: on an edge or a
    // plane already, at a corner of the other operand, moved onto an edge, listed for a tent, or
    // kept from a move that would tilt a face (keep_faces_along_planes).
    std::vector<std::uint8_t> held(positions.size(), 0);
    for (std::uint32_t i : near)
        for (std::uint32_t v : tris[i]) {
            if (seen[v]) continue;
            seen[v] = 1;
            const Vec3& q = positions[v];
            const double plane_reach = face_distance + FACE_SNAP_MARGIN * (1.0 + std::sqrt(length_squared(q)));
            const double reach = std::max(edge_distance, plane_reach);
            query_triangle_bvh(tree, q, q, reach, candidates);
            // The tree lists whole leaves: only the triangles whose boxes come within reach count,
            // and of those only the ones whose planes do (their edges lie in them).
            std::erase_if(candidates, [&](std::uint32_t c) {
                const SoupTriangle& o = other[c];
                for (int k = 0; k < 3; ++k)
                    if (!(q[k] + reach >= o.box_min[k] && q[k] - reach <= o.box_max[k])) return true;
                return !(std::abs(dot(o.normal, q) - o.plane_offset) <= reach);
            });
            if (candidates.empty()) continue;
            // A vertex at a corner of the other operand (the vertex snap's, or a tent's) lies on
            // every face there; the planes' rounding must not move it off that corner.
            const bool at_corner = std::any_of(candidates.begin(), candidates.end(), [&](std::uint32_t c) {
                const auto& k = other[c].corners;
                return k[0] == q || k[1] == q || k[2] == q;
            });
            if (at_corner) {
                held[v] = 1;
                continue;
            }
            std::sort(candidates.begin(), candidates.end());
            const double rounding2 = 1e-30 * (1.0 + length_squared(q));
            // The nearest edge, by each edge's lexicographically first end whichever triangle names it.
            // An edge between two faces in one plane (a chord of a flat cap) is no crease: a vertex
            // beside it lies over that plane and moves onto the chord only within the plane's reach
            // (from 1.7e-7, the edge's reach, a rim vertex of a copy turned by 6e-6 rad moved off the
            // cap's plane by that, which moved the crossing of the copy's side with the part's, 6e-6
            // rad apart, by 3e-2, and two slivers of their difference became one shell).
            double best = edge_distance * edge_distance;
            bool found = false, on = false;
            Vec3 to{}, edge_a{}, edge_b{};
            for (std::uint32_t c : candidates)
                for (int k = 0; k < 3; ++k) {
                    const auto [a, b] = edge_of(other[c].corners, k);
                    const Vec3 u = *b - *a;
                    const double u2 = length_squared(u);
                    if (!(u2 > 0.0)) continue;
                    const double t = dot(q - *a, u) / u2;
                    const double len = std::sqrt(u2);
                    if (!(t * len > edge_distance && (1.0 - t) * len > edge_distance)) continue;
                    const Vec3 x = *a + u * t;
                    const double e2 = length_squared(x - q);
                    if (e2 < best && e2 > plane_reach * plane_reach && flat_edge(other, candidates, c, *a, *b)) continue;
                    if (e2 <= rounding2) on = true;
                    if (e2 < best) {
                        best = e2;
                        to = x;
                        edge_a = *a;
                        edge_b = *b;
                        found = true;
                    }
                }
            if (on) {
                held[v] = 1;
                continue;
            }
            Move move{v, to, {UINT32_MAX, UINT32_MAX}};
            if (found) {
                // The planes of the faces on that edge.
                int planes = 0;
                for (std::uint32_t c : candidates) {
                    const auto& k = other[c].corners;
                    const bool has_a = k[0] == edge_a || k[1] == edge_a || k[2] == edge_a;
                    const bool has_b = k[0] == edge_b || k[1] == edge_b || k[2] == edge_b;
                    if (has_a && has_b && planes < 2) move.planes[planes++] = c;
                }
            } else {
                // The nearest plane of a triangle the vertex lies over.
                double nearest = plane_reach;
                std::uint32_t onto = 0;
                for (std::uint32_t c : candidates) {
                    const SoupTriangle& o = other[c];
                    const double d = dot(o.normal, q) - o.plane_offset;
                    if (!(std::abs(d) <= nearest)) continue;
                    const Vec3 x = q - o.normal * d;
                    bool over = true;
                    for (int k = 0; k < 3 && over; ++k)
                        over = dot(o.normal, cross(o.corners[(k + 1) % 3] - o.corners[k], x - o.corners[k])) > 0.0;
                    if (!over) continue;
                    if (d * d <= rounding2) on = true;
                    nearest = std::abs(d);
                    to = x;
                    onto = c;
                    found = true;
                }
                if (on) held[v] = 1;
                if (on || !found) continue;
                if (around.start.empty()) find_vertex_triangles(positions.size(), tris, around);
                if (crosses_plane_far(positions, tris, around, v, other[onto])) {
                    held[v] = 1;
                    continue;
                }
                if (tents && tent_is_cheaper(other, onto, positions, tris, v, to, 2 * edge_distance, star, around, tented)) {
                    tents->push_back({v, onto});
                    held[v] = 1;
                    continue;
                }
                move.to = to;
                move.planes[0] = onto;
                move.onto_plane = true;
            }
            // A vertex whose edges pass through the plane it would move onto (a face on the edge,
            // or the face it lies over, asked above before its tent) far from it does not touch
            // that plane (`crosses_plane_far`): it stays, and the contacts take its exact side.
            if (around.start.empty()) find_vertex_triangles(positions.size(), tris, around);
            if (!move.onto_plane && std::any_of(move.planes.begin(), move.planes.end(), [&](std::uint32_t c) {
                    return c != UINT32_MAX && crosses_plane_far(positions, tris, around, v, other[c]);
                })) {
                held[v] = 1;
                continue;
            }
            held[v] = 1;
            moves.push_back(move);
        }
    if (moves.empty()) return false;
    keep_faces_along_planes(other, tree, tris, positions, moves, around);
    bool moved = false;
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> onto_plane(positions.size(), none);
    for (const Move& m : moves) {
        if (m.v == none) continue;
        if (!moved) {
            out.assign(positions.begin(), positions.end());
            moved = true;
        }
        out[m.v] = m.to;
        if (m.onto_plane) onto_plane[m.v] = m.planes[0];
    }
    if (!moved) return false;
    move_faces_along_planes(other, tree, tris, near, positions, face_distance, onto_plane, held, out);
    return true;
}

} // namespace plexa
