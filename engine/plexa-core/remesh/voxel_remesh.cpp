/*
 * Rebuilds a mesh as an even net of quads by sampling its inside on a voxel grid. Rows parallel to
 * X are cut with the triangles, the signed crossings decide which samples are inside, and each
 * cell with mixed corners gets one vertex, which quads then connect. Diagonal contacts must be
 * filled before the vertices are made, as vertices and quads both read the same occupancy. The net
 * is then smoothed and pushed back towards the input's volume, with weaker settings tried in turn
 * while the result is found to cross itself.
 */
#include "plexa-core/remesh/voxel_remesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

constexpr std::string_view kEmpty = "remesh: empty mesh";
constexpr std::string_view kNoSurface = "remesh produced empty surface (voxel_size may be too large)";
constexpr std::string_view kTag = "remesh";
// Rows pass slightly off the lattice so that they miss mesh edges and vertices on it.
constexpr double kRowOffsetY = 1.137e-7;
// Differs from the Y offset so that rows also miss edges that run diagonally through lattice
// points in the YZ plane.
constexpr double kRowOffsetZ = 2.713e-7;
// Positive factors pull vertices towards their neighbours' mean and the slightly larger negative
// ones push them back out, which counters the shrinking that plain averaging causes.
constexpr double kTaubin[4] = {0.2863, -0.3008, 0.2863, -0.3008};
constexpr double kVolumeGain = 0.9641;
// Marks a cell without a vertex in the table, so it can't serve as a vertex index.
constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();

// Where a row meets a triangle. Going along +X, dir is +1 on a triangle facing -X (entering an
// outward-oriented solid) and -1 on one facing +X (leaving it).
struct Crossing {
    double x;
    std::int32_t dir;
};

// Lattice over the mesh's box plus a margin, with X running fastest in the sample index. With nx =
// 8 the samples along X are 0 to 9; only 1 to 8 are ever filled, so the outermost layer stays
// empty and the surface can close inside the grid.
struct Grid {
    Vec3 origin;
    double v;
    std::int64_t nx, ny, nz;  // voxels per axis; samples 0 … n + 1
    std::int64_t sx() const { return nx + 2; }
    std::int64_t sy() const { return ny + 2; }
    std::size_t sample(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return static_cast<std::size_t>(i + sx() * (j + sy() * k));
    }
    std::size_t row(std::int64_t j, std::int64_t k) const { return static_cast<std::size_t>(j + sy() * k); }
};

// Casting a double beyond the integer range directly is undefined, so the value goes through
// saturating_cast before it is clamped.
std::int64_t clamp_index(double x, std::int64_t lo, std::int64_t hi) {
    return std::clamp(saturating_cast<std::int64_t>(x), lo, hi);
}

// Projects each triangle onto the YZ plane, where a row is a single point, and solves for the
// place it hits. Expects rows to hold one list per (j, k); the lists come out unsorted.
void scan_triangles(const Mesh& mesh, const Grid& g, std::vector<std::vector<Crossing>>& rows) {
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(mesh, f)) {
            const Vec3& p0 = mesh.positions[t[0]];
            const Vec3& p1 = mesh.positions[t[1]];
            const Vec3& p2 = mesh.positions[t[2]];
            const Vec3 e1 = p1 - p0, e2 = p2 - p0;
            const double ylo = std::fmin(p0[1], std::fmin(p1[1], p2[1])), yhi = std::fmax(p0[1], std::fmax(p1[1], p2[1]));
            const double zlo = std::fmin(p0[2], std::fmin(p1[2], p2[2])), zhi = std::fmax(p0[2], std::fmax(p1[2], p2[2]));
            // The floor and ceil bounds may take in rows that miss the triangle; the test on u and
            // w below decides.
            const std::int64_t j0 = clamp_index(std::floor((ylo - g.origin[1]) / g.v), 1, g.ny);
            const std::int64_t j1 = clamp_index(std::ceil((yhi - g.origin[1]) / g.v), 1, g.ny);
            const std::int64_t k0 = clamp_index(std::floor((zlo - g.origin[2]) / g.v), 1, g.nz);
            const std::int64_t k1 = clamp_index(std::ceil((zhi - g.origin[2]) / g.v), 1, g.nz);
            const double det = e1[1] * e2[2] - e1[2] * e2[1];
            // The determinant is the X component of the triangle's normal, unnormalised. Near zero
            // the triangle is edge-on to the row and has no single crossing; the negated test also
            // skips NaN.
            if (!(std::abs(det) >= 1e-18)) continue;
            const std::int32_t dir = det < 0 ? 1 : -1;
            for (std::int64_t k = k0; k <= k1; ++k)
                for (std::int64_t j = j0; j <= j1; ++j) {
                    const double y = g.origin[1] + static_cast<double>(j) * g.v + kRowOffsetY * g.v;
                    const double z = g.origin[2] + static_cast<double>(k) * g.v + kRowOffsetZ * g.v;
                    const double dy = y - p0[1], dz = z - p0[2];
                    // Cramer's rule for p = p0 + u·e1 + w·e2 in Y and Z. The same weights then
                    // give the crossing's X.
                    const double u = (e2[2] * dy - e2[1] * dz) / det;
                    const double w = (e1[1] * dz - e1[2] * dy) / det;
                    // The bounds are inclusive, so a row exactly on a shared edge would be counted
                    // by both triangles; the row offsets exist to keep rows off such edges.
                    if (u >= 0.0 && u <= 1.0 && w >= 0.0 && u + w <= 1.0)
                        rows[g.row(j, k)].push_back({p0[0] + u * e1[0] + w * e2[0], dir});
                }
        }
}

