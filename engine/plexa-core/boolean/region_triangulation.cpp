#include "plexa-core/boolean/region_triangulation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plexa {

namespace {

double orient2(const Vec3& a, const Vec3& b, const Vec3& c, const Plane2& pl) {
    return pl.flip * ((b[pl.u] - a[pl.u]) * (c[pl.v] - a[pl.v]) - (b[pl.v] - a[pl.v]) * (c[pl.u] - a[pl.u]));
}

// c lies on the left of a→b or on its line: up to the rounding of the points (1e-15 of the
// largest coordinate), and where c lies beside the segment a-b also up to 1e-12 rad seen from a.
// Curve points built along one line of two planes lie off it by rounding alone, however near a
// they are. A point past b's end of a long chord (1e-8 past it, 3e-14 off its line) is not on
// the chord: taken as on it, it blocked the good ears of a strip 2e-6 wide, and the fallback's
// ear left the strip's chain of curve points to triangles of no area, which the weld dropped.
bool left_or_on(const Vec3& a, const Vec3& b, const Vec3& c, const Plane2& pl) {
    const double o = orient2(a, b, c, pl);
    const double lab = std::abs(b[pl.u] - a[pl.u]) + std::abs(b[pl.v] - a[pl.v]);
    const double lac = std::abs(c[pl.u] - a[pl.u]) + std::abs(c[pl.v] - a[pl.v]);
    const double along = (b[pl.u] - a[pl.u]) * (c[pl.u] - a[pl.u]) + (b[pl.v] - a[pl.v]) * (c[pl.v] - a[pl.v]);
    const double ab2 = (b[pl.u] - a[pl.u]) * (b[pl.u] - a[pl.u]) + (b[pl.v] - a[pl.v]) * (b[pl.v] - a[pl.v]);
    const double coords = std::max({std::abs(a[pl.u]), std::abs(a[pl.v]), std::abs(b[pl.u]), std::abs(b[pl.v]),
                                    std::abs(c[pl.u]), std::abs(c[pl.v])});
    const double rounding = 1e-15 * (1.0 + coords) * (lab + lac);
    if (along > 0.0 && along < ab2) return o >= -std::max(1e-12 * lab * lac, rounding);
    return o >= -rounding;
}

bool strictly_convex(const Vec3& a, const Vec3& b, const Vec3& c, const Plane2& pl) {
    const double o = orient2(a, b, c, pl);
    const double lab = std::abs(b[pl.u] - a[pl.u]) + std::abs(b[pl.v] - a[pl.v]);
    const double lac = std::abs(c[pl.u] - a[pl.u]) + std::abs(c[pl.v] - a[pl.v]);
    return o > 1e-12 * lab * lac;
}

double ear_height(const Vec3& prev, const Vec3& cur, const Vec3& next) {
    const double area2 = length(cross(cur - prev, next - prev));
    const double longest = std::max({length(cur - prev), length(next - cur), length(prev - next), 1e-12});
    return area2 / longest;
}

double orient_xy(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether the direction from polygon corner i towards point b starts into the polygon.
bool locally_inside(const Polygon& poly, std::size_t i, const Vec3& b, const std::vector<Vec3>& pos,
                    const Plane2& pl) {
    const std::size_t n = poly.size();
    const Vec3& p = pos[poly[(i + n - 1) % n]];
    const Vec3& a = pos[poly[i]];
    const Vec3& q = pos[poly[(i + 1) % n]];
    const double turn = orient2(p, a, q, pl);
    const double left_in = orient2(p, a, b, pl), left_out = orient2(a, q, b, pl);
    if (turn >= 0) return left_in >= 0 && left_out >= 0;
    return left_in >= 0 || left_out >= 0;
}

bool in_triangle_xy(double ax, double ay, double bx, double by, double cx, double cy, double x, double y) {
    const double o1 = orient_xy(ax, ay, bx, by, x, y), o2 = orient_xy(bx, by, cx, cy, x, y),
                 o3 = orient_xy(cx, cy, ax, ay, x, y);
    return (o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0);
}

// Whether d lies inside the circle through a, b, c (counter-clockwise in the plane).
bool in_circumcircle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Plane2& pl) {
    const double adx = a[pl.u] - d[pl.u], ady = a[pl.v] - d[pl.v];
    const double bdx = b[pl.u] - d[pl.u], bdy = b[pl.v] - d[pl.v];
    const double cdx = c[pl.u] - d[pl.u], cdy = c[pl.v] - d[pl.v];
    const double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) -
                       (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                       (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return pl.flip * det > 0;
}

// Triangles of closely spaced points (where the curve passes near a vertex of either operand)
// can be so small that the weld drops them as degenerate (|cross|² <= 1e-24), opening the
// surface; every triangle is kept well above that where the region allows.
constexpr double tiny_cross2 = 1e-20;

// Whether the weld keeps the triangle whatever its points are, with a margin: larger than the
// tiny ones above, or of its exact points well shaped (its height above 1e-10 of its longest
// edge; the weld drops those below 1e-12). Beside a wall a few e-7 thick a well-shaped triangle
// that small is the one to make, not a needle of three points along one edge.
bool weld_keeps(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double n2 = length_squared(cross(b - a, c - a));
    if (n2 > tiny_cross2) return true;
    const double longest2 = std::max({length_squared(b - a), length_squared(c - a), length_squared(c - b)});
    return n2 > 1e-20 * longest2 * longest2;
}

} // namespace

double signed_area2(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl) {
    // About the first corner: a sliver far from the origin (3e-7 long, 1e-13 wide) keeps its sign,
    // which products of whole coordinates would round away.
    if (poly.empty()) return 0.0;
    const Vec3& o = pos[poly[0]];
    double a = 0.0;
    for (std::size_t i = 1; i + 1 < poly.size(); ++i) {
        const Vec3& p = pos[poly[i]];
        const Vec3& q = pos[poly[i + 1]];
        a += (p[pl.u] - o[pl.u]) * (q[pl.v] - o[pl.v]) - (q[pl.u] - o[pl.u]) * (p[pl.v] - o[pl.v]);
    }
    return pl.flip * a;
}

bool point_in_polygon(const Vec3& p, const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl) {
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec3& a = pos[poly[i]];
        const Vec3& b = pos[poly[j]];
        if ((a[pl.v] > p[pl.v]) != (b[pl.v] > p[pl.v])) {
            const double x = a[pl.u] + (p[pl.v] - a[pl.v]) * (b[pl.u] - a[pl.u]) / (b[pl.v] - a[pl.v]);
            if (p[pl.u] < x) inside = !inside;
        }
    }
    return inside;
}

