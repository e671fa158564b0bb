/*
 * Builds a prism with holes in two stages that share one numbering of the points. make_extrude2d
 * first fixes the winding of the loops, then lays down low and high vertices for the outline and
 * the holes in input order. It hands the same points to triangulate_with_holes, whose triangles
 * count them in that order, so one set of triangles serves both caps through a top and a bottom
 * table. Winding must be settled before any vertex is pushed, because the vertex lists run
 * parallel to the points.
 */
#include "plexa-core/curves/extrude2d.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/determinism.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

// True when h–c properly crosses an edge of the loop other than the two at position `skip`.
bool crosses_loop(const Point2& h, const Point2& c, std::span<const Point2> loop, std::size_t skip) {
    const std::size_t n = loop.size();
    for (std::size_t e = 1; e <= n; ++e) {
        const std::size_t a = e - 1, b = e % n;
        // The two edges at `skip` end in one of h–c's own end points: c when the loop is M, h when
        // it is the hole. Counting them could rule out a bridge merely for starting or ending on
        // the loop.
        if (a == skip || b == skip) continue;
        if (segments_cross(h, c, loop[a], loop[b])) return true;
    }
    return false;
}

// Parallel arrays: bottom[i] and top[i] belong to points[i]. While bridging,
// triangulate_with_holes fills only `top`, and with point numbers instead of mesh vertices.
struct Loop {
    std::vector<Point2> points;
    std::vector<std::size_t> bottom;
    std::vector<std::size_t> top;
};

// The vertex of M that the hole's bridge vertex joins: the shortest free segment, candidates to
// the left of h counting ten times; the first vertex when none is free.
std::size_t bridge_target(const Loop& m, const Loop& hole, std::size_t k) {
    const Point2& h = hole.points[k];
    std::size_t best = 0;
    double best_score = 0;
    bool found = false;
    for (std::size_t j = 0; j < m.points.size(); ++j) {
        const Point2& c = m.points[j];
        if (crosses_loop(h, c, m.points, j) || crosses_loop(h, c, hole.points, k)) continue;
        const Point2 d = sub2(c, h);
        double score = d[0] * d[0] + d[1] * d[1];
        // Scores are squared distances, so a candidate 1 to the left scores 10 and loses to one 3
        // to the right with 9.
        if (d[0] < -1e-9) score *= 10;
        // The strict comparison keeps the earliest of equally good vertices, which makes the
        // choice depend on loop order alone.
        if (!found || score < best_score) {
            best = j;
            best_score = score;
            found = true;
        }
    }
    return best;
}

// M[0..=j], the hole once around from k and back to k, then M[j..].
template <class T>
std::vector<T> splice(const std::vector<T>& m, std::size_t j, const std::vector<T>& h, std::size_t k) {
    // With four entries in M, j = 1, and a hole of three with k = 2, the result is m0 m1 h2 h0 h1
    // h2 m1 m2 m3. Both bridge ends appear twice, hence the 2 extra entries reserved. The hole
    // must not be empty, since its size is the divisor below.
    std::vector<T> out;
    out.reserve(m.size() + h.size() + 2);
    out.insert(out.end(), m.begin(), m.begin() + static_cast<std::ptrdiff_t>(j + 1));
    for (std::size_t i = 0; i <= h.size(); ++i) out.push_back(h[(k + i) % h.size()]);
    out.insert(out.end(), m.begin() + static_cast<std::ptrdiff_t>(j), m.end());
    return out;
}

} // namespace

LoopVertices push_loop_vertices(Mesh& mesh, std::span<const Point2> loop, double z_low, double z_high) {
    LoopVertices v;
    v.bottom.reserve(loop.size());
    v.top.reserve(loop.size());
    // Low and high vertices alternate: if the mesh held b vertices before, point i gets b + 2i
    // below and b + 2i + 1 above.
    for (const Point2& p : loop) {
        v.bottom.push_back(mesh.positions.size());
        mesh.positions.push_back({p[0], p[1], z_low});
        v.top.push_back(mesh.positions.size());
        mesh.positions.push_back({p[0], p[1], z_high});
    }
    return v;
}

