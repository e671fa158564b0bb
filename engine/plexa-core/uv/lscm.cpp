/*
 * Flattens a chart, a set of mesh faces, into UVs whose total area matches its area in space.
 * set_up_chart numbers the chart's vertices and projects them onto a plane; build_conformal_system
 * then sets up a least-squares system for an angle-preserving map, with two vertices pinned.
 * lscm_parametrize_chart solves it from the projection as a starting point and keeps whichever map
 * has fewer bad triangles. The winner is turned, scaled and shifted to the origin. Chart vertex
 * numbers, not mesh ones, index the UVs, triangles and unknowns throughout.
 */
#include "plexa-core/uv/lscm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"

namespace plexa {

namespace {

constexpr std::size_t kPinned = std::numeric_limits<std::size_t>::max();

double triangle_area(const Vec3& a, const Vec3& b, const Vec3& c) { return length(cross(b - a, c - a)) / 2.0; }

// Divides without a test, so v must not have zero length; the callers check or choose their
// vectors for that.
Vec3 normalized(const Vec3& v) { return v / length(v); }

// Every triangle of the chart's faces, corners given as chart vertices.
std::vector<std::array<std::size_t, 3>> chart_triangles(const Mesh& mesh, std::span<const std::size_t> faces,
                                                         const std::vector<VertexIndices>& corner_vertices) {
    std::vector<std::array<std::size_t, 3>> out;
    out.reserve(faces.size() * 2);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const VertexIndices& cv = corner_vertices[i];
        for (const Triangle& t : triangulate_face_corners(mesh, faces[i])) out.push_back({cv[t[0]], cv[t[1]], cv[t[2]]});
    }
    return out;
}

// Absolute areas are summed so that flipped triangles do not cancel the others.
double summed_abs_uv_area(const std::vector<std::array<std::size_t, 3>>& tris, const std::vector<ChartUv>& uvs) {
    double s = 0.0;
    for (const auto& t : tris) s += std::fabs(signed_uv_area(uvs[t[0]], uvs[t[1]], uvs[t[2]]));
    return s;
}

// What both the projection and the conformal map start from (steps 1 to 6 of the flattening).
struct ChartSetup {
    ChartParam param;
    std::vector<std::size_t> vertex_ids;  // mesh vertex of each chart vertex
    double area = 0.0;                    // the chart's area in space
    bool flat = true;
    std::vector<ChartUv> projection;
    std::vector<std::array<std::size_t, 3>> triangles;
};

ChartSetup set_up_chart(const Mesh& mesh, std::span<const std::size_t> faces) {
    ChartSetup s;
    s.param.faces.assign(faces.begin(), faces.end());
    s.param.corner_vertices.resize(faces.size());
    std::unordered_map<std::size_t, std::size_t> chart_vertex;
    chart_vertex.reserve(faces.size() * 2);
    std::vector<Vec3> normals(faces.size());
    Vec3 mean{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::size_t f = faces[i];
        VertexIndices& cv = s.param.corner_vertices[i];
        for (std::size_t v : mesh.faces[f].vertex_indices) {
            // A vertex gets the next free number when first met, and faces that share it reuse
            // that number. Two faces with mesh vertices 7, 9, 4 and 4, 9, 2 become 0, 1, 2 and 2,
            // 1, 3.
            const auto [it, fresh] = chart_vertex.try_emplace(v, s.vertex_ids.size());
            if (fresh) s.vertex_ids.push_back(v);
            cv.push_back(it->second);
        }
        const double a = face_area(mesh, f);
        s.area += a;
        normals[i] = face_normal(mesh, f);
        // Faces with a near-zero normal are left out. The others count by area, with a floor that
        // keeps tiny ones from vanishing.
        if (length_squared(normals[i]) > 1e-18) mean += normals[i] * std::fmax(a, 1e-12);
    }
    // Normals that cancel out, as on a closed surface, give no direction, so z is taken and the
    // division by zero avoided.
    const Vec3 n = length_squared(mean) <= 1e-18 ? Vec3{0.0, 0.0, 1.0} : normalized(mean);
    // The chart is flat while its normals stay within about one degree of the mean (cosine
    // 0.99985). Writing the test as a negated comparison makes a NaN count as not flat.
    for (const Vec3& nf : normals)
        if (length_squared(nf) > 1e-18 && !(dot(nf, n) > 0.99985)) s.flat = false;
    // The helper axis must not be nearly parallel to n, or the cross product below would be close
    // to zero.
    const Vec3 h = std::fabs(n[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{1.0, 0.0, 0.0};
    const Vec3 t = normalized(cross(h, n));
    // t, b and n form a right-handed frame, so a triangle that faces along n gets a positive area
    // in the projection.
    const Vec3 b = normalized(cross(n, t));
    s.projection.reserve(s.vertex_ids.size());
    for (std::size_t v : s.vertex_ids) {
        const Vec3& p = mesh.positions[v];
        s.projection.push_back({dot(t, p), dot(b, p)});
    }
    s.triangles = chart_triangles(mesh, faces, s.param.corner_vertices);
    return s;
}

// The conformal map's unknowns and normal equations (steps 8 to 14).
struct ConformalSystem {
    LscmSystem system;
    std::vector<std::size_t> variable;  // per chart vertex: k (owning 2k and 2k + 1), or kPinned
    std::vector<ChartUv> start;         // start values of every chart vertex, pins exact
};

std::optional<ConformalSystem> build_conformal_system(const Mesh& mesh, const ChartSetup& s) {
    const std::size_t nv = s.vertex_ids.size();
    // For a flat chart the projection already keeps the shape, so there is nothing to solve. The
    // minimum of four vertices also leaves at least two free beside the pins.
    if (s.flat || nv < 4) return std::nullopt;
    auto pos = [&](std::size_t cv) -> const Vec3& { return mesh.positions[s.vertex_ids[cv]]; };

    // Border: the ends of triangle sides that only one triangle has.
    std::vector<std::pair<std::size_t, std::size_t>> sides;
    sides.reserve(s.triangles.size() * 3);
    for (const auto& t : s.triangles)
        for (int k = 0; k < 3; ++k) {
            const std::size_t a = t[k], b = t[(k + 1) % 3];
            // Stored smaller index first, so the same side seen from two triangles compares equal
            // and sorting brings the copies together. A run of length one is then a border side.
            sides.push_back({std::min(a, b), std::max(a, b)});
        }
    std::sort(sides.begin(), sides.end());
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j] == sides[i]) ++j;
        if (j - i == 1) {
            candidates.push_back(sides[i].first);
            candidates.push_back(sides[i].second);
        }
        i = j;
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // A closed surface has no border, so its vertices all become candidates.
    if (candidates.size() < 2) {
        candidates.resize(nv);
        for (std::size_t i = 0; i < nv; ++i) candidates[i] = i;
    }

    // Pins: the two candidates farthest apart in space, larger lists sampled.
    const std::size_t m = candidates.size();
    // Below 96 candidates the step is 1 and all pairs are compared. With 480 it is 10, which keeps
    // the pair count near a constant instead of growing with the square of m.
    const std::size_t g = std::max<std::size_t>(m / 48, 1);
    double best = -1.0;
    std::size_t pin0 = candidates[0], pin1 = candidates[1];
    for (std::size_t i = 0; i < m; i += g)
        for (std::size_t j = i + 1; j < m; j += g) {
            const double d2 = length_squared(pos(candidates[i]) - pos(candidates[j]));
            // The strict comparison keeps the first of equally distant pairs, so the pins do not
            // vary between runs.
            if (d2 > best) {
                best = d2;
                pin0 = candidates[i];
                pin1 = candidates[j];
            }
        }
    // Pins in the same place would fix neither scale nor rotation.
    if (best <= 1e-18) return std::nullopt;
    const double d = std::sqrt(best);

    ConformalSystem cs;
    cs.variable.assign(nv, kPinned);
    std::size_t free_count = 0;
    // Free vertices are numbered without gaps. Vertex k owns column 2k for u and 2k + 1 for v, and
    // pins own none.
    for (std::size_t v = 0; v < nv; ++v)
        if (v != pin0 && v != pin1) cs.variable[v] = free_count++;
    const std::size_t n = 2 * free_count;

    // Start values: the projection moved so that the pins land on their pin positions.
    cs.start = s.projection;
    const ChartUv p0 = s.projection[pin0];
    const ChartUv e = {s.projection[pin1][0] - p0[0], s.projection[pin1][1] - p0[1]};
    const double e2 = e[0] * e[0] + e[1] * e[1];
    if (e2 > 1e-18) {
        // Rotates and scales about pin0 so that e lands on (d, 0). With e = (3, 4) and d = 10, e2
        // is 25 and k is 0.4, so pin1 goes to (0.4 * 25, 0) = (10, 0). When the pins coincide in
        // the projection, this step is skipped to avoid dividing by zero.
        const double k = d / e2;
        for (ChartUv& uv : cs.start) {
            const double qx = uv[0] - p0[0], qy = uv[1] - p0[1];
            uv = {k * (e[0] * qx + e[1] * qy), k * (e[0] * qy - e[1] * qx)};
        }
    }
    // Set outright to remove rounding, since the equations below read the pins from here as
    // constants.
    cs.start[pin0] = {0.0, 0.0};
    cs.start[pin1] = {d, 0.0};

    SparseRowBuilder rows(n);
    LscmSystem& sys = cs.system;
    sys.rhs.assign(n, 0.0);
    struct Entry {
        std::size_t var;
        double a;
    };
    for (const auto& t : s.triangles) {
        const Vec3& pa = pos(t[0]);
        const Vec3 e1 = pos(t[1]) - pa;
        const Vec3 ec = pos(t[2]) - pa;
        const double len = length(e1);
        // Degenerate triangles have no usable local frame and add no equations.
        if (len < 1e-12) continue;
        const Vec3 nrm = cross(e1, ec);
        const double nl = length(nrm);
        if (nl < 1e-12) continue;
        // Lays the triangle in its own plane with corner 0 at the origin, corner 1 at (len, 0) and
        // corner 2 at (x3, y3).
        const Vec3 x_axis = e1 / len;
        const Vec3 y_axis = cross(nrm / nl, x_axis);
        const double x3 = dot(ec, x_axis), y3 = dot(ec, y_axis);
        const double sigma = len * y3 >= 0 ? 1.0 : -1.0;
        const double area = nl / 2.0;
        const double den = std::fmax(std::fabs(len * y3), 1e-12);
        const double w = 1.0 / std::fmax(std::sqrt(area), 1e-9);
        const double f = sigma * w / den;
        // Both coefficient rows sum to zero over the corners, so shifting the UVs leaves the
        // residual unchanged. For len 1, x3 0 and y3 1 they are (-1, 0, 1) and (-1, 1, 0), times
        // f.
        const double re[3] = {(x3 - len) * f, -x3 * f, len * f};
        const double im[3] = {-y3 * f, y3 * f, 0.0};
        // Equation 0 asks that u changes along x as v does along y, and equation 1 that u changes
        // along y as v does along x with the sign turned. Together these are the Cauchy-Riemann
        // conditions, which hold when the triangle keeps its angles.
        for (int eq = 0; eq < 2; ++eq) {
            Entry entries[6];
            int count = 0;
            double r = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double fu = eq == 0 ? im[c] : re[c];
                const double fv = eq == 0 ? -re[c] : im[c];
                const std::size_t var = cs.variable[t[c]];
                if (var == kPinned) {
                    const ChartUv& pin = cs.start[t[c]];
                    // A pinned corner is a known value, so its term moves to the right-hand side
                    // with its sign turned.
                    r -= fu * pin[0] + fv * pin[1];
                    continue;
                }
                if (std::fabs(fu) > 1e-14) entries[count++] = {2 * var, fu};
                if (std::fabs(fv) > 1e-14) entries[count++] = {2 * var + 1, fv};
            }
            // Adds this equation's part of the normal equations, the products of its coefficients,
            // straight into the square matrix. The rectangular one is not stored. Three corners
            // with two unknowns give at most six entries.
            for (int j = 0; j < count; ++j) {
                for (int k = 0; k < count; ++k) rows.add(entries[j].var, entries[k].var, entries[j].a * entries[k].a);
                sys.rhs[entries[j].var] += r * entries[j].a;
            }
        }
    }
    sys.jacobi.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The small addition keeps the diagonal above zero even for a vertex that only skipped
        // triangles touch. It must come before the reciprocal below and before compress.
        rows.add(i, i, 1e-9);
        sys.jacobi[i] = 1.0 / rows.at(i, i);
    }
    sys.matrix = rows.compress();
    sys.start.resize(n);
    for (std::size_t v = 0; v < nv; ++v)
        if (cs.variable[v] != kPinned) {
            sys.start[2 * cs.variable[v]] = cs.start[v][0];
            sys.start[2 * cs.variable[v] + 1] = cs.start[v][1];
        }
    // Three steps per unknown, held between 80 and 480: n = 20 gives 80, n = 100 gives 300 and n =
    // 1000 gives 480.
    sys.iteration_limit = std::min<std::size_t>(std::max<std::size_t>(3 * n, 80), 480);
    return cs;
}

