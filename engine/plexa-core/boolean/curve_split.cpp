#include "plexa-core/boolean/curve_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plexa-core/boolean/contact_split.hpp"
#include "plexa-core/boolean/region_triangulation.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/boolean/triangle_meeting.hpp"

namespace plexa {

namespace {

struct EdgeNode {
    double t; // along the own edge from its lexicographically first end
    std::uint32_t other;
    std::uint32_t node;
};

struct InteriorNode {
    Vec3 p, q; // the other operand's edge, lexicographically ordered
    std::uint32_t node;
};

// A piece of the curve from its first end `a` to its last `b` along L = n_own × n_other. A
// region that runs along it from a to b has it on its right, so lies on the inner side of the
// other face; one that runs from b to a lies outside.
struct Segment {
    std::uint32_t a, b;
    std::uint32_t other;
};

} // namespace

struct CurveScratch {
    std::vector<Vec3> pos; // nodes: the three corners first
    std::vector<std::uint8_t> interior;
    std::vector<std::uint8_t> shared; // a point where an own edge passes through an edge of the other operand
    std::vector<std::uint32_t> node_rep; // the node each one was merged into (itself when kept)
    std::vector<std::uint32_t> node_order;
    std::array<std::vector<EdgeNode>, 3> edge_nodes;
    std::vector<InteriorNode> interior_nodes;
    std::vector<Segment> segments;
    std::vector<SmallVector<std::uint32_t, 2>> node_segments;
    std::vector<std::uint8_t> segment_used;
    std::vector<Polygon> regions;
    std::vector<Polygon> loops;
    std::array<Hit, 6> hits;
    Polygon chain;
    std::vector<std::array<std::uint32_t, 3>> tris;
    TriangulationScratch triangulation;
};

CurveSplitter::CurveSplitter() : s_(std::make_unique<CurveScratch>()) {}
CurveSplitter::~CurveSplitter() = default;

namespace {

// Where the curve passes within rounding of a vertex of the other operand, the crossings of the
// edges around that vertex can round to the same point: such nodes become one, and the segments
// between them, which have no length, are dropped. Both operands build these points
// bit-identically, so they agree on the merge; anything closer than this the weld merges anyway.
void merge_coincident_nodes(CurveScratch& s) {
    constexpr double merge2 = 1e-24;
    const auto nodes = static_cast<std::uint32_t>(s.pos.size());
    s.node_rep.resize(nodes);
    for (std::uint32_t v = 0; v < nodes; ++v) s.node_rep[v] = v;
    s.node_order.clear();
    for (std::uint32_t v = 3; v < nodes; ++v) s.node_order.push_back(v);
    std::sort(s.node_order.begin(), s.node_order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return s.pos[x][0] != s.pos[y][0] ? s.pos[x][0] < s.pos[y][0] : x < y;
    });
    bool merged = false;
    for (std::size_t i = 0; i < s.node_order.size(); ++i) {
        const std::uint32_t v = s.node_order[i];
        if (s.node_rep[v] != v) continue;
        for (std::size_t j = i + 1; j < s.node_order.size(); ++j) {
            const std::uint32_t w = s.node_order[j];
            if (s.pos[w][0] - s.pos[v][0] > 1e-12) break;
            if (s.node_rep[w] != w || length_squared(s.pos[w] - s.pos[v]) > merge2) continue;
            // The smaller index stands for both, so the result does not depend on the sweep.
            const std::uint32_t keep = std::min(v, w), gone = std::max(v, w);
            s.node_rep[gone] = keep;
            s.interior[keep] = s.interior[keep] || s.interior[gone];
            s.shared[keep] = s.shared[keep] || s.shared[gone];
            merged = true;
            if (gone == v) break;
        }
    }
    if (!merged) return;
    auto rep = [&](std::uint32_t v) {
        while (s.node_rep[v] != v) v = s.node_rep[v];
        return v;
    };
    std::size_t kept = 0;
    for (Segment sg : s.segments) {
        sg.a = rep(sg.a);
        sg.b = rep(sg.b);
        if (sg.a != sg.b) s.segments[kept++] = sg;
    }
    s.segments.resize(kept);
    for (auto& en : s.edge_nodes)
        for (EdgeNode& e : en) e.node = rep(e.node);
    for (std::uint32_t v = 3; v < nodes; ++v) s.node_rep[v] = rep(v);
}

} // namespace