// Turns the crossings of each row into filled samples by a running winding sum. Crossings must be
// in X order for the sum to mean anything.
void fill_rows(const Grid& g, std::vector<std::vector<Crossing>>& rows, std::vector<std::uint8_t>& occ) {
    for (std::int64_t k = 1; k <= g.nz; ++k)
        for (std::int64_t j = 1; j <= g.ny; ++j) {
            auto& list = rows[g.row(j, k)];
            if (list.size() < 2) continue;
            std::sort(list.begin(), list.end(),
                      [](const Crossing& a, const Crossing& b) { return total_order_less(a.x, b.x); });
            std::int32_t sum = 0;
            for (std::size_t m = 0; m + 1 < list.size(); ++m) {
                sum += list[m].dir;
                // Any non-zero sum counts as inside, so overlapping shells merge and an inside-out
                // mesh fills too. Crossings at 0, 2, 5, 7 with directions +1, +1, -1, -1 give sums
                // 1, 2, 1 and fill the whole stretch.
                if (sum == 0) continue;
                // Takes the samples between the two crossings. With origin 0 and voxel 1,
                // crossings at 2.3 and 4.8 fill samples 3 and 4, while 2.3 and 2.7 give the empty
                // range 3 to 2, so a wall thinner than a voxel can vanish.
                const std::int64_t i0 = clamp_index(std::ceil((list[m].x - g.origin[0]) / g.v), 1, g.nx);
                const std::int64_t i1 = clamp_index(std::floor((list[m + 1].x - g.origin[0]) / g.v), 1, g.nx);
                for (std::int64_t i = i0; i <= i1; ++i) occ[g.sample(i, j, k)] = 1;
            }
        }
}

// Two inside samples that touch only across the diagonal of a 2×2 square would give a
// non-manifold edge: fill the square.
bool repair_square(std::vector<std::uint8_t>& occ, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    // a b / c d with a–d and b–c the diagonals
    const int count = occ[a] + occ[b] + occ[c] + occ[d];
    if (count != 2) return false;
    if (occ[a] && occ[d]) {
        occ[b] = occ[c] = 1;
        return true;
    }
    if (occ[b] && occ[c]) {
        occ[a] = occ[d] = 1;
        return true;
    }
    return false;
}

// Checks the XY, XZ and YZ square at each sample. Filling one square can create a diagonal contact
// in another, hence the repeated passes, which end early once nothing changes. Samples are only
// added, never cleared.
void repair_diagonals(const Grid& g, std::vector<std::uint8_t>& occ) {
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (std::int64_t k = 1; k <= g.nz; ++k)
            for (std::int64_t j = 1; j <= g.ny; ++j)
                for (std::int64_t i = 1; i <= g.nx; ++i) {
                    // The |= operator always evaluates its right side; a short-circuiting || would
                    // skip the remaining repairs after the first hit.
                    changed |= repair_square(occ, g.sample(i, j, k), g.sample(i + 1, j, k), g.sample(i, j + 1, k),
                                             g.sample(i + 1, j + 1, k));
                    changed |= repair_square(occ, g.sample(i, j, k), g.sample(i + 1, j, k), g.sample(i, j, k + 1),
                                             g.sample(i + 1, j, k + 1));
                    changed |= repair_square(occ, g.sample(i, j, k), g.sample(i, j + 1, k), g.sample(i, j, k + 1),
                                             g.sample(i, j + 1, k + 1));
                }
        if (!changed) break;
    }
}