std::vector<Triangle> triangulate_polygon_holes(std::span<const Point2> points,
                                                std::span<const std::size_t> index_map) {
    std::vector<Triangle> out;
    const std::size_t n = points.size();
    if (n < 3) return out;
    // Each ear removes one entry and the last three make one triangle, so n − 2 is the most there
    // can be. A square with a square hole has 4 + 4 + 2 = 10 entries and gives up to 8 triangles.
    out.reserve(n - 2);
    // A bridge end occurs at two loop positions with the same mesh vertex, so the comparison is
    // made on mapped vertices, not on loop positions.
    auto emit = [&](std::size_t a, std::size_t b, std::size_t c) {
        const std::size_t ia = index_map[a], ib = index_map[b], ic = index_map[c];
        if (ia != ib && ib != ic && ia != ic) out.push_back({ia, ib, ic});
    };
    auto near = [](const Point2& p, const Point2& q) {
        return std::fabs(p[0] - q[0]) < 1e-10 && std::fabs(p[1] - q[1]) < 1e-10;
    };
    // `l` holds the positions still in the loop; points and index_map stay untouched while ears
    // are cut off.
    std::vector<std::size_t> l(n);
    for (std::size_t i = 0; i < n; ++i) l[i] = i;
    // Each pass removes one entry, so n − 3 passes are enough and the budget is never used up.
    std::size_t passes = n * n + 16;
    while (l.size() >= 4 && passes-- > 0) {
        const std::size_t len = l.size();
        std::size_t ear = len;
        std::size_t widest = len;
        double widest_k = -1e30;
        for (std::size_t b = 0; b < len && ear == len; ++b) {
            const std::size_t prev = l[(b + len - 1) % len], cur = l[b], next = l[(b + 1) % len];
            const Point2 &pp = points[prev], &pc = points[cur], &pn = points[next];
            // Twice the signed area of the corner's triangle: positive for a convex corner of a
            // counter-clockwise loop. Written as a negated comparison below, the test also turns
            // away NaN.
            const double k = cross2(sub2(pc, pp), sub2(pn, pp));
            if (k > widest_k) {
                widest_k = k;
                widest = b;
            }
            if (!(k > 1e-11)) continue;
            bool blocked = false;
            for (std::size_t t : l) {
                if (t == prev || t == cur || t == next) continue;
                const Point2& pt = points[t];
                // Bridge ends lie twice at the same place; without this skip the twin of a corner
                // would count as inside and block its ear.
                if (near(pt, pp) || near(pt, pc) || near(pt, pn)) continue;
                // The small negative tolerance counts points on the triangle's border as inside,
                // so an ear whose cut would run through another vertex is refused.
                if (cross2(sub2(pc, pp), sub2(pt, pp)) >= -1e-11 &&
                    cross2(sub2(pn, pc), sub2(pt, pc)) >= -1e-11 &&
                    cross2(sub2(pp, pn), sub2(pt, pn)) >= -1e-11) {
                    blocked = true;
                    break;
                }
            }
            if (!blocked) ear = b;
        }
        // No ear: the corner with the greatest K (the first of equal ones); the first entry
        // when no K exceeds -1e30 (NaN corners).
        if (ear == len) ear = widest == len ? 0 : widest;
        // Neighbours are taken in loop order, so the triangle winds the way the loop does. It has
        // to be emitted before the erase shifts the positions.
        emit(l[(ear + len - 1) % len], l[ear], l[(ear + 1) % len]);
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(ear));
    }
    if (l.size() == 3) emit(l[0], l[1], l[2]);
    return out;
}

std::vector<Triangle> triangulate_with_holes(std::span<const Point2> outer, std::span<const Polygon2> holes) {
    Loop m;
    m.points.assign(outer.begin(), outer.end());
    for (std::size_t i = 0; i < m.points.size(); ++i) m.top.push_back(i);
    std::vector<Loop> hole_loops;
    // Numbers are given out in input order before the holes are sorted, so the bridging order
    // cannot change what a triangle's indices mean.
    std::size_t next = m.points.size();
    for (const Polygon2& h : holes) {
        Loop hl;
        hl.points = h;
        for (std::size_t i = 0; i < h.size(); ++i) hl.top.push_back(next++);
        hole_loops.push_back(std::move(hl));
    }
    struct Bridge {
        std::size_t hole;
        std::size_t vertex;
        double x;
    };
    std::vector<Bridge> bridges;
    for (std::size_t i = 0; i < hole_loops.size(); ++i) {
        const std::vector<Point2>& p = hole_loops[i].points;
        if (p.empty()) continue;
        // Picks the hole's rightmost vertex, the last one among equals: x values 1, 5, 5, 2 give k
        // = 2.
        std::size_t k = 0;
        for (std::size_t v = 1; v < p.size(); ++v)
            if (!total_order_less(p[v][0], p[k][0])) k = v;
        bridges.push_back({i, k, p[k][0]});
    }
    // Holes are bridged from right to left, equal ones in input order. Holes further right are
    // then already part of M, so a bridge can end on them and is tested against their edges.
    std::stable_sort(bridges.begin(), bridges.end(),
                     [](const Bridge& a, const Bridge& b) { return total_order_less(b.x, a.x); });
    for (const Bridge& br : bridges) {
        const Loop& h = hole_loops[br.hole];
        const std::size_t j = bridge_target(m, h, br.vertex);
        // Both splices need the same j and vertex, or points and their numbers would no longer
        // match.
        m.points = splice(m.points, j, h.points, br.vertex);
        m.top = splice(m.top, j, h.top, br.vertex);
    }
    return triangulate_polygon_holes(m.points, m.top);
}

