#pragma once
// A small checker of binary STL solids that shares no code with the engine: it reads the
// written bytes, welds corners by their exact float position and asks whether the triangles
// bound a solid: closed, consistently oriented outward, no zero-area triangle, no two triangles
// crossing or overlapping in their common plane. Distances are judged against a tolerance of a
// few millionths of the part's size, far above the float rounding of the file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plexa::test {

struct StlSolid {
    std::string fault;  // empty when the triangles bound a solid
    std::size_t triangles = 0;
    double volume = 0.0;
    std::array<double, 3> lo{}, hi{};
    bool ok() const { return fault.empty(); }
};

namespace stl_check_detail {

using P = std::array<double, 3>;

inline P sub(const P& a, const P& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline P cross(const P& a, const P& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const P& a, const P& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const P& a) { return std::sqrt(dot(a, a)); }

struct Tri {
    std::array<std::uint32_t, 3> v;
    P n;  // unit normal
    P lo, hi;
};

// Signed distance of q from the plane of t.
inline double plane_distance(const std::vector<P>& pts, const Tri& t, const P& q) {
    return dot(t.n, sub(q, pts[t.v[0]]));
}

// Whether q lies inside t by more than tol from each of its edges (q taken in t's plane).
inline bool strictly_inside(const std::vector<P>& pts, const Tri& t, const P& q, double tol) {
    for (int e = 0; e < 3; ++e) {
        const P& a = pts[t.v[e]];
        const P& b = pts[t.v[(e + 1) % 3]];
        const P inward = cross(t.n, sub(b, a));  // points into t for a counter-clockwise t
        const double len = norm(inward);
        if (!(dot(inward, sub(q, a)) / len > tol)) return false;
    }
    return true;
}

// An edge of s passing through the inside of t, each end farther than tol from t's plane.
inline bool edge_pierces(const std::vector<P>& pts, const Tri& s, const Tri& t, double tol) {
    for (int e = 0; e < 3; ++e) {
        const P& p = pts[s.v[e]];
        const P& q = pts[s.v[(e + 1) % 3]];
        const double dp = plane_distance(pts, t, p), dq = plane_distance(pts, t, q);
        if (!((dp > tol && dq < -tol) || (dp < -tol && dq > tol))) continue;
        const double f = dp / (dp - dq);
        const P x = {p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f, p[2] + (q[2] - p[2]) * f};
        if (strictly_inside(pts, t, x, tol)) return true;
    }
    return false;
}

// Two triangles of one plane whose insides overlap by more than tol (separating axes).
inline bool coplanar_overlap(const std::vector<P>& pts, const Tri& a, const Tri& b, double tol) {
    for (const Tri* t : {&a, &b})
        for (int e = 0; e < 3; ++e) {
            const P& p = pts[t->v[e]];
            const P axis = cross(a.n, sub(pts[t->v[(e + 1) % 3]], p));
            const double len = norm(axis);
            double alo = 1e300, ahi = -1e300, blo = 1e300, bhi = -1e300;
            for (std::uint32_t v : a.v) {
                const double d = dot(axis, sub(pts[v], p)) / len;
                alo = std::min(alo, d);
                ahi = std::max(ahi, d);
            }
            for (std::uint32_t v : b.v) {
                const double d = dot(axis, sub(pts[v], p)) / len;
                blo = std::min(blo, d);
                bhi = std::max(bhi, d);
            }
            if (std::min(ahi, bhi) - std::max(alo, blo) <= tol) return false;
        }
    return true;
}

inline std::string show(const P& p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.6g, %.6g, %.6g)", p[0], p[1], p[2]);
    return buf;
}

inline float read_f32(const std::uint8_t* p) {
    std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace stl_check_detail

// `slivers`: whether a triangle of next to no area is a fault (false where only closedness,
// orientation and crossings are asked about).
inline StlSolid check_stl_solid(const std::vector<std::uint8_t>& bytes, bool slivers = true) {
    using namespace stl_check_detail;
    StlSolid r;
    if (bytes.size() < 84) return r.fault = "shorter than an STL header", r;
    const std::size_t count = std::size_t(bytes[80]) | std::size_t(bytes[81]) << 8 | std::size_t(bytes[82]) << 16 |
                              std::size_t(bytes[83]) << 24;
    if (bytes.size() != 84 + 50 * count) return r.fault = "size does not match the triangle count", r;
    if (count == 0) return r.fault = "no triangles", r;
    r.triangles = count;

    std::map<std::array<float, 3>, std::uint32_t> ids;
    std::vector<P> pts;
    std::vector<Tri> tris(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* rec = bytes.data() + 84 + 50 * i + 12;
        for (int c = 0; c < 3; ++c) {
            const std::array<float, 3> f = {read_f32(rec + 12 * c), read_f32(rec + 12 * c + 4),
                                            read_f32(rec + 12 * c + 8)};
            for (float x : f)
                if (!std::isfinite(x)) return r.fault = "non-finite coordinate", r;
            const auto [it, fresh] = ids.emplace(f, std::uint32_t(pts.size()));
            if (fresh) pts.push_back({f[0], f[1], f[2]});
            tris[i].v[c] = it->second;
        }
    }
    r.lo = r.hi = pts[0];
    for (const P& p : pts)
        for (int k = 0; k < 3; ++k) {
            r.lo[k] = std::min(r.lo[k], p[k]);
            r.hi[k] = std::max(r.hi[k], p[k]);
        }
    const double size = norm(sub(r.hi, r.lo));
    const double tol = 4e-6 * size;
    double coordinate_size = 0;
    for (int k = 0; k < 3; ++k) coordinate_size = std::max({coordinate_size, std::abs(r.lo[k]), std::abs(r.hi[k])});

    for (std::size_t i = 0; i < count; ++i) {
        Tri& t = tris[i];
        if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[0] == t.v[2])
            return r.fault = "triangle " + std::to_string(i) + " has two corners at one point", r;
        const P& a = pts[t.v[0]];
        const P& b = pts[t.v[1]];
        const P& c = pts[t.v[2]];
        const P n = cross(sub(b, a), sub(c, a));
        const double longest = std::max({norm(sub(b, a)), norm(sub(c, b)), norm(sub(a, c))});
        // Twice the area over the longest edge is the triangle's height; three corners on one
        // line come out of the float rounding within a few units of the last place.
        if (slivers && !(norm(n) / longest > 1.5e-7 * coordinate_size))
            return r.fault = "triangle " + std::to_string(i) + " has zero area: " + show(a) + " " + show(b) + " " + show(c), r;
        const double len = std::max(norm(n), 1e-300);
        t.n = {n[0] / len, n[1] / len, n[2] / len};
        for (int k = 0; k < 3; ++k) {
            t.lo[k] = std::min({a[k], b[k], c[k]});
            t.hi[k] = std::max({a[k], b[k], c[k]});
        }
    }

    // Closed and oriented: every directed edge once, its reverse once.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Tri& t : tris)
        for (int e = 0; e < 3; ++e) ++directed[{t.v[e], t.v[(e + 1) % 3]}];
    for (const auto& [edge, n] : directed) {
        if (n > 1) return r.fault = "an edge is used twice in one direction (orientation or more than two faces)", r;
        if (!directed.contains({edge.second, edge.first})) return r.fault = "open edge", r;
    }

    const P centre = {(r.lo[0] + r.hi[0]) / 2, (r.lo[1] + r.hi[1]) / 2, (r.lo[2] + r.hi[2]) / 2};
    for (const Tri& t : tris)
        r.volume += dot(sub(pts[t.v[0]], centre), cross(sub(pts[t.v[1]], centre), sub(pts[t.v[2]], centre))) / 6.0;
    if (!(r.volume > 0)) return r.fault = "inside out (volume " + std::to_string(r.volume) + ")", r;

    // Crossings: sweep along x, then the two triangles' boxes, then exact tests with tol.
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return tris[a].lo[0] < tris[b].lo[0]; });
    for (std::size_t oi = 0; oi < count; ++oi) {
        const Tri& a = tris[order[oi]];
        for (std::size_t oj = oi + 1; oj < count; ++oj) {
            const Tri& b = tris[order[oj]];
            if (b.lo[0] > a.hi[0] + tol) break;
            if (b.lo[1] > a.hi[1] + tol || a.lo[1] > b.hi[1] + tol || b.lo[2] > a.hi[2] + tol || a.lo[2] > b.hi[2] + tol)
                continue;
            bool coplanar = true;
            for (std::uint32_t v : b.v) coplanar = coplanar && std::abs(plane_distance(pts, a, pts[v])) <= tol;
            for (std::uint32_t v : a.v) coplanar = coplanar && std::abs(plane_distance(pts, b, pts[v])) <= tol;
            const bool bad = coplanar ? coplanar_overlap(pts, a, b, tol)
                                      : edge_pierces(pts, a, b, tol) || edge_pierces(pts, b, a, tol);
            if (bad)
                return r.fault = std::string(coplanar ? "two triangles overlap in their plane"
                                                      : "two triangles cross") +
                                 " (triangles " + std::to_string(order[oi]) + " and " + std::to_string(order[oj]) + ")",
                       r;
        }
    }
    return r;
}

} // namespace plexa::test
