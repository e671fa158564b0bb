#pragma once
// Generated operation cases: random concave outlines (stars, combs, spirals, star-shaped blobs,
// L/U/T plates with straight and near-straight corners, very short and very long edges) made
// into solids (extruded, lofted, with a hole cut by a boolean or given as a hole), then put
// through one operation (chamfer, creased or smooth subdivision, shell, remesh). Each case
// either is refused with an error text or writes an STL that passes the independent solid
// check and the operation's bounds. Shared by the fixed-seed test and the long run in bench/.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lang_fixtures.hpp"
#include "plexa-core/export/obj_stl_writer.hpp"
#include "stl_solid_check.hpp"

namespace plexa::test {

using Pt = std::array<double, 2>;

struct GeneratedCase {
    std::string family;  // outline, builder and operation, e.g. "star/extrude/bevel"
    std::string script;  // makes part s, then c = s | op
    std::string op;      // bevel, subsurf_crease, subsurf_smooth, shell, remesh
    double voxel = 0.0;  // remesh voxel size
};

namespace generated_detail {

inline double cross2(Pt o, Pt a, Pt b) { return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]); }

inline bool segments_cross(Pt a, Pt b, Pt c, Pt d) {
    const double d1 = cross2(c, d, a), d2 = cross2(c, d, b), d3 = cross2(a, b, c), d4 = cross2(a, b, d);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}

inline bool simple_polygon(const std::vector<Pt>& p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;
            if (segments_cross(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
        }
    return true;
}

inline double signed_area(const std::vector<Pt>& p) {
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) a += cross2({0, 0}, p[i], p[(i + 1) % p.size()]);
    return a / 2;
}

inline double round4(double x) { return std::round(x * 1e4) / 1e4; }

inline std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", round4(x));
    return buf;
}

inline std::string points(const std::vector<Pt>& p) {
    std::string s = "[";
    for (std::size_t i = 0; i < p.size(); ++i) s += (i ? "," : "") + ("(" + num(p[i][0]) + "," + num(p[i][1]) + ")");
    return s + "]";
}

struct Outline {
    std::string name;
    std::vector<Pt> pts;
    double hole_r = 0;  // > 0: a round hole of this radius fits about the origin
};

// Random points on some edges: a straight corner, or one just off the line (near 180 degrees),
// or a very short edge next to a corner.
inline void perturb_edges(std::vector<Pt>& p, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Pt> out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const Pt a = p[i], b = p[(i + 1) % p.size()];
        out.push_back(a);
        const double r = u(rng);
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (len < 2) continue;
        const Pt dir = {(b[0] - a[0]) / len, (b[1] - a[1]) / len}, normal = {-dir[1], dir[0]};
        const bool axis_aligned = a[0] == b[0] || a[1] == b[1];
        if (r < 0.12 && axis_aligned) {  // straight corner, exactly on the edge after rounding
            const double t = 0.2 + 0.6 * u(rng);
            out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
        } else if (r < 0.2) {  // near-straight corner, either way
            const double t = 0.2 + 0.6 * u(rng), off = (u(rng) < 0.5 ? -1 : 1) * len * (0.001 + 0.01 * u(rng));
            out.push_back({a[0] + (b[0] - a[0]) * t + normal[0] * off, a[1] + (b[1] - a[1]) * t + normal[1] * off});
        } else if (r < 0.26) {  // very short edge after the corner, turning by 20 to 70 degrees
            const double d = 0.002 + 0.02 * u(rng), turn = (u(rng) < 0.5 ? -1 : 1) * (0.35 + 0.87 * u(rng));
            out.push_back({a[0] + (dir[0] * std::cos(turn) + normal[0] * std::sin(turn)) * d,
                           a[1] + (dir[1] * std::cos(turn) + normal[1] * std::sin(turn)) * d});
        }
    }
    p = out;
}