// Corner numbers are bit codes: bit 0 steps in X, bit 1 in Y, bit 2 in Z. The first four edges run
// along X, the next four along Y, the last four along Z, and cell_vertices relies on that order.
constexpr int kCubeEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Gives each cell that the surface passes through one vertex, at the mean of the points where its
// edges change from inside to outside, and records the vertex's index in the table under the
// cell's corner 0.
void cell_vertices(const Grid& g, const std::vector<std::vector<Crossing>>& rows, const std::vector<std::uint8_t>& occ,
                   std::vector<std::uint32_t>& table, std::vector<Vec3>& verts) {
    for (std::int64_t k = 0; k <= g.nz; ++k)
        for (std::int64_t j = 0; j <= g.ny; ++j)
            for (std::int64_t i = 0; i <= g.nx; ++i) {
                bool inside[8];
                int mask = 0;
                for (int c = 0; c < 8; ++c) {
                    inside[c] = occ[g.sample(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1))] != 0;
                    mask |= inside[c] << c;
                }
                // All corners outside or all inside: no surface here, and the table entry keeps
                // kNoVertex. Past this point at least one edge differs, so count can't be zero at
                // the division.
                if (mask == 0 || mask == 255) continue;
                const double xlo = g.origin[0] + static_cast<double>(i) * g.v, xhi = xlo + g.v;
                Vec3 sum{0, 0, 0};
                int count = 0;
                for (int e = 0; e < 12; ++e) {
                    const int ca = kCubeEdges[e][0], cb = kCubeEdges[e][1];
                    if (inside[ca] == inside[cb]) continue;
                    auto corner = [&](int c) {
                        return Vec3{g.origin[0] + static_cast<double>(i + (c & 1)) * g.v,
                                    g.origin[1] + static_cast<double>(j + ((c >> 1) & 1)) * g.v,
                                    g.origin[2] + static_cast<double>(k + ((c >> 2) & 1)) * g.v};
                    };
                    // Crossings are recorded along X only, so Y and Z edges use their midpoint.
                    Vec3 p = (corner(ca) + corner(cb)) * 0.5;
                    if (e < 4) {  // x-directed: snap to the nearest recorded crossing of its row
                        const auto& list = rows[g.row(j + ((ca >> 1) & 1), k + ((ca >> 2) & 1))];
                        // No point on the edge is more than half a voxel from its middle, so 0.6
                        // lets every crossing on it compete and the one nearest the middle wins.
                        // An edge with none, as after a diagonal fill, keeps the midpoint.
                        double best = 0.6 * g.v;
                        const Crossing* pick = nullptr;
                        for (const Crossing& x : list) {
                            if (!(x.x >= xlo - 1e-9 && x.x <= xhi + 1e-9)) continue;
                            const double dist = std::abs(x.x - p[0]);
                            if (dist < best) {
                                best = dist;
                                pick = &x;
                            }
                        }
                        if (pick) p[0] = pick->x;
                    }
                    sum += p;
                    ++count;
                }
                table[g.sample(i, j, k)] = static_cast<std::uint32_t>(verts.size());
                verts.push_back(sum / static_cast<double>(count));
            }
}