CurveSplit CurveSplitter::split(const SoupTriangle& t, std::span<const SoupTriangle> other,
                                std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                                std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class,
                                InsideQuery* inside) {
    overlap_ = true;
    const CurveSplit general = split_crossings(t, other, candidates, op, is_first, out, corner_class);
    if (general != CurveSplit::Degenerate) return general;
    // The crossings stop at the first meeting out of general position: the rest are looked at
    // here for corners near the other's plane.
    for (std::size_t i = 0; i < candidates.size() && !near_surface_; ++i) {
        const SoupTriangle& o = other[candidates[i]];
        for (int k = 0; k < 3; ++k)
            if (std::abs(dot(o.normal, t.corners[k]) - o.plane_offset) <= SURFACE_SNAP_REACH ||
                std::abs(dot(t.normal, o.corners[k]) - t.plane_offset) <= SURFACE_SNAP_REACH)
                near_surface_ = true;
    }
    if (!c_) c_ = std::make_unique<ContactScratch>();
    c_->exact_beside = exact_beside_;
    c_->took_exact = false;
    const CurveSplit contacts = split_contacts(*c_, s_->triangulation, s_->tris, overlap_, t, other, candidates, op,
                                               is_first, out, corner_class, inside, &own_surface_);
    took_exact_ = took_exact_ || c_->took_exact;
    return contacts;
}