bool bridge_hole(Polygon& outer, const Polygon& hole, const std::vector<Vec3>& pos, const Plane2& pl) {
    std::size_t h = 0;
    for (std::size_t j = 1; j < hole.size(); ++j) {
        const Vec3 &c = pos[hole[j]], &b = pos[hole[h]];
        if (px(c, pl) < px(b, pl) || (px(c, pl) == px(b, pl) && py(c, pl) < py(b, pl))) h = j;
    }
    const Vec3& hp = pos[hole[h]];
    const double hx = px(hp, pl), hy = py(hp, pl);
    const std::size_t n = outer.size();
    double qx = -std::numeric_limits<double>::infinity();
    std::size_t m = n;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 &p = pos[outer[i]], &q = pos[outer[(i + 1) % n]];
        const double x0 = px(p, pl), y0 = py(p, pl), x1 = px(q, pl), y1 = py(q, pl);
        if (!(hy <= y0 && hy >= y1 && y1 != y0)) continue;
        const double x = x0 + (hy - y0) * (x1 - x0) / (y1 - y0);
        if (x <= hx && x > qx) {
            qx = x;
            m = x0 < x1 ? i : (i + 1) % n;
            if (x == hx) return false; // the hole touches the polygon: not a region we cut
        }
    }
    if (m == n) return false;
    const std::size_t stop = m;
    const double mx = px(pos[outer[m]], pl), my = py(pos[outer[m]], pl);
    double tan_min = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (stop + k) % n;
        const Vec3& p = pos[outer[i]];
        const double x = px(p, pl), y = py(p, pl);
        if (!(hx >= x && x >= mx && hx != x)) continue;
        if (!in_triangle_xy(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, x, y)) continue;
        const double tan = std::abs(hy - y) / (hx - x);
        if (!locally_inside(outer, i, hp, pos, pl)) continue;
        const double cur_x = px(pos[outer[m]], pl);
        if (tan < tan_min || (tan == tan_min && x > cur_x)) {
            m = i;
            tan_min = tan;
        }
    }
    if (!locally_inside(outer, m, hp, pos, pl)) return false;
    Polygon joined;
    for (std::size_t i = 0; i <= m; ++i) joined.push_back(outer[i]);
    for (std::size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(h + k) % hole.size()]);
    for (std::size_t i = m; i < outer.size(); ++i) joined.push_back(outer[i]);
    outer = std::move(joined);
    return true;
}