// Makes one quad for each lattice edge whose ends differ, joining the vertices of the four cells
// around it.
void emit_quads(const Grid& g, const std::vector<std::uint8_t>& occ, const std::vector<std::uint32_t>& table,
                Mesh& out, std::int32_t source_id) {
    // The four cells around the edge from s along each axis, as corner-0 offsets, listed for
    // an inside s; an outside s swaps the second and fourth.
    static constexpr int kAround[3][4][3] = {
        {{0, -1, -1}, {0, 0, -1}, {0, 0, 0}, {0, -1, 0}},
        {{-1, 0, -1}, {-1, 0, 0}, {0, 0, 0}, {0, 0, -1}},
        {{-1, -1, 0}, {0, -1, 0}, {0, 0, 0}, {-1, 0, 0}},
    };
    // Starts at 1 because the offsets reach one cell back, which would go below index 0 otherwise.
    for (std::int64_t k = 1; k <= g.nz; ++k)
        for (std::int64_t j = 1; j <= g.ny; ++j)
            for (std::int64_t i = 1; i <= g.nx; ++i) {
                const bool in = occ[g.sample(i, j, k)] != 0;
                for (int axis = 0; axis < 3; ++axis) {
                    const bool next_in =
                        occ[g.sample(i + (axis == 0), j + (axis == 1), k + (axis == 2))] != 0;
                    if (in == next_in) continue;
                    std::uint32_t q[4];
                    bool complete = true;
                    for (int c = 0; c < 4; ++c) {
                        const auto& o = kAround[axis][c];
                        q[c] = table[g.sample(i + o[0], j + o[1], k + o[2])];
                        if (q[c] == kNoVertex) complete = false;
                    }
                    if (!complete) continue;
                    // Reverses the winding, so the quad faces from the inside sample to the
                    // outside one in either case.
                    if (!in) std::swap(q[1], q[3]);
                    push_face(out, {q[0], q[1], q[2], q[3]}, source_id, kTag);
                }
            }
}

// Moves vertices by their neighbours' mean, four times over, with neighbours taken from the face
// edges. The mesh's faces stay as they are.
void taubin_smooth(Mesh& m) {
    std::vector<std::vector<std::uint32_t>> nb(m.positions.size());
    auto link = [&](std::size_t a, std::size_t b) {
        auto& l = nb[a];
        // Neighbouring faces share edges, so without this check a neighbour would be listed, and
        // weighted, twice.
        if (std::find(l.begin(), l.end(), b) == l.end()) l.push_back(static_cast<std::uint32_t>(b));
    };
    for (const Face& f : m.faces) {
        const auto& vi = f.vertex_indices;
        for (std::size_t c = 0; c < vi.size(); ++c) {
            const std::size_t a = vi[c], b = vi[(c + 1) % vi.size()];
            link(a, b);
            link(b, a);
        }
    }
    std::vector<Vec3> prev;
    for (double factor : kTaubin) {
        // Reading from a copy makes each step independent of the order in which vertices are
        // visited.
        prev = m.positions;
        for (std::size_t v = 0; v < prev.size(); ++v) {
            if (nb[v].empty()) continue;
            Vec3 mean{0, 0, 0};
            for (std::uint32_t n : nb[v]) mean += prev[n];
            mean = mean / static_cast<double>(nb[v].size());
            m.positions[v] = prev[v] + (mean - prev[v]) * factor;
        }
    }
}

// Whether moving a triangle's corners from `before` to the mesh's positions turns it over, or
// nearly so (its normal turning by more than about 75 degrees). A triangle that had next to no
// area (twice its area within `tiny`: two cells of the net that snap to one crossing have their
// vertices side by side) had no direction to turn from.
bool turns_over(const Mesh& m, const std::vector<Vec3>& before, const Triangle& t, double tiny) {
    const Vec3 now = cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
    const Vec3 was = cross(before[t[1]] - before[t[0]], before[t[2]] - before[t[0]]);
    const double ln = length(now), lw = length(was);
    if (lw <= tiny) return false;
    // 0.25 is the cosine of about 75.5 degrees. The negated form also reports a triangle that has
    // shrunk to nothing, or has NaN corners, as turned over.
    return !(dot(now, was) > 0.25 * ln * lw);
}