inline Outline make_outline(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    const int kind = int(u(rng) * 5);
    Outline o;
    if (kind == 0) {  // star
        const int n = 5 + int(u(rng) * 10);
        const double ro = 12 + 10 * u(rng), ri = ro * (0.3 + 0.4 * u(rng)), rot = u(rng);
        for (int k = 0; k < 2 * n; ++k) {
            const double a = (k + rot) * M_PI / n;
            const double r = (k % 2 ? ri : ro) * (1 + 0.08 * (u(rng) - 0.5));
            o.pts.push_back({r * std::cos(a), r * std::sin(a)});
        }
        o.name = "star";
        o.hole_r = 0.5 * ri;
    } else if (kind == 1) {  // comb: teeth along the top
        const int teeth = 2 + int(u(rng) * 6);
        const double tw = 1.5 + 2 * u(rng), gap = 2 + 2 * u(rng), base = 3 + 4 * u(rng), tall = base + 5 + 10 * u(rng);
        const double w = teeth * tw + (teeth - 1) * gap;
        o.pts = {{0, 0}, {w, 0}};
        for (int t = teeth - 1; t >= 0; --t) {
            const double x1 = t * (tw + gap) + tw, x0 = t * (tw + gap);
            o.pts.push_back({x1, tall});
            o.pts.push_back({x0, tall});
            if (t > 0) {
                o.pts.push_back({x0, base});
                o.pts.push_back({x0 - gap, base});
            }
        }
        // The last point is (0, tall); move the comb so the origin is inside its base.
        for (Pt& p : o.pts) p = {p[0] - w / 2, p[1] - base / 2};
        o.name = "comb";
        o.hole_r = 0.3 * base;
    } else if (kind == 2) {  // spiral band
        const double a0 = 4 + 2 * u(rng), pitch = 5 + 3 * u(rng), band = pitch * (0.35 + 0.25 * u(rng));
        const double turns = 1.2 + 1.3 * u(rng);
        const int steps = int(turns * (16 + 16 * u(rng)));
        std::vector<Pt> outer, inner;
        for (int k = 0; k <= steps; ++k) {
            const double th = 2 * M_PI * turns * k / steps, r = a0 + pitch * th / (2 * M_PI);
            outer.push_back({(r + band / 2) * std::cos(th), (r + band / 2) * std::sin(th)});
            inner.push_back({(r - band / 2) * std::cos(th), (r - band / 2) * std::sin(th)});
        }
        o.pts = outer;
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) o.pts.push_back(*it);
        o.name = "spiral";
    } else if (kind == 3) {  // star-shaped blob, random radii at sorted angles
        const int n = 8 + int(u(rng) * 20);
        std::vector<double> ang;
        for (int k = 0; k < n; ++k) ang.push_back(2 * M_PI * u(rng));
        std::sort(ang.begin(), ang.end());
        const double R = 10 + 10 * u(rng);
        double rmin = R;
        for (double a : ang) {
            const double r = R * (0.35 + 0.65 * u(rng));
            rmin = std::min(rmin, r);
            o.pts.push_back({r * std::cos(a), r * std::sin(a)});
        }
        o.name = "blob";
        o.hole_r = 0.4 * rmin;
    } else {  // L, U or T plate
        const double a = 20 + 20 * u(rng), b = 6 + 6 * u(rng);
        const int letter = int(u(rng) * 3);
        if (letter == 0)
            o.pts = {{0, 0}, {a, 0}, {a, b}, {b, b}, {b, a}, {0, a}};
        else if (letter == 1)
            o.pts = {{0, 0}, {a, 0}, {a, a}, {a - b, a}, {a - b, b}, {b, b}, {b, a}, {0, a}};
        else
            o.pts = {{0, a - b}, {a / 2 - b / 2, a - b}, {a / 2 - b / 2, 0}, {a / 2 + b / 2, 0},
                     {a / 2 + b / 2, a - b}, {a, a - b}, {a, a}, {0, a}};
        o.name = letter == 0 ? "L" : letter == 1 ? "U" : "T";
        const Pt c = letter == 2 ? Pt{a / 2, a - b / 2} : Pt{b / 2, b / 2};
        for (Pt& p : o.pts) p = {p[0] - c[0], p[1] - c[1]};
        o.hole_r = 0.3 * b;
    }
    if (u(rng) < 0.5) perturb_edges(o.pts, rng);
    for (Pt& p : o.pts) p = {round4(p[0]), round4(p[1])};
    // A hole about the origin keeps clear of the outline by half its distance...
    double clear = 1e300;
    for (std::size_t i = 0; i < o.pts.size(); ++i) {
        const Pt a = o.pts[i], b = o.pts[(i + 1) % o.pts.size()], d = {b[0] - a[0], b[1] - a[1]};
        const double t = std::clamp(-(a[0] * d[0] + a[1] * d[1]) / (d[0] * d[0] + d[1] * d[1]), 0.0, 1.0);
        clear = std::min(clear, std::hypot(a[0] + t * d[0], a[1] + t * d[1]));
    }
    // ... and only when the origin is inside (a blob's widest gap between angles may leave it out).
    bool inside = false;
    for (std::size_t i = 0, j = o.pts.size() - 1; i < o.pts.size(); j = i++)
        if ((o.pts[i][1] > 0) != (o.pts[j][1] > 0) &&
            0 < o.pts[j][0] + (o.pts[i][0] - o.pts[j][0]) * (0 - o.pts[j][1]) / (o.pts[i][1] - o.pts[j][1]))
            inside = !inside;
    o.hole_r = inside ? std::min(o.hole_r, 0.5 * clear) : 0.0;
    if (signed_area(o.pts) < 0) std::reverse(o.pts.begin(), o.pts.end());
    return o;
}

} // namespace generated_detail