// Turns the UVs so that their minimum-area bounding rectangle is axis-aligned.
void turn_to_min_area_rectangle(std::vector<ChartUv>& uvs) {
    std::vector<ChartUv> pts = uvs;
    // The hull chains below need the points ordered by u, then v.
    std::sort(pts.begin(), pts.end(), [](const ChartUv& a, const ChartUv& b) {
        const int c = total_order_compare(a[0], b[0]);
        return c != 0 ? c < 0 : total_order_less(a[1], b[1]);
    });
    std::vector<ChartUv> kept;
    // Near-duplicates next to each other in the sorted order are dropped, as they would give hull
    // edges with no reliable direction.
    for (const ChartUv& p : pts)
        if (kept.empty() || !(std::fabs(p[0] - kept.back()[0]) < 1e-11 && std::fabs(p[1] - kept.back()[1]) < 1e-11))
            kept.push_back(p);
    // Fewer than three distinct points span no area, so the UVs stay as they are.
    if (kept.size() < 3) return;

    // Strictly positive for a left turn, so points in the middle of a straight edge are popped
    // from the hull.
    auto ccw = [](const ChartUv& o, const ChartUv& a, const ChartUv& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]) > 0;
    };
    std::vector<ChartUv> hull;
    auto chain = [&](auto first, auto last) {
        std::vector<ChartUv> c;
        for (auto it = first; it != last; ++it) {
            while (c.size() >= 2 && !ccw(c[c.size() - 2], c.back(), *it)) c.pop_back();
            c.push_back(*it);
        }
        // The last point of one chain is the first of the other, so it is dropped here to appear
        // once in the hull.
        c.pop_back();
        hull.insert(hull.end(), c.begin(), c.end());
    };
    chain(kept.begin(), kept.end());
    chain(kept.rbegin(), kept.rend());

    bool found = false;
    double best_area = std::numeric_limits<double>::infinity(), best_c = 1.0, best_s = 0.0;
    const std::size_t h = hull.size();
    // A minimum-area bounding rectangle has a side along some hull edge, so trying the direction
    // of each edge is enough.
    for (std::size_t i = 0; i < h; ++i) {
        const ChartUv& a = hull[i];
        const ChartUv& b = hull[(i + 1) % h];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double l2 = ex * ex + ey * ey;
        if (l2 < 1e-18) continue;
        const double l = std::sqrt(l2);
        // Cosine and sine of the edge's angle. An edge (3, 4) gives 0.6 and 0.8, and the turn
        // takes it to (5, 0).
        const double c = ex / l, s = ey / l;
        double lo1 = std::numeric_limits<double>::infinity(), hi1 = -lo1, lo2 = lo1, hi2 = -lo1;
        for (const ChartUv& p : hull) {
            const double along = c * p[0] + s * p[1], across = c * p[1] - s * p[0];
            lo1 = std::fmin(lo1, along);
            hi1 = std::fmax(hi1, along);
            lo2 = std::fmin(lo2, across);
            hi2 = std::fmax(hi2, across);
        }
        const double area = (hi1 - lo1) * (hi2 - lo2);
        if (area < best_area) {
            found = true;
            best_area = area;
            best_c = c;
            best_s = s;
        }
    }
    if (!found) return;
    // A pure rotation, so areas and orientation are kept and the bad-triangle count made earlier
    // still holds.
    for (ChartUv& p : uvs) p = {best_c * p[0] + best_s * p[1], best_c * p[1] - best_s * p[0]};
}

} // namespace