// Moves every vertex to its target, except where that would turn a triangle over: a uniform
// push folds the surface at concave corners and across thin walls, where the offset surfaces of
// two sides meet. The corners of such a triangle take half of their move, up to six times, then
// none.
void move_without_folds(Mesh& m, const std::vector<Vec3>& target, double voxel) {
    const double tiny = 1e-4 * voxel * voxel;
    const std::size_t nv = m.positions.size();
    const std::vector<Vec3> before = m.positions;
    m.positions = target;
    // After the first round only the faces around a vertex whose share changed can change.
    std::vector<std::size_t> first(nv + 1, 0), around;
    // Builds a flat list of the faces around each vertex: those of v are around[first[v]] up to
    // around[first[v + 1]]. If vertices 0 and 1 are used by 2 and 1 faces, first begins 0, 2, 3.
    for (const Face& f : m.faces)
        for (std::size_t v : f.vertex_indices) ++first[v + 1];
    for (std::size_t v = 0; v < nv; ++v) first[v + 1] += first[v];
    around.resize(first[nv]);
    {
        // A copy of the start positions that advances while the list is written, leaving first
        // intact for the lookups below.
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (std::size_t f = 0; f < m.faces.size(); ++f)
            for (std::size_t v : m.faces[f].vertex_indices) around[fill[v]++] = f;
    }
    std::vector<double> share(nv, 1.0);
    std::vector<std::size_t> todo(m.faces.size()), changed;
    for (std::size_t f = 0; f < todo.size(); ++f) todo[f] = f;
    // Serves two uses, marking vertices by round number and then faces, so it must be long enough
    // for either.
    std::vector<std::uint32_t> seen(std::max(nv, m.faces.size()), 0);
    for (std::uint32_t round = 0; round <= 6 && !todo.empty(); ++round) {
        changed.clear();
        for (std::size_t f : todo)
            for (const Triangle& tri : triangulate_face(m, f)) {
                if (!turns_over(m, before, tri, tiny)) continue;
                for (std::size_t v : tri) {
                    // Applied once per turned triangle, so a vertex shared by two of them drops to
                    // a quarter in one round. Rounds 0 to 4 halve; rounds 5 and 6 put the vertex
                    // back where it started.
                    share[v] = round < 5 ? share[v] * 0.5 : 0.0;
                    if (seen[v] != round + 1) {
                        seen[v] = round + 1;
                        changed.push_back(v);
                    }
                }
            }
        // Positions change only after all faces of the round are judged, so each face is tested
        // against the same state. The move is measured from the start position, not added to the
        // last one.
        for (std::size_t v : changed) m.positions[v] = before[v] + (target[v] - before[v]) * share[v];
        todo.clear();
        std::fill(seen.begin(), seen.end(), 0);  // now marks the faces taken
        for (std::size_t v : changed)
            for (std::size_t k = first[v]; k < first[v + 1]; ++k)
                if (!seen[around[k]]) {
                    seen[around[k]] = 1;
                    todo.push_back(around[k]);
                }
        std::fill(seen.begin(), seen.end(), 0);
        std::sort(todo.begin(), todo.end());
    }
}

// `reach` scales every push (1: the whole correction).
void restore_volume(Mesh& m, double v0, double voxel, double reach) {
    // Without a measurable input volume there is no goal to correct towards.
    if (!(std::abs(v0) > 1e-6)) return;
    for (int round = 0; round < 2; ++round) {
        const double vol = mesh_signed_volume(m);
        // Stops once the volume is within 0.01 percent of the goal, or too small to correct. The
        // second round picks up what the first left over through its cap or held-back vertices.
        if (std::abs(vol) < 1e-6 || std::abs((std::abs(v0) - std::abs(vol)) / v0) < 1e-4) return;
        std::vector<Vec3> normals(m.positions.size(), Vec3{0, 0, 0});
        double area = 0.0;
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            const double a = face_area(m, f);
            // Weighting by area lets large faces count for more in a vertex's push direction.
            const Vec3 n = face_normal(m, f) * a;
            area += a;
            for (std::size_t v : m.faces[f].vertex_indices) normals[v] += n;
        }
        if (!(area > 1e-6)) continue;
        // Missing volume divided by area is the thickness of the layer to add, negative when the
        // mesh is too big. A goal of 1000 with volume 940 and area 600 gives 0.9641 · 0.1 =
        // 0.0964; with voxel 0.2 the cap holds it to 0.09.
        const double t =
            std::clamp(kVolumeGain * (std::abs(v0) - std::abs(vol)) / area, -0.45 * voxel, 0.45 * voxel);
        std::vector<Vec3> target = m.positions;
        for (std::size_t v = 0; v < target.size(); ++v) {
            const double len = length(normals[v]);
            if (len > 1e-12) target[v] += normals[v] * (t / len) * reach;
        }
        move_without_folds(m, target, voxel);
    }
}

} // namespace