inline GeneratedCase make_generated_case(std::uint64_t seed) {
    using namespace generated_detail;
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 17);
    std::uniform_real_distribution<double> u(0, 1);
    Outline o = make_outline(rng);
    while (!simple_polygon(o.pts)) o = make_outline(rng);

    GeneratedCase c;
    const double h = 3 + 7 * u(rng);
    std::string base;
    const int builder = int(u(rng) * 4);
    std::string bname;
    if (builder == 0 || o.hole_r <= 0) {
        base = "extrude2d(" + points(o.pts) + ", 0, " + num(h) + ")";
        bname = "extrude";
    } else if (builder == 1) {
        std::vector<Pt> top;
        const double s = 0.7 + 0.25 * u(rng);
        for (const Pt& p : o.pts) top.push_back({round4(p[0] * s), round4(p[1] * s)});
        base = "loft([(0, " + points(o.pts) + "), (" + num(h) + ", " + points(top) + ")])";
        bname = "loft";
    } else if (builder == 2) {
        base = "extrude2d(" + points(o.pts) + ", 0, " + num(h) + ") | cut(cyl(" + num(o.hole_r) + ", " + num(h + 2) +
               ", segs=24, z0=-1))";
        bname = "boolean";
    } else {
        std::vector<Pt> hole;
        for (int k = 0; k < 24; ++k)
            hole.push_back({round4(o.hole_r * std::cos(k * M_PI / 12)), round4(o.hole_r * std::sin(k * M_PI / 12))});
        base = "extrude2d(" + points(o.pts) + ", 0, " + num(h) + ", holes=[" + points(hole) + "])";
        bname = "holes";
    }

    std::string op;
    const int which = int(u(rng) * 5);
    if (which == 0) {
        static const double widths[] = {0.2, 0.5, 0.8, 1.2};
        op = "bevel(sharp, " + num(widths[int(u(rng) * 4)]) + ")";
        c.op = "bevel";
    } else if (which == 1 || which == 2) {
        const int levels = 1 + int(u(rng) * 3);
        op = "subsurf(" + std::to_string(levels) + (which == 1 ? ", true)" : ")");
        c.op = which == 1 ? "subsurf_crease" : "subsurf_smooth";
    } else if (which == 3) {
        static const double walls[] = {0.6, 1.0};
        op = "shell(" + num(walls[int(u(rng) * 2)]) + (u(rng) < 0.5 ? ")" : ", false)");
        c.op = "shell";
    } else {
        static const double voxels[] = {0.3, 0.5, 0.7, 1.0};
        c.voxel = voxels[int(u(rng) * 4)];
        op = "remesh(" + num(c.voxel) + ")";
        c.op = "remesh";
    }
    c.family = o.name + "/" + bname + "/" + c.op;
    c.script = "units(\"mm\")\ns = " + base + "\nc = s | " + op + "\n";
    return c;
}

struct GeneratedOutcome {
    enum Kind { Refused, Passed, Failed, BaseRefused } kind = Passed;
    std::string detail;  // the error text, or what is wrong with the written part
};

inline std::string bounds_fault(const GeneratedCase& c, const StlSolid& base, const StlSolid& part) {
    const double size = std::hypot(base.hi[0] - base.lo[0], base.hi[1] - base.lo[1], base.hi[2] - base.lo[2]);
    // Every operation but remesh stays inside the part's box (a chamfer cuts, subdivision
    // averages, a shell hollows); remesh may move by about a voxel.
    const double slack = c.op == "remesh" ? 1.5 * c.voxel : 1e-5 * size;
    for (int k = 0; k < 3; ++k)
        if (part.lo[k] < base.lo[k] - slack || part.hi[k] > base.hi[k] + slack)
            return "leaves the part's box on axis " + std::to_string(k) + " (" + std::to_string(part.lo[k]) + " .. " +
                   std::to_string(part.hi[k]) + " against " + std::to_string(base.lo[k]) + " .. " +
                   std::to_string(base.hi[k]) + ")";
    const double rel = part.volume / base.volume;
    if ((c.op == "bevel" || c.op == "shell") && rel > 1 + 1e-6)
        return "volume " + std::to_string(part.volume) + " grows over the part's " + std::to_string(base.volume);
    if (c.op == "remesh" && std::abs(rel - 1) > 0.25)
        return "volume " + std::to_string(part.volume) + " far from the part's " + std::to_string(base.volume);
    return {};
}

inline GeneratedOutcome run_generated_case(const GeneratedCase& c) {
    Scene scene;
    const std::string err = run_on(scene, c.script);
    const auto s = scene.parts.find("s");
    if (s == scene.parts.end()) return {GeneratedOutcome::BaseRefused, err};
    const StlSolid base = check_stl_solid(encode_binary_stl(*s->second));
    if (!base.ok()) return {GeneratedOutcome::Failed, "base part: " + base.fault};
    if (!err.empty()) return {GeneratedOutcome::Refused, err};
    const StlSolid part = check_stl_solid(encode_binary_stl(*scene.parts.at("c")));
    if (!part.ok()) return {GeneratedOutcome::Failed, part.fault};
    if (std::string b = bounds_fault(c, base, part); !b.empty()) return {GeneratedOutcome::Failed, b};
    return {};
}

} // namespace plexa::test