namespace {

// A point on an own edge: where two edges pass through each other it is one node whichever face
// of the other operand's edge names it.
std::uint32_t edge_node(CurveScratch& s, const Hit& hit, std::uint32_t oi) {
    if (hit.shared)
        for (const EdgeNode& e : s.edge_nodes[hit.edge])
            if (s.shared[e.node] && s.pos[e.node] == hit.point) return e.node;
    const auto node = static_cast<std::uint32_t>(s.pos.size());
    s.pos.push_back(hit.point);
    s.interior.push_back(0);
    s.shared.push_back(hit.shared);
    s.edge_nodes[hit.edge].push_back({hit.t, oi, node});
    return node;
}

// A point inside the triangle where the other operand's edge p-q passes through it: one node for
// both faces of that edge.
std::uint32_t interior_node(CurveScratch& s, const Hit& hit, const Vec3& p, const Vec3& q) {
    for (const InteriorNode& in : s.interior_nodes)
        if (in.p == p && in.q == q) return in.node;
    const auto node = static_cast<std::uint32_t>(s.pos.size());
    s.pos.push_back(hit.point);
    s.interior.push_back(1);
    s.shared.push_back(0);
    s.interior_nodes.push_back({p, q, node});
    return node;
}

// The curve's segments through `t`, one per crossing candidate; false when some meeting is not a
// crossing in general position.
bool collect_segments(CurveScratch& s, const SoupTriangle& t, std::span<const SoupTriangle> other,
                      std::span<const std::uint32_t> candidates, bool& near_surface) {
    s.pos.assign(t.corners.begin(), t.corners.end());
    s.interior.assign(3, 0);
    s.shared.assign(3, 0);
    for (auto& e : s.edge_nodes) e.clear();
    s.interior_nodes.clear();
    s.segments.clear();
    for (std::uint32_t oi : candidates) {
        const SoupTriangle& o = other[oi];
        const Meeting m = meet(t, o, s.hits, &near_surface);
        if (m == Meeting::Apart) continue;
        // Two points on the own boundary within rounding of each other: the contacts keep both.
        if (m == Meeting::Degenerate || m == Meeting::TipTouch) return false;
        if (m == Meeting::Touch) {
            // No segment, but the point stays on the edge, where the curve may pass into the
            // neighbour across it.
            edge_node(s, s.hits[0], oi);
            continue;
        }
        std::array<std::uint32_t, 2> ends;
        for (int h = 0; h < 2; ++h) {
            const Hit& hit = s.hits[h];
            if (hit.own_edge) {
                ends[h] = edge_node(s, hit, oi);
            } else {
                const auto [p, q] = edge_of(o.corners, hit.edge);
                ends[h] = interior_node(s, hit, *p, *q);
            }
        }
        if (ends[0] != ends[1]) s.segments.push_back({ends[0], ends[1], oi});
    }
    return true;
}

// Every interior point joins two segments (the two faces of the other operand's edge), every
// point on an own edge one, where the curve leaves the triangle; a point where edges pass through
// each other may also see the curve touch the edge from inside (two) or pass by in the neighbour
// (none). Anything else is not a closed curve through this triangle.
bool curve_is_closed(CurveScratch& s, std::size_t nodes) {
    s.node_segments.assign(nodes, {});
    for (std::uint32_t i = 0; i < s.segments.size(); ++i) {
        s.node_segments[s.segments[i].a].push_back(i);
        s.node_segments[s.segments[i].b].push_back(i);
    }
    for (std::size_t v = 3; v < nodes; ++v) {
        if (s.node_rep[v] != v) continue;
        const std::size_t n = s.node_segments[v].size();
        const bool fits = s.interior[v] ? n == 2 : (s.shared[v] ? n <= 2 : n == 1);
        if (!fits) return false;
    }
    return true;
}

// The boundary, corner by corner, with each edge's points in order from its first corner, as the
// first region. Both triangles of an edge sort its points by the same parameter, so they agree
// on the order.
void trace_boundary(CurveScratch& s, const SoupTriangle& t) {
    Polygon boundary;
    for (int k = 0; k < 3; ++k) {
        boundary.push_back(static_cast<std::uint32_t>(k));
        auto& en = s.edge_nodes[k];
        std::sort(en.begin(), en.end(), [](const EdgeNode& x, const EdgeNode& y) {
            return x.t != y.t ? x.t < y.t : x.other < y.other;
        });
        const auto [p, q] = edge_of(t.corners, k);
        if (p == &t.corners[k])
            for (const EdgeNode& e : en) boundary.push_back(e.node);
        else
            for (auto it = en.rbegin(); it != en.rend(); ++it) boundary.push_back(it->node);
    }
    // Merged points on one edge would stand twice in a row.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < boundary.size(); ++i)
        if (kept == 0 || boundary[i] != boundary[kept - 1]) boundary[kept++] = boundary[i];
    boundary.resize(kept);
    s.regions.clear();
    s.regions.push_back(std::move(boundary));
    s.loops.clear();
    s.segment_used.assign(s.segments.size(), 0);
}

// Follows the curve from `start` along segment `seg` to a point on an own edge, or round to
// `start` (a closed loop), marking the segments used.
void walk(CurveScratch& s, std::uint32_t start, std::uint32_t seg, Polygon& chain) {
    chain.clear();
    chain.push_back(start);
    std::uint32_t cur = start;
    while (true) {
        s.segment_used[seg] = 1;
        const Segment& sg = s.segments[seg];
        cur = sg.a == cur ? sg.b : sg.a;
        if (cur == start) return; // a closed loop
        chain.push_back(cur);
        if (!s.interior[cur]) return;
        const auto& ns = s.node_segments[cur];
        seg = ns[0] == seg ? ns[1] : ns[0];
    }
}

// Open chains run from one own edge to another and split the region holding both ends.
bool split_by_chains(CurveScratch& s, std::size_t nodes) {
    for (std::size_t v = 3; v < nodes; ++v) {
        if (s.node_rep[v] != v || s.interior[v]) continue;
        for (std::uint32_t first_segment : s.node_segments[v]) {
            if (s.segment_used[first_segment]) continue;
            walk(s, static_cast<std::uint32_t>(v), first_segment, s.chain);
            const std::uint32_t u = s.chain.front(), w = s.chain.back();
            if (u == w) return false;
            bool placed = false;
            for (std::size_t r = 0; r < s.regions.size() && !placed; ++r) {
                Polygon& reg = s.regions[r];
                const auto iu = std::find(reg.begin(), reg.end(), u);
                const auto iw = std::find(reg.begin(), reg.end(), w);
                if (iu == reg.end() || iw == reg.end()) continue;
                const std::size_t i = static_cast<std::size_t>(iu - reg.begin());
                const std::size_t j = static_cast<std::size_t>(iw - reg.begin());
                const std::size_t m = reg.size();
                Polygon first, second;
                for (std::size_t k = i;; k = (k + 1) % m) {
                    first.push_back(reg[k]);
                    if (k == j) break;
                }
                for (std::size_t c = s.chain.size() - 1; c-- > 1;) first.push_back(s.chain[c]);
                for (std::size_t k = j;; k = (k + 1) % m) {
                    second.push_back(reg[k]);
                    if (k == i) break;
                }
                for (std::size_t c = 1; c + 1 < s.chain.size(); ++c) second.push_back(s.chain[c]);
                reg = std::move(first);
                s.regions.push_back(std::move(second));
                placed = true;
            }
            if (!placed) return false;
        }
    }
    return true;
}

// The coordinate plane the triangle is seen in: the two axes across its largest normal
// component, mirrored so that its regions run counter-clockwise.
Plane2 projection_plane(const SoupTriangle& t) {
    const Vec3& n = t.normal;
    const int axis = (std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]))
                         ? 0
                         : (std::abs(n[1]) >= std::abs(n[2]) ? 1 : 2);
    return Plane2{(axis + 1) % 3, (axis + 2) % 3, n[axis] < 0 ? -1.0 : 1.0};
}