double remesh_voxel_size(const Vec3& extent, double voxel_size) {
    // The floor keeps the size above zero for a mesh whose points all coincide.
    const double d = std::fmax(length(extent), 1e-4);
    const double largest = std::fmax(extent[0], std::fmax(extent[1], extent[2]));
    // An unusable request falls back to 1/28 of the diagonal: extents 3, 4, 0 have diagonal 5 and
    // give about 0.179.
    double v = (std::isfinite(voxel_size) && voxel_size > 1e-5) ? voxel_size : d / 28.0;
    // Coarsens the grid when the longest side would need more than kMaxRemeshVoxels voxels, which
    // bounds memory even for a tiny requested size.
    if (largest / v > kMaxRemeshVoxels) v = largest / kMaxRemeshVoxels;
    // With diagonal 5, a request of 50 comes down to 10.
    v = std::fmin(v, 2.0 * d);
    if (!std::isfinite(v)) v = 2.0 * d;
    return v;
}

plexa::expected<Mesh, std::string> voxel_remesh(const Mesh& mesh, double voxel_size, std::int32_t source_id) {
    if (mesh.faces.empty() || mesh.positions.empty()) return plexa::unexpected(std::string(kEmpty));
    const BoundingBox box = bounding_box(mesh.positions);
    const Vec3 extent = box.valid() ? box.extent() : Vec3{0, 0, 0};
    Grid g;
    g.v = remesh_voxel_size(extent, voxel_size);
    // Two empty voxels on each side, matched by the 4 · v in the counts below: an extent of 10
    // with voxel 1 gives 14 voxels, with the mesh between samples 2 and 12.
    g.origin = box.min - Vec3{2 * g.v, 2 * g.v, 2 * g.v};
    std::int64_t* counts[3] = {&g.nx, &g.ny, &g.nz};
    for (int a = 0; a < 3; ++a)
        *counts[a] = std::clamp<std::int64_t>(
            saturating_cast<std::int64_t>(std::ceil((extent[a] + 4 * g.v) / g.v)), 0, std::int64_t{1} << 20);

    const std::size_t samples = static_cast<std::size_t>(g.sx() * g.sy() * (g.nz + 2));
    std::vector<std::uint8_t> occ(samples, 0);
    std::vector<std::vector<Crossing>> rows(static_cast<std::size_t>(g.sy() * (g.nz + 2)));
    scan_triangles(mesh, g, rows);
    fill_rows(g, rows, occ);
    repair_diagonals(g, occ);

    Mesh out;
    std::vector<std::uint32_t> table(samples, kNoVertex);
    cell_vertices(g, rows, occ, table, out.positions);
    emit_quads(g, occ, table, out, source_id);
    if (out.faces.empty()) return plexa::unexpected(std::string(kNoSurface));

    // The smoothing and the volume push can make the surface cross itself where two sides come
    // close (a narrow gap, a thin band or wall), which no single triangle shows: then the push at
    // half, then none, then half the smoothing, then the net as it was made.
    const Mesh net = out;
    taubin_smooth(out);
    // Leaves out.positions moved from; the loop assigns out afresh before using it.
    const std::vector<Vec3> smoothed = std::move(out.positions);
    // The goal is the input's volume, not the net's, so the push also makes up for what the voxel
    // sampling lost or added.
    const double v0 = mesh_signed_volume(mesh);
    static constexpr double kTries[][2] = {{1, 1}, {1, 0.5}, {1, 0}, {0.5, 0}, {0, 0}};  // smoothing, push
    for (const auto& [smoothing, push] : kTries) {
        // Each try starts again from the untouched net, so an earlier push never carries over.
        out = net;
        out.positions = smoothed;
        if (smoothing < 1)
            for (std::size_t v = 0; v < smoothed.size(); ++v)
                out.positions[v] = net.positions[v] + (smoothed[v] - net.positions[v]) * smoothing;
        // Must come before the push, which moves along the face normals and takes them to point
        // outward.
        orient_outward(out);
        if (push > 0) restore_volume(out, v0, g.v, push);
        // Only a definite Found leads to a weaker try; other outcomes accept the mesh. The last
        // try, the plain net, is taken without a check, so the loop always leaves a result.
        if (smoothing == 0 || check_self_intersection_budgeted(out) != CheckOutcome::Found) break;
    }
    // Set after the loop, because each try overwrites out with the net.
    out.materials = clone_materials(mesh.materials);
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    return out;
}

} // namespace plexa