plexa::expected<Mesh, std::string> make_extrude2d(std::span<const Point2> outer,
                                                  std::span<const Polygon2> holes, double z0, double z1,
                                                  std::int32_t source_id) {
    if (outer.size() < 3)
        return plexa::unexpected(std::string("extrude2d requires at least 3 outer polygon points"));
    if (holes.size() > 32) return plexa::unexpected(std::string("extrude2d exceeds maximum of 32 holes"));
    // A NaN height would pass the comparison below; non-finite heights are refused here.
    if (!std::isfinite(z0) || !std::isfinite(z1))
        return plexa::unexpected(fill_message("extrude2d heights must be finite (got z0={}, z1={})",
                                              {format_plain(z0), format_plain(z1)}));
    // Ordering the heights first lets callers pass them either way round, and the sides and caps
    // below can rely on low before high.
    const double z_low = std::min(z0, z1), z_high = std::max(z0, z1);
    if (z_high - z_low < 1e-6) return plexa::unexpected(std::string("extrude2d height must be non-zero"));

    Loop m;
    m.points.assign(outer.begin(), outer.end());
    // With the outline counter-clockwise and the holes clockwise, solid material lies to the left
    // of both kinds of loop, so the one quad order in `sides` faces outward on the outline and
    // into the opening on a hole.
    if (shoelace_sum(m.points) < 0) std::reverse(m.points.begin(), m.points.end());
    std::vector<Loop> hole_loops;
    for (const Polygon2& h : holes) {
        if (h.size() < 3) return plexa::unexpected(std::string("each hole polygon must have >= 3 points"));
        Loop hl;
        hl.points = h;
        if (shoelace_sum(hl.points) > 0) std::reverse(hl.points.begin(), hl.points.end());
        hole_loops.push_back(std::move(hl));
    }

    Mesh mesh;
    LoopVertices ov = push_loop_vertices(mesh, m.points, z_low, z_high);
    m.bottom = std::move(ov.bottom);
    m.top = std::move(ov.top);
    for (Loop& h : hole_loops) {
        LoopVertices hv = push_loop_vertices(mesh, h.points, z_low, z_high);
        h.bottom = std::move(hv.bottom);
        h.top = std::move(hv.top);
    }
    auto sides = [&](const Loop& l, std::string_view tag) {
        const std::size_t n = l.points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t i1 = (i + 1) % n;
            push_face(mesh, {l.bottom[i], l.bottom[i1], l.top[i1], l.top[i]}, source_id, tag);
        }
    };
    sides(m, "side");
    for (const Loop& h : hole_loops) sides(h, "hole");

    std::vector<Polygon2> hole_points;
    // Outline first, then the holes in input order: exactly the numbering the cap triangles use as
    // their index.
    std::vector<std::size_t> top = m.top, bottom = m.bottom;
    for (const Loop& h : hole_loops) {
        hole_points.push_back(h.points);
        top.insert(top.end(), h.top.begin(), h.top.end());
        bottom.insert(bottom.end(), h.bottom.begin(), h.bottom.end());
    }
    const std::vector<Triangle> caps = triangulate_with_holes(m.points, hole_points);
    for (const Triangle& t : caps) push_face(mesh, {top[t[0]], top[t[1]], top[t[2]]}, source_id, "top");
    // The bottom swaps the last two corners so that it faces down: triangle 0, 1, 2 becomes 0, 2,
    // 1.
    for (const Triangle& t : caps) push_face(mesh, {bottom[t[0]], bottom[t[2]], bottom[t[1]]}, source_id, "bottom");
    orient_outward(mesh);
    return mesh;
}

} // namespace plexa