// Closed loops lie inside one region: the loop becomes a region of its own and a hole of the
// region around it. The holder of a loop is the smallest loop around it, else the region it lies
// in; the holes of one holder are joined to it from left to right.
bool add_loops(CurveScratch& s, const Plane2& pl) {
    for (std::uint32_t sg = 0; sg < s.segments.size(); ++sg) {
        if (s.segment_used[sg]) continue;
        Polygon loop;
        walk(s, s.segments[sg].a, sg, loop);
        if (loop.size() < 3) return false;
        if (signed_area2(loop, s.pos, pl) < 0) std::reverse(loop.begin(), loop.end());
        s.loops.push_back(std::move(loop));
    }
    if (s.loops.empty()) return true;
    const std::size_t open_regions = s.regions.size();
    const std::size_t nl = s.loops.size();
    std::vector<double> area(nl);
    for (std::size_t l = 0; l < nl; ++l) area[l] = signed_area2(s.loops[l], s.pos, pl);
    std::vector<std::size_t> holder(nl);
    for (std::size_t l = 0; l < nl; ++l) {
        const Vec3& probe = s.pos[s.loops[l][0]];
        std::size_t best = nl;
        for (std::size_t k = 0; k < nl; ++k) {
            if (k == l || !(area[k] > area[l]) || (best < nl && !(area[k] < area[best]))) continue;
            if (point_in_polygon(probe, s.loops[k], s.pos, pl)) best = k;
        }
        if (best < nl) {
            holder[l] = open_regions + best;
            continue;
        }
        holder[l] = open_regions + nl;
        for (std::size_t r = 0; r < open_regions; ++r)
            if (point_in_polygon(probe, s.regions[r], s.pos, pl)) {
                holder[l] = r;
                break;
            }
        if (holder[l] == open_regions + nl) return false;
    }
    for (const Polygon& loop : s.loops) s.regions.push_back(loop);
    std::vector<std::pair<double, std::size_t>> order; // leftmost x of each hole
    for (std::size_t l = 0; l < nl; ++l) {
        double left = std::numeric_limits<double>::infinity();
        for (std::uint32_t v : s.loops[l]) left = std::min(left, px(s.pos[v], pl));
        order.push_back({left, l});
    }
    std::sort(order.begin(), order.end());
    for (const auto& [left, l] : order) {
        const Polygon hole(s.loops[l].rbegin(), s.loops[l].rend());
        if (!bridge_hole(s.regions[holder[l]], hole, s.pos, pl)) return false;
    }
    return true;
}

// The side of a region from the curve segments on its border (see Segment): +1 outside, -1
// inside, 0 when none borders it, 2 when they disagree.
int region_side(const CurveScratch& s, const Polygon& reg) {
    int side = 0;
    for (std::size_t i = 0; i < reg.size(); ++i) {
        const std::uint32_t a = reg[i], b = reg[(i + 1) % reg.size()];
        if (a < 3 || b < 3) continue;
        for (std::uint32_t sg : s.node_segments[a]) {
            const Segment& seg = s.segments[sg];
            const int here = seg.a == a && seg.b == b ? -1 : (seg.a == b && seg.b == a ? 1 : 0);
            if (here == 0) continue;
            if (side != 0 && here != side)
                side = 2;
            else
                side = here;
        }
    }
    return side;
}

} // namespace

CurveSplit CurveSplitter::split_crossings(const SoupTriangle& t, std::span<const SoupTriangle> other,
                                          std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                                          std::vector<BooleanFragment>& out,
                                          std::array<std::int8_t, 3>* corner_class) {
    CurveScratch& s = *s_;
    if (!collect_segments(s, t, other, candidates, near_surface_)) return CurveSplit::Degenerate;
    if (s.segments.empty()) return CurveSplit::Uncut;
    const std::size_t nodes = s.pos.size();
    merge_coincident_nodes(s);
    if (!curve_is_closed(s, nodes)) return CurveSplit::Degenerate;
    trace_boundary(s, t);
    if (!split_by_chains(s, nodes)) return CurveSplit::Degenerate;
    const Plane2 pl = projection_plane(t);
    if (!add_loops(s, pl)) return CurveSplit::Degenerate;

    // Every curve segment on a region's border tells its side; they all agree.
    const std::size_t before = out.size();
    std::array<std::int8_t, 3> corners{-1, -1, -1};
    for (Polygon& reg : s.regions) {
        const int side = region_side(s, reg);
        if (side == 0 || side == 2) {
            out.resize(before);
            return CurveSplit::Degenerate;
        }
        const PieceClass cls = side > 0 ? PieceClass::Outside : PieceClass::Inside;
        for (std::uint32_t v : reg)
            if (v < 3) corners[v] = cls == PieceClass::Inside ? 1 : 0;
        const auto rev = keep_piece(op, is_first, cls);
        if (!rev) continue;
        triangulate_region(reg, s.pos, pl, s.triangulation, s.tris);
        for (const Tri& tr : s.tris) emit_piece(out, t, s.pos[tr[0]], s.pos[tr[1]], s.pos[tr[2]], *rev);
    }
    if (corner_class) *corner_class = corners;
    return CurveSplit::Split;
}

} // namespace plexa