namespace {

// Ear clipping of one region: the live corners as a ring, the reflex (or flat) ones listed, and
// a heap of the ears known to be clear.
class EarClipper {
public:
    EarClipper(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl, TriangulationScratch& ts)
        : poly_(poly), pos_(pos), pl_(pl), ts_(ts), n_(poly.size()) {
        ts_.prev.resize(n_);
        ts_.next.resize(n_);
        ts_.version.assign(n_, 0);
        ts_.alive.assign(n_, 1);
        ts_.is_reflex.assign(n_, 0);
        ts_.reflex.clear();
        ts_.heap.clear();
        for (std::size_t i = 0; i < n_; ++i) {
            ts_.prev[i] = static_cast<std::uint32_t>((i + n_ - 1) % n_);
            ts_.next[i] = static_cast<std::uint32_t>((i + 1) % n_);
        }
        for (std::uint32_t i = 0; i < n_; ++i)
            if (!convex(i)) {
                ts_.is_reflex[i] = 1;
                ts_.reflex.push_back(i);
            }
        for (std::uint32_t i = 0; i < n_; ++i) offer(i);
    }

    // Cuts ears until a triangle is left.
    void clip(std::vector<Tri>& tris) {
        std::size_t left = n_;
        std::uint32_t any = 0;
        while (left > 3) {
            const std::uint32_t cut = next_ear();
            const std::uint32_t ip = ts_.prev[cut], in = ts_.next[cut];
            tris.push_back({poly_[ip], poly_[cut], poly_[in]});
            ts_.alive[cut] = 0;
            ts_.next[ip] = in;
            ts_.prev[in] = ip;
            --left;
            any = ip;
            for (std::uint32_t j : {ip, in}) {
                ++ts_.version[j];
                const bool reflex = !convex(j);
                if (reflex && !ts_.is_reflex[j]) ts_.reflex.push_back(j);
                ts_.is_reflex[j] = reflex;
                offer(j);
            }
        }
        tris.push_back({poly_[any], poly_[ts_.next[any]], poly_[ts_.next[ts_.next[any]]]});
    }

private:
    const Vec3& at(std::uint32_t i) const { return pos_[poly_[i]]; }
    bool convex(std::uint32_t i) const { return strictly_convex(at(ts_.prev[i]), at(i), at(ts_.next[i]), pl_); }
    double height(std::uint32_t i) const { return ear_height(at(ts_.prev[i]), at(i), at(ts_.next[i])); }

    // Only a reflex or flat corner can lie in the triangle of a convex corner of a simple polygon.
    bool clear_ear(std::uint32_t i) const {
        const std::uint32_t ip = ts_.prev[i], in = ts_.next[i];
        const Vec3 &a = at(ip), &b = at(i), &c = at(in);
        for (std::uint32_t r : ts_.reflex) {
            if (!ts_.alive[r] || !ts_.is_reflex[r]) continue;
            const std::uint32_t w = poly_[r];
            if (w == poly_[ip] || w == poly_[i] || w == poly_[in]) continue;
            const Vec3& p = pos_[w];
            if (left_or_on(a, b, p, pl_) && left_or_on(b, c, p, pl_) && left_or_on(c, a, p, pl_)) return false;
        }
        return true;
    }