// Positive when a, b, c run counter-clockwise, negative when the triangle is flipped: (0,0),
// (1,0), (0,1) gives 0.5.
double signed_uv_area(const ChartUv& a, const ChartUv& b, const ChartUv& c) {
    return ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2.0;
}

bool uv_triangle_is_bad(double space_area, double uv_area) {
    // A triangle with area in space is bad when flipped or squeezed to a millionth of that area or
    // less; with area 2, a UV area of 0.000002 is still bad. One without area in space is bad only
    // when clearly flipped. NaN fails both comparisons, hence the separate finite test.
    return (space_area <= 1e-12 && uv_area < -1e-12) || (space_area > 1e-12 && uv_area <= 1e-6 * space_area) ||
           !std::isfinite(uv_area);
}

std::uint64_t count_bad_uv_triangles(const Mesh& mesh, std::span<const std::size_t> faces,
                                     const std::vector<VertexIndices>& corner_vertices,
                                     const std::vector<ChartUv>& uvs, double area) {
    struct Tri {
        double s, a;
    };
    std::vector<Tri> tris;
    tris.reserve(faces.size() * 2);
    double auv = 0.0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& face = mesh.faces[faces[i]];
        const VertexIndices& cv = corner_vertices[i];
        // The corner numbers index both the chart and the mesh vertices, so corner_vertices[i]
        // must follow the corner order of faces[i].
        for (const Triangle& t : triangulate_face_corners(mesh, faces[i])) {
            const double s = signed_uv_area(uvs[cv[t[0]]], uvs[cv[t[1]]], uvs[cv[t[2]]]);
            const auto& vi = face.vertex_indices;
            tris.push_back({s, triangle_area(mesh.positions[vi[t[0]]], mesh.positions[vi[t[1]]],
                                             mesh.positions[vi[t[2]]])});
            auv += std::fabs(s);
        }
    }
    // Brings the UV areas to the chart's real size before they are judged, which is why the
    // triangles are collected first. An area of 6 in space and 3 in UVs gives a factor of 2.
    const double scale = area > 1e-18 && auv > 1e-18 ? area / auv : 1.0;
    std::uint64_t bad = 0;
    for (const Tri& t : tris)
        if (uv_triangle_is_bad(t.a, t.s * scale)) ++bad;
    return bad;
}