    void offer(std::uint32_t i) {
        if (!convex(i) || !clear_ear(i)) return;
        const Vec3 &a = at(ts_.prev[i]), &b = at(i), &c = at(ts_.next[i]);
        const bool kept = length_squared(cross(b - a, c - a)) > tiny_cross2;
        ts_.heap.push_back({kept, height(i), i, ts_.version[i]});
        std::push_heap(ts_.heap.begin(), ts_.heap.end());
    }

    // The best ear on the heap that is still current; failing that, every corner is examined
    // again, and failing that too the highest convex corner, else the highest of all, is cut.
    std::uint32_t next_ear() {
        while (true) {
            while (!ts_.heap.empty()) {
                std::pop_heap(ts_.heap.begin(), ts_.heap.end());
                const auto e = ts_.heap.back();
                ts_.heap.pop_back();
                if (ts_.alive[e.at] && ts_.version[e.at] == e.version) return e.at;
            }
            // An ear no corner's update announced: look at every corner again.
            for (std::uint32_t i = 0; i < n_; ++i)
                if (ts_.alive[i]) {
                    ++ts_.version[i];
                    offer(i);
                }
            if (ts_.heap.empty()) return best_corner();
        }
    }

    std::uint32_t best_corner() const {
        double best_convex = -1.0, best_any = -1.0;
        std::uint32_t convex_at = ~0u, any_at = ~0u;
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (!ts_.alive[i]) continue;
            const double h = height(i);
            if (h > best_any) {
                best_any = h;
                any_at = i;
            }
            if (h > best_convex && convex(i)) {
                best_convex = h;
                convex_at = i;
            }
        }
        return convex_at != ~0u ? convex_at : any_at;
    }

    const Polygon& poly_;
    const std::vector<Vec3>& pos_;
    const Plane2& pl_;
    TriangulationScratch& ts_;
    const std::size_t n_;
};

// Flips of the diagonals of a triangulated region, each directed edge mapped to its triangle.
class DiagonalFlips {
public:
    DiagonalFlips(const std::vector<Vec3>& pos, const Plane2& pl, TriangulationScratch& ts, std::vector<Tri>& tris)
        : pos_(pos), pl_(pl), ts_(ts), tris_(tris) {
        ts_.edge_tri.clear();
        for (std::uint32_t t = 0; t < tris_.size(); ++t)
            for (int k = 0; k < 3; ++k) ts_.edge_tri[key(tris_[t][k], tris_[t][(k + 1) % 3])] = t;
    }

    // Lawson flips, driven by a stack of diagonals. A flip needs a strictly convex quadrilateral;
    // a triangle too flat to have a circumcircle flips whenever it can.
    void towards_delaunay() {
        ts_.stack.clear();
        for (const Tri& t : tris_)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = t[k], b = t[(k + 1) % 3];
                if (a < b && ts_.edge_tri.count(key(b, a))) ts_.stack.push_back({a, b});
            }
        std::size_t budget = 4 * tris_.size() * tris_.size() + 64;
        while (!ts_.stack.empty() && budget-- > 0) {
            const auto [a, b] = ts_.stack.back();
            ts_.stack.pop_back();
            const auto i1 = ts_.edge_tri.find(key(a, b)), i2 = ts_.edge_tri.find(key(b, a));
            if (i1 == ts_.edge_tri.end() || i2 == ts_.edge_tri.end()) continue;
            const std::uint32_t t1 = i1->second, t2 = i2->second;
            const std::uint32_t c = third(t1, a, b), d = third(t2, a, b);
            if (!should_flip(a, b, c, d)) continue;
            flip(t1, t2, a, b, c, d);
            for (const auto& e : {std::array<std::uint32_t, 2>{a, c}, {c, b}, {b, d}, {d, a}})
                ts_.stack.push_back({std::min(e[0], e[1]), std::max(e[0], e[1])});
        }
    }

    // A tiny triangle left over is flipped with a neighbour whenever the two new triangles are
    // both larger than the smaller old one.
    void grow_tiny() {
        for (std::uint32_t t = 0; t < tris_.size(); ++t) {
            for (int round = 0; round < 3 && !keeps(tris_[t][0], tris_[t][1], tris_[t][2]); ++round) {
                bool flipped = false;
                for (int k = 0; k < 3 && !flipped; ++k) {
                    const std::uint32_t a = tris_[t][k], b = tris_[t][(k + 1) % 3], c = tris_[t][(k + 2) % 3];
                    const auto i2 = ts_.edge_tri.find(key(b, a));
                    if (i2 == ts_.edge_tri.end()) continue;
                    const std::uint32_t t2 = i2->second;
                    std::uint32_t d = a;
                    for (std::uint32_t v : tris_[t2])
                        if (v != a && v != b) d = v;
                    if (!strictly_convex(pos_[c], pos_[a], pos_[d], pl_) ||
                        !strictly_convex(pos_[d], pos_[b], pos_[c], pl_))
                        continue;
                    const double before = std::min(cross2(a, b, c), cross2(b, a, d));
                    // A pair holding a triangle the weld may drop gives way to two it keeps.
                    const bool kept_now = before <= 1e-24 && keeps(a, d, c) && keeps(d, b, c);
                    if (!kept_now && !(std::min(cross2(a, d, c), cross2(d, b, c)) > before)) continue;
                    flip(t, t2, a, b, c, d);
                    flipped = true;
                }
                if (!flipped) break;
            }
        }
    }

private:
    static std::uint64_t key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }
    bool flat(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
        return !strictly_convex(pos_[a], pos_[b], pos_[c], pl_);
    }
    double cross2(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
        return length_squared(cross(pos_[y] - pos_[x], pos_[z] - pos_[x]));
    }
    std::uint32_t third(std::uint32_t t, std::uint32_t x, std::uint32_t y) const {
        for (std::uint32_t v : tris_[t])
            if (v != x && v != y) return v;
        return x;
    }

    // Whether the diagonal a-b between (a, b, c) and (b, a, d) gives way to c-d: the
    // quadrilateral a, d, b, c is strictly convex at a and b, d lies in the circumcircle (or one
    // of the triangles is flat and the new ones are not both flat), and no triangle the weld
    // would drop is made where none was.
    bool should_flip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
        if (!strictly_convex(pos_[c], pos_[a], pos_[d], pl_) || !strictly_convex(pos_[d], pos_[b], pos_[c], pl_))
            return false;
        const bool degenerate = flat(a, b, c) || flat(b, a, d);
        if (!degenerate && !in_circumcircle(pos_[a], pos_[b], pos_[c], pos_[d], pl_)) return false;
        if (degenerate && flat(a, d, c) && flat(d, b, c)) return false;
        return !(std::min(cross2(a, d, c), cross2(d, b, c)) <= tiny_cross2 &&
                 std::min(cross2(a, b, c), cross2(b, a, d)) > tiny_cross2);
    }
    bool keeps(std::uint32_t x, std::uint32_t y, std::uint32_t z) const { return weld_keeps(pos_[x], pos_[y], pos_[z]); }

    // Triangles t1 = (a, b, c) and t2 = (b, a, d) become (a, d, c) and (d, b, c).
    void flip(std::uint32_t t1, std::uint32_t t2, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        tris_[t1] = {a, d, c};
        tris_[t2] = {d, b, c};
        ts_.edge_tri.erase(key(a, b));
        ts_.edge_tri.erase(key(b, a));
        ts_.edge_tri[key(a, d)] = t1;
        ts_.edge_tri[key(d, c)] = t1;
        ts_.edge_tri[key(c, a)] = t1;
        ts_.edge_tri[key(d, b)] = t2;
        ts_.edge_tri[key(b, c)] = t2;
        ts_.edge_tri[key(c, d)] = t2;
    }

    const std::vector<Vec3>& pos_;
    const Plane2& pl_;
    TriangulationScratch& ts_;
    std::vector<Tri>& tris_;
};

} // namespace

void triangulate_region(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl,
                        TriangulationScratch& ts, std::vector<Tri>& tris) {
    tris.clear();
    const std::size_t n = poly.size();
    if (n < 3) return;
    if (n == 3) {
        tris.push_back({poly[0], poly[1], poly[2]});
        return;
    }
    EarClipper(poly, pos, pl, ts).clip(tris);
    DiagonalFlips flips(pos, pl, ts, tris);
    flips.towards_delaunay();
    flips.grow_tiny();
}

} // namespace plexa