std::optional<LscmSystem> lscm_system(const Mesh& mesh, std::span<const std::size_t> faces) {
    const ChartSetup s = set_up_chart(mesh, faces);
    auto cs = build_conformal_system(mesh, s);
    if (!cs) return std::nullopt;
    return std::move(cs->system);
}

ChartParam lscm_parametrize_chart(const Mesh& mesh, std::span<const std::size_t> faces, LscmCounters* counters) {
    ChartSetup s = set_up_chart(mesh, faces);
    if (counters) ++counters->charts;
    ChartParam& out = s.param;
    // The projection is rated first and stays the result unless the conformal map does at least as
    // well.
    const std::uint64_t proj_bad = count_bad_uv_triangles(mesh, faces, out.corner_vertices, s.projection, s.area);
    std::vector<ChartUv> uvs = s.projection;
    out.bad_triangles = proj_bad;

    if (auto cs = build_conformal_system(mesh, s)) {
        LscmSystem& sys = cs->system;
        // The solver begins at the projection's values and leaves its solution in x.
        std::vector<double> x = sys.start;
        const PcgResult solve = solve_jacobi_pcg(sys.matrix, sys.jacobi, sys.rhs, x, sys.iteration_limit);
        if (counters) {
            ++counters->solves;
            counters->cg_iterations += solve.iterations;
            if (counters->solved_charts) counters->solved_charts->emplace_back(faces.begin(), faces.end());
        }
        // The pins already hold their final values here, so only free vertices are filled in from
        // x.
        std::vector<ChartUv> conformal = std::move(cs->start);
        bool finite = true;
        for (std::size_t v = 0; v < conformal.size(); ++v) {
            const std::size_t k = cs->variable[v];
            if (k == kPinned) continue;
            conformal[v] = {x[2 * k], x[2 * k + 1]};
            finite = finite && std::isfinite(x[2 * k]) && std::isfinite(x[2 * k + 1]);
        }
        if (finite) {
            double sum = 0.0;
            for (const auto& t : s.triangles) sum += signed_uv_area(conformal[t[0]], conformal[t[1]], conformal[t[2]]);
            // A negative total means the map came out mirrored, and negating u turns it over. sum
            // itself is not updated, hence the absolute value below, which rejects a map collapsed
            // to no area.
            if (sum < 0)
                for (ChartUv& uv : conformal) uv[0] = -uv[0];
            if (std::fabs(sum) > 1e-12) {
                const std::uint64_t lscm_bad = count_bad_uv_triangles(mesh, faces, out.corner_vertices, conformal, s.area);
                // On a tie the conformal map wins.
                if (lscm_bad <= proj_bad) {
                    uvs = std::move(conformal);
                    out.bad_triangles = lscm_bad;
                }
            }
        }
    }

    turn_to_min_area_rectangle(uvs);
    const double auv = summed_abs_uv_area(s.triangles, uvs);
    // Areas grow with the square of a length, so the factor is a root: 8 in space against 2 in UVs
    // gives 2.
    const double k = s.area > 1e-12 && auv > 1e-12 ? std::sqrt(s.area / auv) : 1.0;
    if (!uvs.empty()) {
        double u_min = std::numeric_limits<double>::infinity(), v_min = u_min, u_max = -u_min, v_max = -u_min;
        for (const ChartUv& uv : uvs) {
            u_min = std::fmin(u_min, uv[0]);
            u_max = std::fmax(u_max, uv[0]);
            v_min = std::fmin(v_min, uv[1]);
            v_max = std::fmax(v_max, uv[1]);
        }
        // Width and height must come from the same turned UVs, so the turn has to precede this
        // step.
        for (ChartUv& uv : uvs) uv = {(uv[0] - u_min) * k, (uv[1] - v_min) * k};
        const double w = (u_max - u_min) * k, h = (v_max - v_min) * k;
        // The floor gives a chart collapsed to a line or point a size above zero.
        out.width = w > 1e-5 ? w : 1e-5;
        out.height = h > 1e-5 ? h : 1e-5;
    }
    out.vertex_uvs = std::move(uvs);
    // out is a reference into s, so without the explicit move the result would be copied.
    return std::move(out);
}

} // namespace plexa
