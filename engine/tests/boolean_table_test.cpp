// Booleans of everyday parts, generated with fixed seeds: plates with rows and grids of holes,
// counterbores and countersinks, engraved and embossed glyphs, equal-radius pipe junctions,
// sequential dimples, a die, operands whose surfaces coincide up to rounding (mirror images of
// symmetric parts, copies moved, turned or scaled by next to nothing) and operands that touch
// flush along faces. Every result must be closed (or empty where Manifold's is), must not fold
// over or pass through itself by the checks written here (not the engine's own), and must hold
// the volume that Manifold (npm manifold-3d, pinned in testing/npm) computes from the same
// operand meshes. Each table also reports how many of its booleans needed a perturbed retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "boolean_meshes.hpp"
#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "grammar_check.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-lang/compact_dialect.hpp"
#include "temp_dir.hpp"

namespace plexa {
namespace {

using test::Lcg;

std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", x);
    return buf;
}

// What a case of close but distinct geometry is measured by: `e`, its gap, thickness,
// clearance, overlap or tilt relative to the part's size; `thin`, the volume of the thin feature
// e makes (negative: the smallest of Manifold's A - B, A ∩ B and B - A that is not nothing);
// volumes are taken about `origin` (the parts' placement), and Manifold gets the operands moved
// by -origin, which is exact there.
struct Close {
    double e = 0.0;
    double thin = 0.0;
    Vec3 origin{0.0, 0.0, 0.0};
    // The tool itself is thinner than the weld distance (a slot e wide): the boolean may answer
    // that the operands' sizes are beyond what its tolerance resolves.
    bool thin_tool = false;
};

// A script that defines the parts `a` (the part) and `b` (the tool).
struct Case {
    std::string name;
    std::string script;
    BooleanOp op;
    std::optional<Close> close = std::nullopt;
    // A family whose faults are known and open: its failures are printed, not failed.
    bool known_fault = false;
    // The result must also pass the strict commit of a part (closure, shells that do not
    // overlap, no crossing), and the operands' scripts must run.
    bool committed = false;
    // A family whose shells or Euler characteristic are known to differ from Manifold's: those
    // differences are printed as known faults (the case is not sound), while its volume, closure
    // and crossings are held to the bound.
    bool known_shells = false;
};

using Tri = std::array<std::size_t, 3>;

std::vector<Tri> triangles(const Mesh& m) {
    std::vector<Tri> out;
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(m, f)) out.push_back({t[0], t[1], t[2]});
    return out;
}

// Every undirected edge used by exactly one face in each direction.
bool closed(const std::vector<Tri>& tris) {
    std::map<std::pair<std::size_t, std::size_t>, int> uses;
    for (const Tri& t : tris)
        for (int k = 0; k < 3; ++k) {
            const std::size_t p = t[k], q = t[(k + 1) % 3];
            if (p == q) return false;
            ++uses[{p, q}];
        }
    for (const auto& [e, n] : uses) {
        const auto back = uses.find({e.second, e.first});
        if (n != 1 || back == uses.end() || back->second != 1) return false;
    }
    return !tris.empty();
}

double volume(const Mesh& m, const std::vector<Tri>& tris, const Vec3& about = {0.0, 0.0, 0.0}) {
    double v = 0.0;
    for (const Tri& t : tris)
        v += dot(m.positions[t[0]] - about, cross(m.positions[t[1]] - about, m.positions[t[2]] - about));
    return v / 6.0;
}

// Shells (faces joined through shared edges) and the Euler characteristic V - E + F of the
// vertices, edges and triangles of a closed surface.
std::pair<std::size_t, long> shells_and_euler(const std::vector<Tri>& tris) {
    std::vector<std::size_t> parent(tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i) parent[i] = i;
    auto root = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> edge_face;
    std::map<std::size_t, int> vertices;
    for (std::size_t i = 0; i < tris.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            vertices[tris[i][k]] = 1;
            const std::size_t p = tris[i][k], q = tris[i][(k + 1) % 3];
            const auto [it, fresh] = edge_face.insert({{std::min(p, q), std::max(p, q)}, i});
            if (!fresh) parent[root(i)] = root(it->second);
        }
    std::size_t shells = 0;
    for (std::size_t i = 0; i < tris.size(); ++i) shells += root(i) == i;
    const long euler = static_cast<long>(vertices.size()) - static_cast<long>(edge_face.size()) +
                       static_cast<long>(tris.size());
    return {shells, euler};
}

// --- the independent check for surfaces that pass through or fold over themselves ---

double orient2(const std::array<double, 2>& a, const std::array<double, 2>& b,
               const std::array<double, 2>& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Whether two triangles in one plane share interior area (the plane's normal n picks the
// projection).
bool coplanar_overlap(const std::array<Vec3, 3>& A, const std::array<Vec3, 3>& B, const Vec3& n, double eps) {
    int ax = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(n[k]) > std::abs(n[ax])) ax = k;
    const int u = (ax + 1) % 3, v = (ax + 2) % 3;
    std::array<std::array<double, 2>, 3> a, b;
    for (int k = 0; k < 3; ++k) {
        a[k] = {A[k][u], A[k][v]};
        b[k] = {B[k][u], B[k][v]};
    }
    if (orient2(a[0], a[1], a[2]) < 0) std::swap(a[1], a[2]);
    if (orient2(b[0], b[1], b[2]) < 0) std::swap(b[1], b[2]);
    // Separating axis among the six edge normals, with a margin: touching is not overlapping, so
    // the other's corners must reach more than eps over an edge to count.
    for (const auto* t : {&a, &b}) {
        const auto* o = t == &a ? &b : &a;
        for (int k = 0; k < 3; ++k) {
            const auto& p = (*t)[k];
            const auto& q = (*t)[(k + 1) % 3];
            const double len = std::hypot(q[0] - p[0], q[1] - p[1]);
            if (len == 0) continue;
            bool apart = true;
            for (const auto& s : *o)
                if (orient2(p, q, s) / len > eps) apart = false;
            if (apart) return false;
        }
    }
    return true;
}

// Where a triangle meets a plane (distances d of its corners), as the range along `dir`.
bool plane_section(const std::array<Vec3, 3>& T, const std::array<double, 3>& d, const Vec3& dir, double eps,
                   double& lo, double& hi) {
    lo = 1e300;
    hi = -1e300;
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        const int j = (k + 1) % 3;
        if (std::abs(d[k]) <= eps) {
            const double t = dot(dir, T[k]);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
            any = true;
        }
        if ((d[k] > eps && d[j] < -eps) || (d[k] < -eps && d[j] > eps)) {
            const Vec3 p = T[k] + (T[j] - T[k]) * (d[k] / (d[k] - d[j]));
            const double t = dot(dir, p);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
            any = true;
        }
    }
    return any;
}

// Whether an edge of one triangle passes through the other, by the exact signs of the given
// coordinates (orient_plane_exact): the edge's ends strictly on both sides of the other's plane,
// and its line on the inner side of all three of the other's edges. A sliver a few
// e-7 wide seen at a slant can meet the tolerant test below by rounding alone; this one cannot.
bool edge_pierces_exactly(const std::array<Vec3, 3>& A, const std::array<Vec3, 3>& B) {
    for (const auto& [T, U] : {std::pair{&A, &B}, std::pair{&B, &A}})
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = (*T)[k];
            const Vec3& q = (*T)[(k + 1) % 3];
            const auto& u = *U;
            if (orient_plane_exact(u[0], u[1], u[2], p) * orient_plane_exact(u[0], u[1], u[2], q) >= 0) continue;
            const int o1 = orient_plane_exact(p, q, u[0], u[1]), o2 = orient_plane_exact(p, q, u[1], u[2]),
                      o3 = orient_plane_exact(p, q, u[2], u[0]);
            // Through the inside, or through an edge or a corner of the other (then through the
            // surface the other shares it with).
            if ((o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0)) return true;
        }
    return false;
}

// How two triangles that share no corner meet. They cross when both pass through the other's
// plane (corners beyond eps on both sides) with more than eps of their common line in common and
// an edge of one exactly through the other, or when they lie in one plane and overlap. One that
// only reaches the other's plane with an edge (`rest_edge`, from corner k to k + 1, its third
// corner on `side`) across the other's crossing touches it there: the surface passes through
// when the face across that edge rests there from the other side. A corner resting on a plane,
// or an edge resting on it decided by the sign of rounding alone, is a touch.
struct Meeting {
    bool cross = false;
    int rest_edge = -1;
    int side = 0;
    bool a_rests = false;
};

Meeting triangles_meet(const std::array<Vec3, 3>& A, const std::array<Vec3, 3>& B, double eps) {
    const Vec3 na = normalized_or_zero(cross(A[1] - A[0], A[2] - A[0]));
    const Vec3 nb = normalized_or_zero(cross(B[1] - B[0], B[2] - B[0]));
    std::array<double, 3> db, da;
    for (int k = 0; k < 3; ++k) {
        db[k] = dot(na, B[k] - A[0]);
        da[k] = dot(nb, A[k] - B[0]);
    }
    auto through = [&](const std::array<double, 3>& d) {
        return (d[0] > eps || d[1] > eps || d[2] > eps) && (d[0] < -eps || d[1] < -eps || d[2] < -eps);
    };
    // The edge of a triangle lying in the plane (two corners within eps, the third beyond).
    auto resting = [&](const std::array<double, 3>& d, int& side) {
        int on = 0, off = 0;
        for (int k = 0; k < 3; ++k) {
            if (std::abs(d[k]) <= eps) ++on;
            else off = k;
        }
        if (on != 2) return -1;
        side = d[off] > 0 ? 1 : -1;
        return (off + 1) % 3;
    };
    Meeting m;
    auto one_side = [&](const std::array<double, 3>& d) {
        return (d[0] > eps && d[1] > eps && d[2] > eps) || (d[0] < -eps && d[1] < -eps && d[2] < -eps);
    };
    if (one_side(db) || one_side(da)) return m;
    // In one plane within eps: turned the same way and overlapping, a surface lies on itself;
    // turned against each other (face to face, or back to back where a wall closed), they touch.
    if (std::abs(db[0]) <= eps && std::abs(db[1]) <= eps && std::abs(db[2]) <= eps) {
        m.cross = dot(na, nb) > 0.0 && coplanar_overlap(A, B, na, eps);
        return m;
    }
    const bool a_through = through(da), b_through = through(db);
    int side = 0;
    const int a_rest = !a_through && b_through ? resting(da, side) : -1;
    const int b_rest = a_through && !b_through ? resting(db, side) : -1;
    if (!(a_through && b_through) && a_rest < 0 && b_rest < 0) return m;
    const Vec3 dir = normalized_or_zero(cross(na, nb));
    if (length(dir) == 0) return m;
    double alo, ahi, blo, bhi;
    if (!plane_section(A, da, dir, eps, alo, ahi) || !plane_section(B, db, dir, eps, blo, bhi)) return m;
    if (!(std::min(ahi, bhi) - std::max(alo, blo) > eps)) return m;
    if (a_through && b_through) {
        m.cross = edge_pierces_exactly(A, B);
    } else {
        m.rest_edge = a_rest >= 0 ? a_rest : b_rest;
        m.side = side;
        m.a_rests = a_rest >= 0;
    }
    return m;
}

// Two faces of one edge fold when the second's free corner lies in the first's plane on the same
// side of the edge as the first's own.
bool folded_at_edge(const Tri& s, const Tri& t, const std::vector<Vec3>& P) {
    std::size_t c = 0, d = 0, e0 = 0, e1 = 0;
    for (std::size_t v : s)
        if (std::find(t.begin(), t.end(), v) == t.end()) c = v;
    for (std::size_t v : t)
        if (std::find(s.begin(), s.end(), v) == s.end()) d = v;
    bool first = true;
    for (std::size_t v : s)
        if (v != c) (first ? e0 : e1) = v, first = false;
    const Vec3 edge = P[e1] - P[e0];
    const Vec3 n = cross(edge, P[c] - P[e0]);
    const double off = dot(normalized_or_zero(n), P[d] - P[e0]);
    // In one plane: the second face turns out of the first's plane by less than 1e-8 rad, its
    // free corner's height over that plane measured against its distance from the edge (a
    // crevice or a knife edge of a tilt of 1e-6 rad is a real one).
    const double from_edge = length(cross(normalized_or_zero(edge), P[d] - P[e0]));
    if (!(std::abs(off) <= 1e-8 * from_edge)) return false;
    // Both free corners on one side of the edge within the plane.
    return dot(cross(edge, P[d] - P[e0]), n) > 0;
}

// Whether the segment p-q passes through the inside of triangle T (not merely touching it).
bool segment_pierces(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& T, double eps) {
    const Vec3 n = normalized_or_zero(cross(T[1] - T[0], T[2] - T[0]));
    const double dp = dot(n, p - T[0]), dq = dot(n, q - T[0]);
    if (!((dp > eps && dq < -eps) || (dp < -eps && dq > eps))) return false;
    const Vec3 x = p + (q - p) * (dp / (dp - dq));
    for (int k = 0; k < 3; ++k) {
        const Vec3& a = T[k];
        const Vec3& b = T[(k + 1) % 3];
        const Vec3 m = normalized_or_zero(cross(n, b - a)); // points into the triangle
        if (!(dot(m, x - a) > eps)) return false;
    }
    return true;
}

// Two faces that share one corner cross when an edge of one away from that corner passes
// through the other; in one plane, when such an edge crosses an edge of the other.
bool crossing_at_corner(const Tri& s, const Tri& t, const std::vector<Vec3>& P, double eps) {
    const std::array<Vec3, 3> A{P[s[0]], P[s[1]], P[s[2]]}, B{P[t[0]], P[t[1]], P[t[2]]};
    auto far_edge = [&](const Tri& x, const Tri& y) {
        std::array<std::size_t, 2> e{};
        int n = 0;
        for (std::size_t v : x)
            if (std::find(y.begin(), y.end(), v) == y.end() && n < 2) e[static_cast<std::size_t>(n++)] = v;
        return e;
    };
    const auto ea = far_edge(s, t), eb = far_edge(t, s);
    if (segment_pierces(P[ea[0]], P[ea[1]], B, eps) || segment_pierces(P[eb[0]], P[eb[1]], A, eps))
        return true;
    const Vec3 na = normalized_or_zero(cross(A[1] - A[0], A[2] - A[0]));
    for (const Vec3& q : B)
        if (std::abs(dot(na, q - A[0])) > eps) return false;
    // In one plane turned against each other they touch (see triangles_cross).
    if (!(dot(na, cross(B[1] - B[0], B[2] - B[0])) > 0.0)) return false;
    // Coplanar: the far edge of one crossing an edge of the other, each segment's ends more than
    // eps beyond the other's line (touching is not overlapping: a corner within rounding of the
    // other's edge touches it, as in coplanar_overlap).
    auto crosses = [&](const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& u) {
        const double o1 = dot(na, cross(q - p, r - p)), o2 = dot(na, cross(q - p, u - p));
        const double o3 = dot(na, cross(u - r, p - r)), o4 = dot(na, cross(u - r, q - r));
        const double t12 = eps * length(q - p), t34 = eps * length(u - r);
        return ((o1 > t12 && o2 < -t12) || (o1 < -t12 && o2 > t12)) &&
               ((o3 > t34 && o4 < -t34) || (o3 < -t34 && o4 > t34));
    };
    for (int k = 0; k < 3; ++k) {
        if (crosses(P[ea[0]], P[ea[1]], B[k], B[(k + 1) % 3])) return true;
        if (crosses(P[eb[0]], P[eb[1]], A[k], A[(k + 1) % 3])) return true;
    }
    return false;
}

// Pairs of triangles of the surface that pass through each other or fold over each other.
// Corners at one position count as one corner: shells of the result that touch along an edge or
// at a vertex (each with its own copy of those vertices) touch, they do not cross.
std::size_t crossing_pairs(const Mesh& m, const std::vector<Tri>& in) {
    const auto& P = m.positions;
    std::map<std::array<double, 3>, std::size_t> first;
    std::vector<Tri> tris = in;
    for (Tri& t : tris)
        for (std::size_t& v : t) v = first.emplace(P[v], v).first->second;
    double extent = 0.0;
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const Vec3& p : P)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    for (int k = 0; k < 3; ++k) extent = std::max(extent, hi[k] - lo[k]);
    const double eps = 1e-9 * extent;
    struct Box {
        Vec3 lo, hi;
        std::size_t t;
    };
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < tris.size(); ++i) {
        Box b{P[tris[i][0]], P[tris[i][0]], i};
        for (std::size_t v : tris[i])
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min(b.lo[k], P[v][k]);
                b.hi[k] = std::max(b.hi[k], P[v][k]);
            }
        boxes.push_back(b);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) { return x.lo[0] < y.lo[0]; });
    std::size_t bad = 0;
    // Edges resting across a face: (edge's ends, the face, the side of the resting face's third
    // corner). The two faces on one edge resting on one face from opposite sides pass through it.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, int>> rests;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size() && boxes[j].lo[0] <= boxes[i].hi[0] + eps; ++j) {
            bool overlap = true;
            for (int k = 1; k < 3; ++k)
                if (boxes[j].lo[k] > boxes[i].hi[k] + eps || boxes[i].lo[k] > boxes[j].hi[k] + eps)
                    overlap = false;
            if (!overlap) continue;
            const Tri& s = tris[boxes[i].t];
            const Tri& t = tris[boxes[j].t];
            std::array<Vec3, 3> A{P[s[0]], P[s[1]], P[s[2]]}, B{P[t[0]], P[t[1]], P[t[2]]};
            int shared = 0;
            for (std::size_t a : s)
                for (std::size_t b : t) shared += a == b;
            if (shared == 0) {
                const Meeting meet = triangles_meet(A, B, eps);
                bad += meet.cross;
                if (meet.rest_edge >= 0) {
                    const Tri& r = meet.a_rests ? s : t;
                    const std::size_t p = r[static_cast<std::size_t>(meet.rest_edge)],
                                      q = r[static_cast<std::size_t>(meet.rest_edge + 1) % 3];
                    rests.push_back({std::min(p, q), std::max(p, q), meet.a_rests ? boxes[j].t : boxes[i].t, meet.side});
                }
                continue;
            }
            bad += shared == 2 ? folded_at_edge(s, t, P) : crossing_at_corner(s, t, P, eps);
        }
    }
    std::sort(rests.begin(), rests.end());
    for (std::size_t k = 1; k < rests.size(); ++k) {
        const auto& [p, q, face, side] = rests[k];
        const auto& [p0, q0, face0, side0] = rests[k - 1];
        bad += p == p0 && q == q0 && face == face0 && side != side0;
    }
    return bad;
}

// --- the cases ---

// Asset files the scripts may import.
void add_assets(Scene& scene) {
    scene.assets["ring.glb"] = encode_glb(test::torus(24, 12), Unit::m).value();
}

std::vector<Case> plate_holes() {
    std::vector<Case> out;
    Lcg rng{3003};
    for (int i = 0; i < 48; ++i) {
        const double w = rng.in(80, 200), d = rng.in(40, 110), t = 3;
        const int n = rng.pick(3, 5), rows = i % 3 == 2 ? rng.pick(2, 3) : 1;
        const double r = rng.in(2, 5), pitch = 15;
        const int segs = std::array<int, 4>{12, 16, 24, 32}[static_cast<std::size_t>(rng.pick(0, 3))];
        const bool on_floor = rng.next() < 0.5; // plate on z = 0, else centred
        const bool blind = i % 4 == 1;
        const bool rotated = i % 5 == 4;
        std::string plate = "box(" + num(w) + ", " + num(d) + ", " + num(t) + ")";
        if (on_floor) plate += " | align_z0(0)";
        const double top = on_floor ? t : t / 2;
        std::string tool;
        if (blind) {
            const double depth = rng.in(0.5, 2.5);
            tool = "cyl(" + num(r) + ", " + num(depth + 1) + ", segs=" + std::to_string(segs) +
                   ") | align_z0(" + num(top - depth) + ")";
        } else {
            tool = "cyl(" + num(r) + ", 10, segs=" + std::to_string(segs) + ")";
        }
        tool += " | array(" + std::to_string(n) + ", (" + num(pitch) + ", 0, 0))";
        if (rows > 1) tool += " | array(" + std::to_string(rows) + ", (0, " + num(pitch) + ", 0))";
        tool += " | move(" + num(rng.in(-30, 0)) + ", " + num(rng.in(-10, 0)) + ", 0)";
        std::string turn;
        if (rotated)
            turn = " | rot(" + num(rng.in(-40, 40)) + ", " + num(rng.in(-40, 40)) + ", " +
                   num(rng.in(0, 90)) + ")";
        out.push_back({"plate" + std::to_string(i), "a = " + plate + turn + "\nb = " + tool + turn + "\n",
                       BooleanOp::Difference});
    }
    // Two sequential cuts into one face: the second meets a face that already has an opening.
    out.push_back({"two_cuts",
                   "a = box(12, 6, 1) | align_z0(0) | cut(cyl(0.2, 3, segs=12), at=(-5.5, -1.5, 0))\n"
                   "b = sphere(0.3, segs=16) | move(-5.5, 1.5, 1)\n",
                   BooleanOp::Difference});
    return out;
}

std::vector<Case> counterbores() {
    std::vector<Case> out;
    Lcg rng{4004};
    for (int i = 0; i < 16; ++i) {
        const double r = rng.in(1, 3), t = rng.in(4, 8), depth = rng.in(0.8, 2.5);
        const int segs = std::array<int, 3>{16, 24, 32}[static_cast<std::size_t>(rng.pick(0, 2))];
        const std::string s = ", segs=" + std::to_string(segs);
        std::string head;
        if (i % 2 == 0) // counterbore: a wider shallow cylinder over the hole
            head = "cyl(" + num(2 * r) + ", " + num(depth + 1) + s + ") | align_z0(" + num(t - depth) + ")";
        else // countersink: a cone from the hole's radius to twice it at the top face
            head = "cone(" + num(r) + ", " + num(2 * r + 1) + ", " + num(r + 1) + ") | align_z0(" +
                   num(t - r) + ")";
        out.push_back({"bore" + std::to_string(i),
                       "a = box(30, 20, " + num(t) + ") | align_z0(0)\nb = cyl(" + num(r) + ", " +
                           num(3 * t) + s + ") | add(" + head + ") | move(" + num(rng.in(-8, 8)) + ", " +
                           num(rng.in(-5, 5)) + ", 0)\n",
                       BooleanOp::Difference});
    }
    return out;
}

std::vector<Case> glyphs() {
    std::vector<Case> out;
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : chars) {
        const std::string glyph = std::string("text3d(\"") + c + "\", height=1, depth=";
        for (double e : {0.1, 0.3, 0.6}) // engraved e deep into a plate whose top is z = 0.5
            out.push_back({std::string("engrave_") + c + "_" + num(e),
                           "a = box(14, 4.5, 1)\nb = " + glyph + num(e + 0.3) + ") | move(0, 0, " +
                               num(0.5 - e) + ")\n",
                           BooleanOp::Difference});
        for (double sink : {0.0, 0.1}) // raised 0.3, standing on the face or sunk into it
            out.push_back({std::string("emboss_") + c + "_" + num(sink),
                           "a = box(14, 4.5, 1)\nb = " + glyph + num(0.3 + sink) + ") | move(0, 0, " +
                               num(0.5 - sink) + ")\n",
                           BooleanOp::Union});
    }
    return out;
}

std::vector<Case> junctions() {
    std::vector<Case> out;
    for (int segs : {12, 16, 24, 32, 48, 64}) {
        const std::string s = ", segs=" + std::to_string(segs);
        const std::string main = "cyl(1, 4, axis=\"x\"" + s + ")";
        for (double turn : {0.0, 37.0}) {
            const std::string rot = turn == 0 ? "" : " | rot(0, 0, " + num(turn) + ")";
            const std::string tag = std::to_string(segs) + (turn == 0 ? "" : "_turned");
            out.push_back({"tee" + tag,
                           "a = " + main + rot + "\nb = cyl(1, 2" + s + ") | align_z0(0)" + rot + "\n",
                           BooleanOp::Union});
            out.push_back({"cross" + tag, "a = " + main + rot + "\nb = cyl(1, 4" + s + ")" + rot + "\n",
                           BooleanOp::Union});
            out.push_back({"elbow" + tag,
                           "a = cyl(1, 2, axis=\"x\"" + s + ") | move(1, 0, 0)" + rot + "\nb = cyl(1, 2" + s +
                               ") | align_z0(0)" + rot + "\n",
                           BooleanOp::Union});
            out.push_back({"bore" + tag, "a = " + main + rot + "\nb = cyl(1, 4" + s + ")" + rot + "\n",
                           BooleanOp::Difference});
        }
    }
    return out;
}

// Each dimple is one case, cut into the result of the one before.
std::vector<Case> dimples() {
    std::vector<Case> out;
    Lcg rng{5005};
    for (int chain = 0; chain < 4; ++chain) {
        std::string a = "box(20, 10, 2) | align_z0(0)";
        const int segs = std::array<int, 4>{12, 16, 24, 32}[static_cast<std::size_t>(chain)];
        for (int k = 0; k < 6; ++k) {
            const double r = rng.in(0.6, 1.4);
            const std::string b = "sphere(" + num(r) + ", segs=" + std::to_string(segs) + ") | move(" +
                                  num(-8 + 3 * k + rng.in(-0.5, 0.5)) + ", " + num(rng.in(-2, 2)) + ", 2)";
            out.push_back({"dimple" + std::to_string(chain) + "_" + std::to_string(k),
                           "a = " + a + "\nb = " + b + "\n", BooleanOp::Difference});
            a += " | cut(" + b + ")";
        }
    }
    return out;
}

// A die: a cube rounded by a sphere, then the 21 pips of its six faces, one cut at a time.
std::vector<Case> die() {
    std::vector<Case> out;
    std::string a = "box(2, 2, 2)";
    out.push_back({"die_body", "a = " + a + "\nb = sphere(1.35, segs=32)\n", BooleanOp::Intersection});
    a += " | intersect(sphere(1.35, segs=32))";
    // Pip positions on a face, in its own (u, v) coordinates.
    const std::vector<std::vector<std::pair<double, double>>> faces = {
        {{0, 0}},
        {{-0.5, -0.5}, {0.5, 0.5}},
        {{-0.5, -0.5}, {0, 0}, {0.5, 0.5}},
        {{-0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {0.5, -0.5}},
        {{-0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {0.5, -0.5}, {0, 0}},
        {{-0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {0.5, -0.5}, {-0.5, 0}, {0.5, 0}},
    };
    int n = 0;
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (const auto& [u, v] : faces[f]) {
            Vec3 c;
            switch (f) {
            case 0:
                c = {u, v, 1};
                break;
            case 1:
                c = {1, u, v};
                break;
            case 2:
                c = {u, 1, v};
                break;
            case 3:
                c = {u, -1, v};
                break;
            case 4:
                c = {-1, u, v};
                break;
            default:
                c = {u, v, -1};
                break;
            }
            const std::string b =
                "sphere(0.16, segs=16) | move(" + num(c[0]) + ", " + num(c[1]) + ", " + num(c[2]) + ")";
            out.push_back(
                {"die_pip" + std::to_string(++n), "a = " + a + "\nb = " + b + "\n", BooleanOp::Difference});
            a += " | cut(" + b + ")";
        }
    return out;
}

// Every kind of part, centred, with the axes it is mirror-symmetric about and its thickness (its
// smallest extent, roughly), the size the tiny moves are measured in.
struct PartKind {
    std::string name, script, mirror_axes;
    std::string turn; // a rotation that maps the part onto itself ("" for none)
    std::string thickness;
};

std::vector<PartKind> part_kinds() {
    const std::string square = "[(-1, -1), (1, -1), (1, 1), (-1, 1)]";
    return {
        {"box", "box(2, 1.5, 1)", "xyz", "rot(0, 0, 180)", "1"},
        {"cyl", "cyl(1, 2, segs=24)", "xyz", "rot(0, 0, 15)", "2"},
        {"sphere", "sphere(1, segs=24)", "xyz", "rot(0, 0, 15)", "2"},
        {"torus", "torus(2, 0.5, segs=24)", "xyz", "rot(0, 0, 15)", "1"},
        {"revolve", "revolve([(0.6, -1), (1, -0.4), (1, 0.4), (0.6, 1)], segs=24)", "xyz", "rot(0, 0, 15)",
         "2"},
        {"loft",
         "loft([(-1, " + square + "), (0, [(-0.6, -0.6), (0.6, -0.6), (0.6, 0.6), (-0.6, 0.6)]), (1, " +
             square + ")])",
         "xyz", "rot(0, 0, 90)", "2"},
        {"text", "text3d(\"H\", height=1, depth=0.3)", "", "", "0.3"},
        {"box_subsurf", "box(2, 2, 2) | subsurf(2)", "xyz", "rot(0, 0, 90)", "1.5"},
        {"cyl_subsurf", "cyl(10, 20, segs=48) | subsurf(2)", "xyz", "rot(0, 0, 7.5)", "15"},
        {"sphere_subsurf", "sphere(1, segs=32) | subsurf(1)", "xyz", "rot(0, 0, 11.25)", "1.9"},
        {"box_bevel", "box(2, 1.5, 1) | bevel(\"all\", 0.2)", "xyz", "rot(0, 0, 180)", "1"},
        {"sphere_remesh", "sphere(1, segs=16) | remesh(size=0.2)", "", "", "1.9"},
        {"import", "import('ring.glb')", "", "", "1"},
    };
}

// A part and a copy of it that coincides up to rounding, each united, cut and intersected: its
// mirror image on each axis it is symmetric about; moved by 1e-12 to 1e-7 of its thickness;
// turned by a symmetry angle, scaled by 1 +- 1e-12.
enum class Copy { Mirror, Move, TurnScale };

std::vector<Case> coincident(Copy family) {
    std::vector<Case> out;
    for (const PartKind& kind : part_kinds()) {
        std::vector<std::pair<std::string, std::string>> copies;
        if (family == Copy::Mirror)
            for (char axis : kind.mirror_axes)
                copies.push_back({std::string("mirror_") + axis,
                                  std::string("a | mirror(\"") + axis + "\", union=false)"});
        if (family == Copy::Move)
            for (const char* f : {"1e-12", "1e-9", "1e-7"})
                copies.push_back({std::string("move_") + f, std::string("a | move(") + f + " * size, 0.6 * " +
                                                                f + " * size, 0.3 * " + f + " * size)"});
        if (family == Copy::TurnScale) {
            if (!kind.turn.empty()) copies.push_back({"turn", "a | " + kind.turn});
            for (const char* f : {"1 + 1e-12", "1 - 1e-12"})
                copies.push_back({std::string("scale_") + (f[2] == '+' ? "up" : "down"),
                                  std::string("a | scale(") + f + ")"});
        }
        for (const auto& [copy, expr] : copies)
            for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
                const std::string script =
                    "a = " + kind.script + "\nsize = " + kind.thickness + "\nb = " + expr + "\n";
                out.push_back(
                    {kind.name + "_" + copy + "_" + std::to_string(static_cast<int>(op)), script, op});
            }
    }
    return out;
}

// Operands that touch along faces and edges: gussets and ribs flush with walls, parts stacked
// face to face, bosses on plates, flush pockets; also in a turned frame, where the contact is
// flush only up to rounding.
std::vector<Case> flush() {
    const std::string base =
        "base = box(60, 40, 5) | align_z0(0)\n"
        "wall = box(5, 40, 50) | align_z0(0) | move(-27.5, 0, 0)\n"
        "gusset = extrude2d([(0, 0), (25, 0), (0, 25)], -2.5, 2.5) | rot(90, 0, 0) | move(-25, 0, 5)\n"
        "holes = cyl(3.2, 20, segs=24, at=[(0, -12, 0), (0, 12, 0), (20, -12, 0), (20, 12, 0)])\n";
    struct Pair {
        std::string name, a, b;
        BooleanOp op;
    };
    const std::vector<Pair> pairs = {
        {"bracket_gusset", "base | add(wall) | cut(holes)", "gusset", BooleanOp::Union},
        {"gusset_bracket", "gusset", "base | add(wall) | cut(holes)", BooleanOp::Union},
        {"gusset_wall", "gusset", "wall", BooleanOp::Union},
        {"bracket_wall", "base | cut(holes)", "wall", BooleanOp::Union},
        {"rib_on_wall", "base | add(wall)", "box(20, 2, 10) | align_z0(5) | move(-15, 10, 0)",
         BooleanOp::Union},
        {"ribs_on_wall", "base | add(wall)", "box(20, 2, 10, at=[(-15, -10, 10), (-15, 10, 10)])",
         BooleanOp::Union},
        {"stacked_boxes", "box(4, 3, 1) | align_z0(0)", "box(2, 2, 1) | align_z0(1) | move(0.5, 0.25, 0)",
         BooleanOp::Union},
        {"stacked_same", "box(4, 3, 1) | align_z0(0)", "box(4, 3, 1) | align_z0(1)", BooleanOp::Union},
        {"side_by_side", "box(4, 3, 1)", "box(4, 3, 1) | move(4, 1, 0)", BooleanOp::Union},
        {"stacked_cyls", "cyl(1, 2, segs=24) | align_z0(0)", "cyl(1, 2, segs=24) | align_z0(2)",
         BooleanOp::Union},
        {"boss_on_plate", "box(30, 20, 3) | align_z0(0)", "cyl(4, 6, segs=32) | align_z0(3) | move(5, 2, 0)",
         BooleanOp::Union},
        {"bosses_on_plate", "box(30, 20, 3) | align_z0(0)",
         "cyl(2, 4, segs=24, at=[(-10, -5, 5), (10, -5, 5), (-10, 5, 5), (10, 5, 5)])", BooleanOp::Union},
        {"boss_in_plate", "box(30, 20, 3) | align_z0(0)", "cyl(4, 6, segs=32) | align_z0(0) | move(5, 2, 0)",
         BooleanOp::Union},
        {"pocket_flush", "box(30, 20, 3) | align_z0(0)", "box(10, 8, 1) | align_z0(2) | move(4, 3, 0)",
         BooleanOp::Difference},
        {"slot_through_edge", "box(30, 20, 3) | align_z0(0)", "box(10, 20, 3) | align_z0(0)",
         BooleanOp::Difference},
        {"step_cut", "box(30, 20, 3) | align_z0(0)", "box(15, 20, 1) | align_z0(2) | move(7.5, 0, 0)",
         BooleanOp::Difference},
        {"stack_common", "box(4, 3, 1) | align_z0(0)", "box(2, 2, 2) | align_z0(0) | move(1, 0.5, 0)",
         BooleanOp::Intersection},
    };
    std::vector<Case> out;
    for (const std::string turn : {"", " | rot(0, 0, 37)", " | rot(21, 0, 43)"}) {
        const std::string tag =
            turn.empty() ? "" : (turn.find("21") == std::string::npos ? "_turned" : "_tilted");
        for (const Pair& p : pairs)
            out.push_back({p.name + tag, base + "a = " + p.a + turn + "\nb = " + p.b + turn + "\n", p.op});
    }
    return out;
}

// Close but distinct geometry: cubes e apart and overlapping by e; a cutter e above the top and e
// into it; a slot e wide; a wall e thick; a skin A - A·(1 - e); a shaft in a bore with radial
// clearance e; 64-gon cylinders whose facing vertices are e apart or overlap by e; spheres whose
// poles are e apart or overlap by e; a tool whose bottom face is hinged on the part's top and
// tilted by e radians. Each united, cut and intersected, at part sizes 1 and 1000 at the origin
// and size 1 at (1e4, 1e4, 1e4), with e from 1e-8 to 1e-3 of the part's size.
std::vector<Case> close_geometry() {
    auto n = [](double x) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", x);
        return std::string(buf);
    };
    auto move = [&](double x, double y, double z) { return " | move(" + n(x) + ", " + n(y) + ", " + n(z) + ")"; };
    struct Family {
        std::string name;
        // The part, the tool and the thin feature's volume for size s and e (absolute).
        std::function<std::string(double s, double e)> a, b;
        std::function<double(double s, double e)> thin;
    };
    auto cube = [&](double s) { return "box(" + n(s) + ", " + n(s) + ", " + n(s) + ")"; };
    const double pi = std::numbers::pi;
    const std::vector<Family> families = {
        {"cubes_apart", [&](double s, double) { return cube(s); },
         [&](double s, double e) { return cube(s) + move(s + e, 0.3 * s, 0.2 * s); },
         [](double s, double e) { return e * 0.56 * s * s; }},
        {"cubes_overlap", [&](double s, double) { return cube(s); },
         [&](double s, double e) { return cube(s) + move(s - e, 0.3 * s, 0.2 * s); },
         [](double s, double e) { return e * 0.56 * s * s; }},
        {"cutter_above", [&](double s, double) { return cube(s); },
         [&](double s, double e) { return cube(s / 2) + move(0.1 * s, -0.05 * s, 0.75 * s + e); },
         [](double s, double e) { return e * s * s / 4; }},
        {"cutter_into", [&](double s, double) { return cube(s); },
         [&](double s, double e) { return cube(s / 2) + move(0.1 * s, -0.05 * s, 0.75 * s - e); },
         [](double s, double e) { return e * s * s / 4; }},
        {"slot", [&](double s, double) { return cube(s); },
         [&](double s, double e) { return "box(" + n(e) + ", " + n(2 * s) + ", " + n(s / 2) + ")" + move(0.1 * s, 0, s / 2); },
         [](double s, double e) { return e * s * s / 4; }},
        {"wall", [&](double s, double) { return cube(s); },
         [&](double s, double e) { return "box(" + n(s) + ", " + n(2 * s) + ", " + n(2 * s) + ")" + move(-e, 0, 0); },
         [](double s, double e) { return e * s * s; }},
        {"skin", [&](double s, double) { return cube(s); }, [&](double s, double e) { return cube(s - e); },
         [](double s, double e) { return s * s * s - (s - e) * (s - e) * (s - e); }},
        {"shaft", [&](double s, double) { return cube(s) + " | cut(cyl(" + n(s / 4) + ", " + n(2 * s) + ", segs=48))"; },
         [&](double s, double e) { return "cyl(" + n(s / 4 - e) + ", " + n(0.8 * s) + ", segs=48)"; },
         [&](double s, double e) { return e * 2 * pi * s / 4 * 0.8 * s; }},
        {"cyls_apart", [&](double s, double) { return "cyl(" + n(s / 4) + ", " + n(s) + ", segs=64)"; },
         [&](double s, double e) { return "cyl(" + n(s / 4) + ", " + n(s) + ", segs=64)" + move(s / 2 + e, 0, 0); },
         [&](double s, double e) { return e * e * s / (2 * std::tan(pi / 64)); }},
        {"cyls_overlap", [&](double s, double) { return "cyl(" + n(s / 4) + ", " + n(s) + ", segs=64)"; },
         [&](double s, double e) { return "cyl(" + n(s / 4) + ", " + n(s) + ", segs=64)" + move(s / 2 - e, 0, 0); },
         [&](double s, double e) { return e * e * s / (2 * std::tan(pi / 64)); }},
        {"spheres_apart", [&](double s, double) { return "sphere(" + n(s / 2) + ", segs=32)"; },
         [&](double s, double e) { return "sphere(" + n(s / 2) + ", segs=32)" + move(0, 0, s + e); },
         [&](double, double e) { return pi / 12 * e * e * e / std::pow(std::tan(pi / 32), 2); }},
        {"spheres_overlap", [&](double s, double) { return "sphere(" + n(s / 2) + ", segs=32)"; },
         [&](double s, double e) { return "sphere(" + n(s / 2) + ", segs=32)" + move(0, 0, s - e); },
         [&](double, double e) { return pi / 12 * e * e * e / std::pow(std::tan(pi / 32), 2); }},
        // e is the tilt in radians here; the wedge on each side of the hinge holds s³·e/64.
        {"hinge", [&](double s, double) { return cube(s); },
         [&](double s, double e) {
             return cube(s / 2) + move(0, 0, s / 4) + " | rot(" + n(e / s * 180 / pi) + ", 0, 0)" + move(0.1 * s, 0, s / 2);
         },
         [](double s, double e) { return s * s * e / 64; }},
    };
    struct Place {
        std::string name;
        double size;
        Vec3 at;
    };
    const std::vector<Place> places = {{"s1", 1, {0, 0, 0}}, {"s1000", 1000, {0, 0, 0}}, {"far", 1, {1e4, 1e4, 1e4}}};
    std::vector<Case> out;
    for (const Family& f : families)
        for (const Place& p : places)
            for (double rel : {1e-8, 1e-7, 1e-6, 3e-6, 1e-5, 1e-4, 1e-3}) {
                const double e = rel * p.size;
                const std::string at = p.at[0] == 0 ? "" : move(p.at[0], p.at[1], p.at[2]);
                const std::string script = "a = " + f.a(p.size, e) + at + "\nb = " + f.b(p.size, e) + at + "\n";
                char tag[16];
                std::snprintf(tag, sizeof tag, "%g", rel);
                for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection})
                    out.push_back({f.name + "_" + p.name + "_" + tag + "_" + std::to_string(static_cast<int>(op)),
                                   script, op, Close{rel, f.thin(p.size, e), p.at}});
            }
    return out;
}

// Generated pairs of everyday solids, compared with Manifold: a part against a copy of itself
// moved, turned or scaled by e; solids of equal nominal radius and unequal segment counts;
// solids that face each other e apart or overlap by e (sphere poles, cylinder sides, stacked
// tori, a ball on a box); curved solids against curved solids in general position. Each pair is
// turned at random, made 1 or 1000 large and placed at the origin, 1e4 or 1e5 away, with e from
// 1e-8 to 1e-3 of the size; each is united, cut and intersected. `scripts` pairs from `seed`.
std::vector<Case> generated_pairs(std::uint64_t seed, int scripts) {
    auto n = [](double x) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", x);
        return std::string(buf);
    };
    Lcg rng{seed};
    auto segs = [&](std::initializer_list<int> from) {
        return *(from.begin() + rng.pick(0, static_cast<int>(from.size()) - 1));
    };
    auto unit = [&] {
        for (;;) {
            const Vec3 u{rng.in(-1, 1), rng.in(-1, 1), rng.in(-1, 1)};
            const double l = length(u);
            if (l > 0.2 && l <= 1) return u / l;
        }
    };
    // Solids about the origin, about a unit across.
    const std::vector<std::string> kinds = {"box", "cyl", "sphere", "torus", "revolve", "loft", "sweep", "holed"};
    auto solid = [&](const std::string& kind, int s) {
        const std::string sg = ", segs=" + std::to_string(s);
        if (kind == "box") return std::string("box(1, 0.8, 0.6)");
        if (kind == "cyl") return "cyl(0.4, 1" + sg + ")";
        if (kind == "sphere") return "sphere(0.5" + sg + ")";
        if (kind == "torus") return "torus(0.6, 0.2" + sg + ")";
        if (kind == "revolve") return "revolve([(0.2, -0.5), (0.5, -0.2), (0.45, 0.3), (0.25, 0.5)]" + sg + ")";
        if (kind == "loft")
            return std::string("loft([(-0.5, [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]), (0, [(-0.3, -0.3), "
                               "(0.3, -0.3), (0.3, 0.3), (-0.3, 0.3)]), (0.5, [(-0.4, -0.4), (0.4, -0.4), (0.4, 0.4), "
                               "(-0.4, 0.4)])])");
        if (kind == "sweep")
            return std::string("sweep([(-0.15, -0.15), (0.15, -0.15), (0.15, 0.15), (-0.15, 0.15)], [(0, 0, -0.5), "
                               "(0.2, 0.1, 0), (0, 0.3, 0.5)])");
        return std::string("box(1) | cut(cyl(0.2, 2" + sg + ")) | cut(cyl(0.1, 2, segs=16, axis=\"x\"))");
    };
    const std::array<double, 7> rels = {1e-8, 1e-7, 1e-6, 3e-6, 1e-5, 1e-4, 1e-3};
    std::vector<Case> out;
    for (int i = 0; i < scripts; ++i) {
        const int family = i % 6;
        const double rel = rels[static_cast<std::size_t>(rng.pick(0, 6))];
        std::string a, b, tag;
        double e = 1.0; // general position unless the family makes something thin
        const double sign = rng.next() < 0.5 ? -1.0 : 1.0;
        if (family <= 2) {
            // A part against a copy of itself moved, turned or scaled by e.
            const std::string kind = kinds[static_cast<std::size_t>(rng.pick(0, 7))];
            a = solid(kind, segs({24, 32, 48}));
            e = rel;
            if (family == 0) {
                const Vec3 u = unit() * rel;
                b = "a0 | move(" + n(u[0]) + ", " + n(u[1]) + ", " + n(u[2]) + ")";
                tag = "move_" + kind;
            } else if (family == 1) {
                // Points half a unit from the centre move by about e.
                const Vec3 u = unit() * (2 * rel * 180 / std::numbers::pi);
                b = "a0 | rot(" + n(u[0]) + ", " + n(u[1]) + ", " + n(u[2]) + ")";
                tag = "turn_" + kind;
            } else {
                b = "a0 | scale(" + n(1 + sign * 2 * rel) + ")";
                tag = "scale_" + kind;
            }
        } else if (family == 3) {
            // Equal nominal radii, unequal segment counts.
            const int s1 = segs({16, 24, 32, 48, 64});
            int s2 = s1;
            while (s2 == s1) s2 = segs({16, 24, 32, 48, 64});
            switch (rng.pick(0, 2)) {
            case 0:
                a = "cyl(0.4, 1, segs=" + std::to_string(s1) + ")";
                b = "cyl(0.4, 1.4, segs=" + std::to_string(s2) + ") | rot(0, 0, " + n(rng.in(0, 30)) + ") | move(0, 0, " +
                    n(rng.in(-0.3, 0.3)) + ")";
                tag = "coaxial_cyls";
                break;
            case 1: {
                const Vec3 u = unit() * rel;
                a = "sphere(0.5, segs=" + std::to_string(s1) + ")";
                b = "sphere(0.5, segs=" + std::to_string(s2) + ") | move(" + n(u[0]) + ", " + n(u[1]) + ", " + n(u[2]) + ")";
                e = rel;
                tag = "spheres_segs";
                break;
            }
            default:
                a = "torus(0.6, 0.2, segs=" + std::to_string(std::min(s1, 48)) + ")";
                b = "torus(0.6, 0.2, segs=" + std::to_string(std::min(s2, 48)) + ") | move(0, 0, " + n(rng.in(-0.1, 0.1)) + ")";
                tag = "tori_segs";
                break;
            }
        } else if (family == 4) {
            // Solids facing each other e apart (sign > 0) or overlapping by e.
            e = rel;
            const double gap = sign * rel;
            const int s1 = segs({24, 32, 48}), s2 = segs({24, 32, 48, 64});
            switch (rng.pick(0, 3)) {
            case 0:
                a = "sphere(0.5, segs=" + std::to_string(s1) + ")";
                b = "sphere(0.5, segs=" + std::to_string(s2) + ") | move(0, 0, " + n(1 + gap) + ")";
                tag = "sphere_poles";
                break;
            case 1:
                a = "cyl(0.4, 1, segs=" + std::to_string(s1) + ")";
                b = "cyl(0.4, 1, segs=" + std::to_string(s2) + ") | move(" + n(0.8 + gap) + ", 0, " + n(rng.in(-0.3, 0.3)) + ")";
                tag = "cyl_sides";
                break;
            case 2:
                a = "torus(0.6, 0.2, segs=" + std::to_string(s1) + ")";
                b = "torus(0.6, 0.2, segs=" + std::to_string(s1) + ") | move(0, 0, " + n(0.4 + gap) + ")";
                tag = "stacked_tori";
                break;
            default:
                a = "box(1, 1, 1)";
                b = "sphere(0.5, segs=" + std::to_string(s2) + ") | move(" + n(rng.in(-0.2, 0.2)) + ", " +
                    n(rng.in(-0.2, 0.2)) + ", " + n(1 + gap) + ")";
                tag = "ball_on_box";
                break;
            }
        } else {
            // Curved against curved in general position.
            const std::array<std::string, 6> curved = {"sphere", "torus", "revolve", "loft", "sweep", "cyl"};
            const std::string ka = curved[static_cast<std::size_t>(rng.pick(0, 5))];
            const std::string kb = curved[static_cast<std::size_t>(rng.pick(0, 5))];
            a = solid(ka, segs({24, 32, 40}));
            b = solid(kb, segs({20, 28, 36})) + " | rot(" + n(rng.in(-180, 180)) + ", " + n(rng.in(-180, 180)) + ", " +
                n(rng.in(-180, 180)) + ") | move(" + n(rng.in(-0.4, 0.4)) + ", " + n(rng.in(-0.4, 0.4)) + ", " +
                n(rng.in(-0.4, 0.4)) + ")";
            tag = ka + "_" + kb;
        }
        // The same turn, size and place for both.
        const double size = rng.next() < 0.3 ? 1000.0 : 1.0;
        const double far = std::array<double, 3>{0.0, 1e4, 1e5}[static_cast<std::size_t>(rng.pick(0, 2))];
        const Vec3 at = far == 0 ? Vec3{0, 0, 0}
                                 : Vec3{(rng.next() < 0.5 ? -far : far) * rng.in(0.5, 1), (rng.next() < 0.5 ? -far : far) * rng.in(0.5, 1),
                                        (rng.next() < 0.5 ? -far : far) * rng.in(0.5, 1)};
        std::string place = " | rot(" + n(rng.in(-180, 180)) + ", " + n(rng.in(-180, 180)) + ", " + n(rng.in(-180, 180)) + ")";
        if (size != 1) place = " | scale(" + n(size) + ")" + place;
        if (far != 0) place += " | move(" + n(at[0]) + ", " + n(at[1]) + ", " + n(at[2]) + ")";
        const std::string script = "a0 = " + a + "\nb0 = " + b + "\na = a0" + place +
                                   "\nb = b0" + place + "\n";
        char name[96];
        std::snprintf(name, sizeof name, "%s_%g_%s%s_%d", tag.c_str(), e == 1.0 ? 0.0 : e, size == 1 ? "s1" : "s1000",
                      far == 0 ? "" : (far == 1e4 ? "_far1e4" : "_far1e5"), i);
        for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection})
            out.push_back({std::string(name) + "_" + std::to_string(static_cast<int>(op)), script, op, Close{e, -1.0, at}});
    }
    return out;
}

// Gaps, walls and overlaps below the weld distance and just above it, as a script builds them:
// cubes and 64-gon cylinders side by side e apart or overlapping by e, 64-gon cylinders stacked
// on one axis e apart or overlapping by e and a sleeve e thick around one, grilles of square
// holes with walls e thick between them (the holes' cutters placed with at=[...], so their union
// runs first), combs of slots with such walls, a slot e wide. Each pair is united, cut and
// intersected, both turned at random (or not), made 1 or 1000 large and placed at the origin or
// 1e4 away; e from 1e-8 to 2e-6 of the size.
std::vector<Case> thin_geometry(std::uint64_t seed) {
    auto n = [](double x) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", x);
        return std::string(buf);
    };
    auto box = [&](double x, double y, double z) { return "box(" + n(x) + ", " + n(y) + ", " + n(z) + ")"; };
    auto move = [&](double x, double y, double z) { return " | move(" + n(x) + ", " + n(y) + ", " + n(z) + ")"; };
    auto cyl = [&](double r, double h) { return "cyl(" + n(r) + ", " + n(h) + ", segs=64)"; };
    // Copies of `shape` at the points (x, y, 0) of a grid of `nx` by `ny` with pitch `pitch`.
    auto grid = [&](const std::string& shape, int nx, int ny, double pitch) {
        std::string at;
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j)
                at += (at.empty() ? "(" : ", (") + n((i - (nx - 1) / 2.0) * pitch) + ", " +
                      n((j - (ny - 1) / 2.0) * pitch) + ", 0)";
        return shape.substr(0, shape.size() - 1) + ", at=[" + at + "])";
    };
    struct Family {
        std::string name;
        std::function<std::string(double s, double e)> a, b;
    };
    const std::vector<Family> families = {
        {"cubes_apart", [&](double s, double) { return box(s, s, s); },
         [&](double s, double e) { return box(s, s, s) + move(s + e, 0.3 * s, 0.2 * s); }},
        {"cubes_overlap", [&](double s, double) { return box(s, s, s); },
         [&](double s, double e) { return box(s, s, s) + move(s - e, 0.3 * s, 0.2 * s); }},
        {"cyls_apart", [&](double s, double) { return cyl(s / 4, s); },
         [&](double s, double e) { return cyl(s / 4, s) + move(s / 2 + e, 0, 0.1 * s); }},
        {"cyls_overlap", [&](double s, double) { return cyl(s / 4, s); },
         [&](double s, double e) { return cyl(s / 4, s) + move(s / 2 - e, 0, 0.1 * s); }},
        {"coaxial_apart", [&](double s, double) { return cyl(s / 4, s); },
         [&](double s, double e) { return cyl(s / 5, s / 2) + move(0, 0, 0.75 * s + e); }},
        {"coaxial_overlap", [&](double s, double) { return cyl(s / 4, s); },
         [&](double s, double e) { return cyl(s / 5, s / 2) + move(0, 0, 0.75 * s - e); }},
        {"sleeve", [&](double s, double) { return cyl(s / 4, s); },
         [&](double s, double e) { return cyl(s / 4 + e, s / 2); }},
        {"grille", [&](double s, double) { return box(1.2 * s, 1.2 * s, s / 6); },
         [&](double s, double e) { return grid(box(s / 6, s / 6, s / 2), 4, 4, s / 6 + e); }},
        {"comb", [&](double s, double) { return box(s, s, s / 6); },
         [&](double s, double e) { return grid(box(s / 8, 1.2 * s, s / 2), 4, 1, s / 8 + e); }},
        {"slot", [&](double s, double) { return box(s, s, s); },
         [&](double s, double e) { return box(e, 2 * s, s / 2) + move(0.1 * s, 0, s / 2); }},
    };
    Lcg rng{seed};
    std::vector<Case> out;
    for (const Family& f : families)
        for (double rel : {1e-8, 1e-7, 3e-7, 1e-6, 2e-6})
            for (int k = 0; k < 2; ++k) {
                const double size = rng.next() < 0.3 ? 1000.0 : 1.0;
                const bool far = rng.next() < 0.3;
                const bool turned = rng.next() < 0.7;
                const double e = rel * size;
                std::string place;
                if (turned)
                    place = " | rot(" + n(rng.in(-180, 180)) + ", " + n(rng.in(-180, 180)) + ", " +
                            n(rng.in(-180, 180)) + ")";
                const Vec3 at = far ? Vec3{1e4, -1e4, 1e4} : Vec3{0, 0, 0};
                if (far) place += move(at[0], at[1], at[2]);
                const std::string script = "a = " + f.a(size, e) + place + "\nb = " + f.b(size, e) + place + "\n";
                char name[96];
                std::snprintf(name, sizeof name, "%s_%g_%s%s%s_%d", f.name.c_str(), rel, size == 1 ? "s1" : "s1000",
                              turned ? "_turned" : "", far ? "_far" : "", k);
                for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection})
                    out.push_back({std::string(name) + "_" + std::to_string(static_cast<int>(op)), script, op,
                                   Close{rel, -1.0, at, f.name == "slot" && rel < 1e-6}, false, true});
            }
    return out;
}

void write_operand(std::ostream& os, const Mesh& m, const Vec3& origin) {
    for (const Vec3& p0 : m.positions) {
        const Vec3 p = p0 - origin;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
        os << buf;
    }
    for (const Tri& t : triangles(m)) os << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
    os << "-\n";
}

// Close geometry from twice the weld distance up must come out of the first attempt as the exact
// operation's solid; below it the snap may merge what it merges.
constexpr double close_resolved = 2e-6;

// The volume the boolean may merge between a part and a copy of it (the same faces, moved, turned
// or scaled): a pair of faces whose corners lie closer than the contact tests' plane tolerance
// (1e-7 in the boolean's conditioned units, the conditioning repeated here) lies in one plane for
// it, and the slab between them closes, as any gap below the weld distance may. A copy moved by
// microns has such pairs wherever its faces run nearly along the move. Zero for other operands.
double merged_slabs(const Mesh& a, const Mesh& b) {
    if (a.positions.size() != b.positions.size() || a.faces.size() != b.faces.size()) return 0.0;
    for (std::size_t f = 0; f < a.faces.size(); ++f)
        if (a.faces[f].vertex_indices != b.faces[f].vertex_indices) return 0.0;
    const BoundingBox ba = bounding_box(a.positions), bb = bounding_box(b.positions);
    BoundingBox both = ba;
    both.include(bb.min);
    both.include(bb.max);
    double L = 0.0;
    for (int k = 0; k < 3; ++k) L = std::max(L, both.max[k] - both.min[k]);
    double m = L;
    for (const BoundingBox* x : {&ba, &bb})
        for (int k = 0; k < 3; ++k)
            if (const double e = x->max[k] - x->min[k]; e > 1e-12 * L && e < m) m = e;
    const double t = 32.0 * m, scale = t < L ? std::max(t, L / 1e6) : L;
    const Vec3 centre = (both.min + both.max) * 0.5;
    const bool conditioned = scale < 0.25 || scale > 8 || length(centre) > 1000 || t < L;
    const double reach = 1e-7 * (conditioned ? scale : 1.0);
    double merged = 0.0;
    for (const Tri& t3 : triangles(a)) {
        const Vec3 n = cross(a.positions[t3[1]] - a.positions[t3[0]], a.positions[t3[2]] - a.positions[t3[0]]);
        const double len = length(n);
        if (!(len > 0.0)) continue;
        double gap = 0.0;
        for (std::size_t v : t3) gap = std::max(gap, std::abs(dot(n, b.positions[v] - a.positions[v])) / len);
        if (gap < reach) merged += gap * 0.5 * len;
    }
    return merged;
}

// Runs the cases, checks each result, and compares all volumes (and, for close geometry, shells
// and Euler characteristic) with Manifold in one run. Returns how many of the booleans needed a
// perturbed retry.
// How a table takes a result that is not the exact one: never (every boolean must agree, and
// close geometry from twice the weld distance up in the first attempt), or as a refusal, an error
// that says the boolean failed, and a retried result that is sound (each printed and counted,
// a wrong result still fails).
enum class Demand { Exact, ExactOrRefused };

std::size_t run_table(const std::vector<Case>& cases, Demand demand = Demand::Exact) {
    std::size_t known = 0;
    // A failure of a case, or its line in the log when its family's faults are known.
    auto failure = [&](const Case& c, const std::string& what) {
        if (c.known_fault) {
            ++known;
            std::printf("known fault: %s\n", what.c_str());
        } else {
            ADD_FAILURE() << what;
        }
    };
    auto text = [](auto&&... parts) {
        std::ostringstream os;
        (os << ... << parts);
        return os.str();
    };
    zarn::testkit::TempDir dir("boolean-table");
    const auto file = dir.path() / "cases.txt";
    std::ofstream os(file);
    struct Ours {
        const Case* c;
        double volume, part_volume, whole;
        std::size_t shells;
        long euler;
        double merged; // merged_slabs of the operands
    };
    std::map<std::string, Ours> ours;
    std::map<std::string, bool> sound;
    std::size_t retried = 0, refused = 0;
    double worst_resolved = 0.0, worst_merged = 0.0; // close cases: volume error over its bound
    for (const Case& c : cases) {
        Scene scene;
        add_assets(scene);
        std::string ran = test::run_on(scene, c.script);
        // A generated operand the part checks refuse is still an operand: the boolean's result is
        // what is compared (the refusal is noted).
        if (!ran.empty() && c.close && c.close->thin < 0 && !c.committed) {
            std::printf("operand refused by the part checks: %s: %s\n", c.name.c_str(), ran.c_str());
            scene = Scene{};
            scene.strict = false;
            ran = test::run_on(scene, c.script);
        }
        if (!ran.empty() && c.committed) {
            failure(c, text(c.name, ": the operands' script failed: ", ran, "\n", c.script));
            continue;
        }
        EXPECT_EQ(ran, "") << c.name << ":\n" << c.script;
        if (!ran.empty()) return retried;
        const Mesh& a = *scene.parts.at("a");
        const Mesh& b = *scene.parts.at("b");
        const auto measured = boolean_mesh_measured(a, b, c.op, std::nullopt, 1);
        sound[c.name] = false;
        if (!measured) {
            if (c.close && c.close->thin_tool &&
                measured.error().find("is beyond what the boolean tolerance resolves") != std::string::npos) {
                ++refused;
                sound.erase(c.name);
                std::printf("refused (the tool is thinner than the weld distance): %s: %s\n", c.name.c_str(),
                            measured.error().c_str());
                continue;
            }
            if (demand == Demand::ExactOrRefused &&
                measured.error().find("(boolean failed; rescale or split the operation)") != std::string::npos) {
                ++refused;
                sound.erase(c.name);
                std::printf("refused: %s: %s\n", c.name.c_str(), measured.error().c_str());
                continue;
            }
            failure(c, text(c.name, ": ", measured.error(), "\n", c.script));
            continue;
        }
        const bool resolved = c.close && c.close->e >= close_resolved;
        if (measured->attempts > 1) {
            ++retried;
            std::printf("retried (%zu attempts): %s\n", measured->attempts, c.name.c_str());
            if (resolved && demand == Demand::Exact) {
                failure(c, text(c.name, ": the first attempt did not resolve it\n", c.script));
                continue;
            }
        }
        const Mesh* r = &measured->mesh;
        const auto tris = triangles(*r);
        // An empty result stands when Manifold's volume is nothing next to the part's.
        if (tris.empty() && c.op != BooleanOp::Union) {
            sound[c.name] = true;
        } else if (!closed(tris)) {
            failure(c, text(c.name, ": the result is not closed\n", c.script));
            continue;
        } else if (const std::size_t bad = crossing_pairs(*r, tris)) {
            failure(c, text(c.name, ": ", bad, " pairs of faces cross or fold over\n", c.script));
            continue;
        }
        if (c.committed && !tris.empty()) {
            Scene strict;
            if (auto kept = commit_part(strict, "r", clone_mesh(*r)); !kept) {
                failure(c, text(c.name, ": the commit refused the result: ", kept.error().text(), "\n", c.script));
                continue;
            }
        }
        sound[c.name] = true;
        const Vec3 origin = c.close ? c.close->origin : Vec3{0.0, 0.0, 0.0};
        const double va = volume(a, triangles(a), origin), vb = volume(b, triangles(b), origin);
        const auto [shells, euler] = shells_and_euler(tris);
        ours[c.name] = {&c, tris.empty() ? 0.0 : volume(*r, tris, origin), va, std::abs(va) + std::abs(vb), shells,
                        euler, c.close ? merged_slabs(a, b) : 0.0};
        os << c.name << ' ' << static_cast<int>(c.op) << ' ' << a.positions.size() << ' '
           << b.positions.size() << (c.close ? " exact" : "") << '\n';
        write_operand(os, a, origin);
        write_operand(os, b, origin);
    }
    os.close();
    const auto ran = test::run_command(
        "node " + test::shell_quote(std::string(ZARN_SOURCE_DIR) + "/testing/npm/manifold-volumes.js") + " " +
        test::shell_quote(file.string()));
    EXPECT_EQ(ran.status, 0) << ran.output;
    if (ran.status != 0) return retried;
    std::istringstream lines(ran.output);
    std::string line;
    std::size_t agreed = 0, left_out = 0, known_off = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue; // the oracle's answer to a table whose every case was refused
        std::istringstream ls(line);
        std::string name, value;
        std::size_t their_shells = 0;
        long their_euler = 0;
        ls >> name >> value >> their_shells >> their_euler;
        if (value == "error") {
            // Manifold reads float32 positions first: an operand of ours with two vertices closer
            // than that (a union of copies a few e-7 apart) cannot be given to it exactly.
            if (ours.at(name).c->committed && line.find("two vertices round to") != std::string::npos) {
                ++left_out;
                sound.erase(name);
                std::printf("left out (Manifold cannot take the operand in doubles): %s\n", name.c_str());
                continue;
            }
            ADD_FAILURE() << name << ": Manifold refused an operand: " << line;
            sound[name] = false;
            continue;
        }
        const double theirs = std::stod(value);
        const Ours& o = ours.at(name);
        const double mine = o.volume;
        // In doubles Manifold also gives A - B, A ∩ B and B - A: a case where those do not add up
        // to the operands says nothing about ours.
        std::array<double, 5> pieces{}; // va, vb, a - b, a ∩ b, b - a
        const bool all_pieces = static_cast<bool>(ls >> pieces[0] >> pieces[1] >> pieces[2] >> pieces[3] >> pieces[4]);
        if (all_pieces && (std::abs(pieces[2] + pieces[3] - pieces[0]) > 1e-9 * o.whole ||
                           std::abs(pieces[4] + pieces[3] - pieces[1]) > 1e-9 * o.whole)) {
            ++left_out;
            sound.erase(name);
            std::printf("left out (Manifold's A - B + A∩B is not A): %s\n", name.c_str());
            continue;
        }
        bool ok;
        if (const auto& close = o.c->close) {
            // Resolved: to 1e-9 of the operands or 0.1 % of the thin feature, with Manifold's shells
            // and Euler characteristic. Merged by the snap: by no more than the snap moved.
            const bool resolved = close->e >= close_resolved;
            double thin = close->thin;
            if (thin < 0) {
                thin = 0;
                for (double v : {pieces[2], pieces[3], pieces[4]})
                    if (v > 1e-12 * o.whole && (thin == 0 || v < thin)) thin = v;
            }
            double bound = std::max(1e-9 * o.whole, 1e-3 * thin) + o.merged;
            if (!resolved) bound = std::max(bound, 20 * close->e * o.whole);
            const double error = std::abs(mine - theirs) / bound;
            double& worst = resolved ? worst_resolved : worst_merged;
            worst = std::max(worst, error);
            ok = error <= 1.0;
            if (resolved && (o.shells != their_shells || o.euler != their_euler)) {
                const std::string what = text(name, ": ", o.shells, " shells, Euler characteristic ", o.euler,
                                              "; Manifold ", their_shells, ", ", their_euler, "\n", o.c->script);
                if (o.c->known_shells) {
                    ++known;
                    sound[name] = false;
                    std::printf("known fault: %s\n", what.c_str());
                } else {
                    ok = false;
                    failure(*o.c, what);
                }
            }
        } else {
            // Relative to the part where the exact result is next to nothing (a part cut by itself).
            const double scale = std::max(std::abs(theirs), mine == 0.0 ? std::abs(o.part_volume) : 0.0);
            ok = std::abs(mine - theirs) <= 1e-6 * scale;
        }
        if (ok) {
            ++agreed;
        } else {
            if (o.c->known_fault) ++known_off;
            sound[name] = false;
            failure(*o.c, text(name, ": volume ", std::setprecision(17), mine, ", Manifold ", theirs, "\n", o.c->script));
        }
    }
    std::size_t good = 0;
    for (const auto& [name, ok] : sound) good += ok;
    EXPECT_EQ(agreed + left_out + known_off, ours.size());
    const std::size_t compared = cases.size() - left_out;
    std::printf("sound results: %zu/%zu (%.1f%%), %zu retried, %zu left out, %zu refused, %zu known faults\n", good,
                compared, 100.0 * static_cast<double>(good) / static_cast<double>(compared), retried, left_out, refused,
                known);
    if (worst_resolved > 0 || worst_merged > 0)
        std::printf("worst volume error over its bound: %.3g resolved, %.3g merged by the snap\n", worst_resolved,
                    worst_merged);
    return retried;
}

TEST(BooleanTable, PlatesWithRowsAndGridsOfHoles) {
    run_table(plate_holes());
}
TEST(BooleanTable, CounterboresAndCountersinks) {
    run_table(counterbores());
}
TEST(BooleanTable, EngravedAndEmbossedGlyphs) {
    run_table(glyphs());
}
TEST(BooleanTable, EqualRadiusJunctions) {
    run_table(junctions());
}
TEST(BooleanTable, SequentialDimples) {
    run_table(dimples());
}
TEST(BooleanTable, DieWithTwentyOnePips) {
    run_table(die());
}
// Neither family may need a perturbed retry: its perturbation would reach the result.
TEST(BooleanTable, MirrorImagesOfSymmetricParts) {
    EXPECT_EQ(run_table(coincident(Copy::Mirror)), 0u);
}
TEST(BooleanTable, CopiesMovedByNextToNothing) {
    EXPECT_EQ(run_table(coincident(Copy::Move)), 0u);
}
TEST(BooleanTable, CopiesTurnedOrScaledOntoThemselves) {
    EXPECT_EQ(run_table(coincident(Copy::TurnScale)), 0u);
}
TEST(BooleanTable, FlushContacts) {
    EXPECT_EQ(run_table(flush()), 0u);
}
// From twice the weld distance up, every case is exact in the first attempt (run_table fails any
// that is retried).
TEST(BooleanTable, CloseButDistinctGeometry) {
    run_table(close_geometry());
}

// A part against a copy of itself scaled by 1 +- 2e about a point beside it: the copy's vertices
// near that point lie within the weld distance of the part's and the far ones beyond it, so a
// snap of the near ones alone would bend the copy into another solid (a fifth of the sliver lost,
// or a result the boolean refuses).
TEST(BooleanTable, CopiesScaledAboutAPointBesideThem) {
    const std::string sweep = "a0 = sweep([(-0.15, -0.15), (0.15, -0.15), (0.15, 0.15), (-0.15, 0.15)], [(0, 0, -0.5), "
                              "(0.2, 0.1, 0), (0, 0.3, 0.5)])\n";
    const std::string loft = "a0 = loft([(-0.5, [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]), (0, [(-0.3, "
                             "-0.3), (0.3, -0.3), (0.3, 0.3), (-0.3, 0.3)]), (0.5, [(-0.4, -0.4), (0.4, -0.4), (0.4, "
                             "0.4), (-0.4, 0.4)])])\n";
    auto place = [](const std::string& how) { return "a = a0" + how + "\nb = b0" + how + "\n"; };
    struct Copy {
        std::string name, script;
        double e;
        Vec3 at;
    };
    const std::vector<Copy> copies = {
        {"sweep_up_3e-6", sweep + "b0 = a0 | scale(1.000006)\n" +
                              place(" | rot(112.5306826417663, -123.52805934848351, -80.15457701681369)"),
         3e-6, {0, 0, 0}},
        {"sweep_down_3e-6_far", sweep + "b0 = a0 | scale(0.99999400000000005)\n" +
                                    place(" | rot(-30.913549820132062, -12.112738846770668, 178.926097153054) | "
                                          "move(5700.0172013069086, 6890.1119201584197, 8374.8646755632799)"),
         3e-6, {5700.0172013069086, 6890.1119201584197, 8374.8646755632799}},
        // Its far corners move by 1.4e-6: it snaps whole.
        {"sweep_down_1e-6", sweep + "b0 = a0 | scale(0.99999800000000005)\n" +
                                place(" | rot(169.40608793242995, 16.108935948354542, -17.269212896350865)"),
         1e-6, {0, 0, 0}},
        {"loft_up_1e-6_far", loft + "b0 = a0 | scale(1.0000020000000001)\n" +
                                 place(" | rot(-44.370532809592191, 82.286311633902926, 0.18063542037174329) | "
                                       "move(-8069.0816095604487, -8020.6509025367459, 5268.6397335249003)"),
         1e-6, {-8069.0816095604487, -8020.6509025367459, 5268.6397335249003}},
    };
    std::vector<Case> cases;
    for (const Copy& c : copies)
        for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection})
            cases.push_back({c.name + "_" + std::to_string(static_cast<int>(op)), c.script, op, Close{c.e, -1.0, c.at}});
    run_table(cases);
}

// A 48-segment sphere united with a 24-segment one moved by 1e-5: the coarse sphere's vertices lie
// on the fine one's, and one of them touches a face of it from inside within the plane tolerance
// without crossing it. That touch cuts nothing; taken for a cut, it sent the face to the planar
// cuts, whose pieces left its neighbours open, and the repair bent the fine sphere's faces there.
TEST(BooleanTable, SphereUnitedWithACoarserOneMovedByMicrons) {
    const std::string script = "a = sphere(0.5, segs=48)\nb = sphere(0.5, segs=24) | move(-4.6028489305908483e-06, "
                               "6.714394230591562e-06, -5.8078129996029874e-06)\n";
    run_table({{"spheres_48_24_union", script, BooleanOp::Union, Close{1e-5, -1.0, {0, 0, 0}}}});
}

// The same spheres made 1000 large, turned and placed 1e4 away: a vertex of the coarse sphere lies
// 5.7e-8 of the size over a face of the fine one. Moved onto that face's plane it swept 1.1e-9 of
// the solid with its faces, more than the intersection may be off; the face under it is raised
// to it instead, which sweeps 2e-11.
TEST(BooleanTable, CoarseSphereVertexOverAFineFaceKeepsTheVolume) {
    const std::string script =
        "a0 = sphere(0.5, segs=48)\nb0 = sphere(0.5, segs=24) | move(7.7063385806800827e-06, -5.3525265881859088e-06, "
        "-3.4587287842044842e-06)\na = a0 | scale(1000) | rot(50.784485201747373, 71.022924405416347, "
        "-134.0827676600743) | move(-8205.1612784644258, -5205.1309208368048, 6094.1104884540518)\nb = b0 | "
        "scale(1000) | rot(50.784485201747373, 71.022924405416347, -134.0827676600743) | move(-8205.1612784644258, "
        "-5205.1309208368048, 6094.1104884540518)\n";
    const Vec3 at{-8205.1612784644258, -5205.1309208368048, 6094.1104884540518};
    run_table({{"coarse_over_fine_intersect", script, BooleanOp::Intersection, Close{1e-5, -1.0, at}},
               {"coarse_over_fine_union", script, BooleanOp::Union, Close{1e-5, -1.0, at}}});
}

// Generated pairs (see generated_pairs): each result agrees with Manifold (from twice the weld
// distance up within max(1e-9 of the operands, 0.1 % of the thin feature), closed, crossing-free,
// with Manifold's shells; below, within 20·e of the operands) or the boolean says it failed.
// Refusals and retries are printed and counted. The families listed below keep shells or an
// Euler characteristic other than Manifold's; those differences are printed as known faults here,
// while their volumes, closure and crossings are held to the bound (spheres of unequal segment
// counts: Manifold keeps shells of 1e-26 to 1e-16 of the volume and holes where a corner pokes
// through a face by 2e-9 to 7e-8 of the size, finer than the plane tolerance, which the boolean
// merges). ZARN_BOOLEAN_PAIRS and ZARN_BOOLEAN_SEED run another sweep of the same generator with
// every family held to the bound (bench/boolean-differential runs thousands).
TEST(BooleanTable, GeneratedPairsAgreeWithManifold) {
    const char* count = std::getenv("ZARN_BOOLEAN_PAIRS");
    const char* seed = std::getenv("ZARN_BOOLEAN_SEED");
    std::vector<Case> cases =
        generated_pairs(seed ? std::strtoull(seed, nullptr, 10) : 9009, count ? std::atoi(count) : 100);
    if (!count)
        for (Case& c : cases)
            for (const char* family : {"spheres_segs_"})
                if (c.name.starts_with(family)) c.known_shells = true;
    run_table(cases, Demand::ExactOrRefused);
}

// Walls, gaps and overlaps below the weld distance (see thin_geometry): a result within 20·e of
// the operands of Manifold's that the strict commit keeps, or nothing where Manifold's is
// within that; from twice the weld distance up, exact in the first attempt. A slot thinner than
// the weld distance may be refused as beyond the tolerance.
TEST(BooleanTable, GeometryBelowTheWeldDistance) {
    run_table(thin_geometry(4949));
}

// A 64-gon cap sunk 1e-7 into another's, exactly the contact tests' plane tolerance, turned any
// way: its vertices lie on either side of that distance by rounding alone, and the first attempt
// must still resolve it (the caps merged: a union of both, a cut of the part, an intersection of
// nothing or the sliver), closed and crossing-free, and the strict commit keep it.
TEST(BooleanTable, CapSunkByThePlaneToleranceResolvesTurnedAnyWay) {
    Lcg rng{7117};
    for (int k = 0; k < 16; ++k) {
        const std::string turn = " | rot(" + std::to_string(rng.in(-180, 180)) + ", " + std::to_string(rng.in(-180, 180)) +
                                 ", " + std::to_string(rng.in(-180, 180)) + ")";
        const std::string script = "a = cyl(0.25, 1, segs=64)" + turn +
                                   "\nb = cyl(0.2, 0.5, segs=64) | move(0, 0, 0.7499999)" + turn + "\n";
        Scene scene;
        ASSERT_EQ(test::run_on(scene, script), "") << script;
        const Mesh& a = *scene.parts.at("a");
        const Mesh& b = *scene.parts.at("b");
        const double va = volume(a, triangles(a)), vb = volume(b, triangles(b));
        for (const auto& [op, expected] : {std::pair{BooleanOp::Union, va + vb}, std::pair{BooleanOp::Difference, va},
                                           std::pair{BooleanOp::Intersection, 0.0}}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(op)) + ":\n" + script);
            const auto r = boolean_mesh_measured(a, b, op, std::nullopt, 1);
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->attempts, 1u);
            const auto tris = triangles(r->mesh);
            EXPECT_NEAR(tris.empty() ? 0.0 : volume(r->mesh, tris), expected, 20 * 1e-7 * vb);
            if (tris.empty()) continue;
            EXPECT_TRUE(closed(tris));
            EXPECT_EQ(crossing_pairs(r->mesh, tris), 0u);
            Scene strict;
            const auto kept = commit_part(strict, "r", clone_mesh(r->mesh));
            EXPECT_TRUE(kept.has_value()) << kept.error().text();
        }
    }
}

// The table's scripts are sentences of the grammar the command line prints (--gbnf).
TEST(BooleanTable, ScriptsAreSentencesOfThePrintedGrammar) {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& cases :
         {plate_holes(), counterbores(), glyphs(), junctions(), dimples(), die(), coincident(Copy::Mirror),
          coincident(Copy::Move), coincident(Copy::TurnScale), flush(), close_geometry(), generated_pairs(9009, 100)})
        for (const Case& c : cases) scripts.emplace_back(c.name, c.script);
    test::expect_sentences_of_printed_grammar(test::GrammarMatcher::LlamaCpp, scripts);
}

// --- close geometry as agents model it, with what each should give ---

// Area of the convex polygon `poly` (in a plane) on the side of the line through `p` along `d`
// where the normal (-d.y, d.x) points.
std::vector<std::array<double, 2>> clip_polygon(const std::vector<std::array<double, 2>>& poly,
                                                const std::array<double, 2>& p, const std::array<double, 2>& d) {
    std::vector<std::array<double, 2>> out;
    auto side = [&](const std::array<double, 2>& q) { return -d[1] * (q[0] - p[0]) + d[0] * (q[1] - p[1]); };
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const auto& a = poly[i];
        const auto& b = poly[(i + 1) % poly.size()];
        const double sa = side(a), sb = side(b);
        if (sa >= 0) out.push_back(a);
        if ((sa >= 0) != (sb >= 0)) {
            const double t = sa / (sa - sb);
            out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
        }
    }
    return out;
}

double polygon_area(const std::vector<std::array<double, 2>>& poly) {
    double a = 0.0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const auto& p = poly[i];
        const auto& q = poly[(i + 1) % poly.size()];
        a += p[0] * q[1] - q[0] * p[1];
    }
    return a / 2;
}

std::vector<std::array<double, 2>> regular_polygon(double r, int segs, double cx, double cy) {
    std::vector<std::array<double, 2>> out;
    for (int k = 0; k < segs; ++k) {
        const double a = 2 * std::numbers::pi * k / segs;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return out;
}

// The part of the cube (size 0.5, centred on (0, 0.75) in y, z) turned by `deg` about x that
// lies below z = 0.5, as a cross-section area: times the cube's 0.5 along x, the wedge that a
// cutter hinged on the unit cube's top takes from it.
double hinged_wedge(double deg) {
    const double t = deg * std::numbers::pi / 180;
    std::vector<std::array<double, 2>> square;
    for (const auto& [y, z] : {std::pair{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}})
        square.push_back({y * std::cos(t) - z * std::sin(t), 0.75 + y * std::sin(t) + z * std::cos(t)});
    return 0.5 * polygon_area(clip_polygon(square, {0, 0.5}, {-1, 0}));
}

// Runs a script of either dialect; "" when it ran, else its error.
std::string run_in_dialect(Scene& scene, bool compact, const std::string& script) {
    if (!compact) return test::run_on(scene, script);
    const auto done = run_compact(scene, script);
    return done ? "" : done.error();
}

struct Reproducer {
    std::string name;
    bool compact;
    std::string script;
    std::string part;
    double volume;
    // Every vertex lies within 1e-9 of one of these (x, y) points, when given.
    std::vector<std::array<double, 2>> corners_xy;
    std::size_t shells = 1;
    double x_max = std::nan(""), z_max = std::nan("");
};

std::vector<Reproducer> close_reproducers() {
    const double pi = std::numbers::pi;
    std::vector<Reproducer> out;
    out.push_back({"cutter hinged on the top", false,
                   "a = box(1, 1, 1) | cut(box(0.5, 0.5, 0.5, rot=(0.02, 0, 0), at=(0, 0, 0.75)))\n", "a",
                   1 - hinged_wedge(0.02), {}, 1, 0.5, 0.5});
    out.push_back({"tool hinged on the top", false,
                   "b = box(1, 1, 1) | add(box(0.5, 0.5, 0.5, rot=(0.05, 0, 0), at=(0, 0, 0.75)))\n", "b",
                   1.125 - hinged_wedge(0.05), {}});
    out.push_back({"wall 0.05 of 1000 thick", false,
                   "a = box(1000, 1000, 1000) | cut(box(1000, 2000, 2000, at=(-0.05, 0, 0)))\n", "a", 50000,
                   {{499.95, -500}, {499.95, 500}, {500, -500}, {500, 500}, {499.95, 499.95}, {500, 499.95},
                    {499.95, -499.95}, {500, -499.95}},
                   1, 500});
    out.push_back({"wall 0.02 of 1000 thick", false,
                   "a = box(1000, 1000, 1000) | cut(box(1000, 2000, 2000, at=(-0.02, 0, 0)))\n", "a", 20000, {}});
    out.push_back({"skin 5e-6 thick", false, "a = box(1, 1, 1) | cut(box(0.99999, 0.99999, 0.99999))\n", "a",
                   1 - std::pow(0.99999, 3), {}, 2});
    // Two 64-gons whose facing vertices overlap by 1e-5: a lens of e² / (2 tan(π/64)) a unit high.
    const double cyl = 0.5 * 64 * 0.0625 * std::sin(2 * pi / 64);
    out.push_back({"cylinders overlapping by 1e-5", false,
                   "cu = cyl(0.25, 1, segs=64) | add(cyl(0.25, 1, segs=64, at=(0.49999, 0, 0)))\n", "cu",
                   2 * cyl - 1e-10 / (2 * std::tan(pi / 64)), {}, 1, 0.74999, 0.5});
    const double bore = 0.5 * 48 * 0.0625 * std::sin(2 * pi / 48), shaft = 0.5 * 48 * 0.24999 * 0.24999 * std::sin(2 * pi / 48);
    out.push_back({"shaft in a bore with 1e-5 clearance", false,
                   "a = box(1, 1, 1) | cut(cyl(0.25, 2, segs=48)) | add(cyl(0.24999, 0.8, segs=48))\n", "a",
                   1 - bore + 0.8 * shaft, {}, 2});
    {
        // The box's 2 × 20 section by the hinge's 32-gon: where the knuckle enters the leaf.
        auto section = regular_polygon(3, 32, 0, 3);  // (y, z)
        section = clip_polygon(clip_polygon(section, {0, 0}, {0, 1}), {0, 2}, {-1, 0});
        const double knuckle = 0.5 * 32 * 9 * std::sin(2 * pi / 32);
        out.push_back({"hinge knuckle on a leaf", false,
                       "units(\"mm\")\nk = box(60, 20, 2, at=(0, 10, 1)) | add(cyl(3, 10, segs=32, axis=\"x\", at=(25, 0, 3)))\n",
                       "k", 2400 + 10 * knuckle - 10 * polygon_area(section), {}, 1, 30});
    }
    // Four holes cut one command at a time, walls w between them meeting in a pillar w across:
    // the last cut's faces run beside walls below the weld distance on two sides.
    for (const char* w : {"3e-7", "1e-6"})
        for (const std::string turn : {"", " | rot(37.3, -21.7, 58.1)"}) {
            const std::string hole = "box(1, 1, 3) | move(";
            out.push_back({std::string("four holes with walls ") + w + " between" + (turn.empty() ? "" : ", turned"),
                           false,
                           std::string("w = ") + w + "\nd = 0.5 + w / 2\np = box(4, 4, 1)" + turn + " | cut(" + hole +
                               "-d, -d, 0)" + turn + ") | cut(" + hole + "d, d, 0)" + turn + ")\nq = p | cut(" + hole +
                               "d, -d, 0)" + turn + ")\na = q | cut(" + hole + "-d, d, 0)" + turn + ")\n",
                           "a", 12, {}});
        }
    out.push_back({"pocket 1e-5 deep", false, "a = box(1, 1, 1) | cut(box(0.5, 0.5, 1, at=(0, 0, 0.99999)))\n", "a",
                   1 - 0.25 * 1e-5, {}});
    {
        // Two rows of hexagonal cells cut one command at a time, then two more between them.
        std::string first = "sub p cyl 5 10 6 @", second = "sub p cyl 5 10 6 @";
        std::vector<std::array<double, 2>> corners = {{-50, -30}, {50, -30}, {50, 30}, {-50, 30}};
        std::size_t cells = 0;
        for (double y : {-21.0, 1.5})
            for (int i = 0; i < 7; ++i) {
                first += (cells++ ? ", " : " ") + num(-39 + 13.0 * i) + " " + num(y) + " 0";
                for (const auto& c : regular_polygon(5, 6, -39 + 13.0 * i, y)) corners.push_back(c);
            }
        std::size_t more = 0;
        for (double y : {-9.75, 12.75})
            for (int i = 0; i < 6; ++i) {
                second += (more++ ? ", " : " ") + num(-32.5 + 13.0 * i) + " " + num(y) + " 0";
                for (const auto& c : regular_polygon(5, 6, -32.5 + 13.0 * i, y)) corners.push_back(c);
            }
        const double hexagon = 1.5 * std::sqrt(3.0) * 25;
        out.push_back({"honeycomb cut cell by cell", true,
                       "units mm\nnew p box 100 60 4 z0 0\n" + first + "\n" + second + "\n", "p",
                       4 * (6000 - 26 * hexagon), corners});
    }
    {
        std::vector<std::array<double, 2>> corners = regular_polygon(40, 64, 0, 0);
        for (const auto& c : regular_polygon(3, 32, 30, 0)) corners.push_back(c);
        out.push_back({"hole near the rim of a disc", false,
                       "p = cyl(40, 5, segs=64) | cut(cyl(3, 10, segs=32, at=(30, 0, 0)))\n", "p",
                       5 * (0.5 * 64 * 1600 * std::sin(2 * pi / 64) - 0.5 * 32 * 9 * std::sin(2 * pi / 32)), corners});
    }
    return out;
}

// Close but distinct geometry as an agent models it (a cutter or a tool hinged on a face, thin
// walls and skins, touching cylinders, a shaft in its bore, a knuckle on a leaf, a shallow pocket,
// cells cut one by one, a hole near a rim): each script runs, and the part is the operation's
// solid: closed, not crossing itself, of the exact volume, with no vertex off the geometry.
TEST(BooleanTable, CloseGeometryAsAgentsModelIt) {
    for (const Reproducer& r : close_reproducers()) {
        SCOPED_TRACE(r.name + ":\n" + r.script);
        Scene scene;
        const std::string ran = run_in_dialect(scene, r.compact, r.script);
        EXPECT_EQ(ran, "");
        if (!ran.empty()) continue;
        const Mesh& m = *scene.parts.at(r.part);
        const auto tris = triangles(m);
        EXPECT_TRUE(closed(tris));
        EXPECT_EQ(crossing_pairs(m, tris), 0u);
        EXPECT_NEAR(volume(m, tris, m.positions[0]), r.volume, 1e-9 * std::max(1.0, std::abs(r.volume)));
        EXPECT_EQ(shells_and_euler(tris).first, r.shells);
        const BoundingBox box = bounding_box(m.positions);
        if (!std::isnan(r.x_max)) {
            EXPECT_NEAR(box.max[0], r.x_max, 1e-12 * std::max(1.0, r.x_max));
        }
        if (!std::isnan(r.z_max)) {
            EXPECT_NEAR(box.max[2], r.z_max, 1e-12);
        }
        if (!r.corners_xy.empty()) {
            double worst = 0.0;
            for (const Vec3& p : m.positions) {
                double d = 1e300;
                for (const auto& c : r.corners_xy) d = std::min(d, std::hypot(p[0] - c[0], p[1] - c[1]));
                worst = std::max(worst, d);
            }
            EXPECT_LT(worst, 1e-9);
        }
    }
}

// Parts against copies of themselves moved or turned by a few e-6 of their size, and pairs whose
// first attempt stays open: whatever attempt gives the result, it is the operands' boolean
// (closed, at Manifold's volume) or an error saying the boolean failed, with the strict part
// checks and without them (an open or empty part is never stored). Manifold's volumes are
// from the same operands in doubles.
TEST(BooleanTable, ResultsAreTheOperandsBooleanOrAnError) {
    const std::string holed = "h = box(1.0) | cut(cyl(0.2, 2.0, segs=24)) | cut(cyl(0.1, 2.0, segs=16, axis=\"x\"))\n";
    struct Repro {
        std::string name;
        bool compact;
        std::string script;
        double manifold;
    };
    const std::vector<Repro> cases = {
        {"torus and a copy moved by 7e-6", false,
         "a = torus(1, 0.25) | add(torus(1, 0.25) | move(3.6e-06, -4.5e-06, 4.8e-06))\n", 1.19454471526},
        {"torus and a copy moved by 7e-6, line dialect", true,
         "new a tor 1 0.25\nadd a tor 1 0.25 @ 3.6e-06 -4.5e-06 4.8e-06\n", 1.19454471526},
        {"box with bores and a copy moved by 3e-6", false, holed + "a = h | add(h | move(1.44e-06, -1.8e-06, 1.92e-06))\n",
         0.856945151899},
        {"sphere and a copy turned by 1e-4 rad", false,
         "s = sphere(0.5, segs=24)\na = s | intersect(s | rot(0.0034377467707849396, -0.004583662361046586, 0.0))\n",
         0.508815504405},
        {"spheres turned against each other", false,
         "a = sphere(1.0, segs=32) | intersect(sphere(1.0, segs=32, rot=(0.01, 0.007, 0.0)))\n", 4.12189605556},
        {"spheres turned against each other, line dialect", true, "new a sph 1 32\nint a sph 1 32 rot 0.01 0.007 0\n",
         4.12189605556},
        {"box with bores less a copy turned by 1e-4 rad", false,
         holed + "a = h | cut(h | rot(0.0034377467707849396, -0.004583662361046586, 0.0))\n", 7.0839523101779792e-05},
    };
    constexpr std::string_view failed = "(boolean failed; rescale or split the operation)";
    for (const Repro& r : cases)
        for (bool strict : {true, false}) {
            SCOPED_TRACE(r.name + (strict ? "" : " (not strict)") + ":\n" + r.script);
            Scene scene;
            scene.strict = strict;
            const std::string ran = run_in_dialect(scene, r.compact, r.script);
            if (!ran.empty()) {
                EXPECT_NE(ran.find(failed), std::string::npos) << ran;
                continue;
            }
            const Mesh& m = *scene.parts.at("a");
            const auto tris = triangles(m);
            ASSERT_TRUE(closed(tris));
            EXPECT_EQ(crossing_pairs(m, tris), 0u);
            EXPECT_NEAR(volume(m, tris), r.manifold, 1e-6 * r.manifold);
        }
}

// A 6 x 6 grille cut in a plate with walls w of 1e-7 to 1e-6 between its holes, plain and turned,
// the holes placed by the cut (at=[...]: cut in groups next to holes already made), united first,
// or cut one statement at a time: the part is the cut (closed, crossing-free, within 20·w of the
// operands of the volume with every wall standing), with the strict part checks and without them.
// The variants still refused are listed; their refusal must be an error that says the boolean
// failed (never an open or empty part), and it is printed as a known fault.
TEST(BooleanTable, GrilleWithWallsBelowTheWeldDistanceIsTheCutOrAnError) {
    auto n = [](double x) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", x);
        return std::string(buf);
    };
    enum class Placed { At, United, OneByOne };
    struct Variant {
        double w;
        bool turned;
        Placed placed;
    };
    const std::vector<Variant> still_refused = {
        {1e-7, false, Placed::At},      {1e-7, true, Placed::At},        {3e-7, true, Placed::At},
        {3e-7, true, Placed::United},   {1e-6, false, Placed::United},   {1e-6, true, Placed::At},
        {1e-6, true, Placed::United},   {1e-7, false, Placed::OneByOne},
    };
    constexpr std::string_view failed = "(boolean failed; rescale or split the operation)";
    for (double w : {1e-7, 3e-7, 1e-6})
        for (bool turned : {false, true})
            for (Placed placed : {Placed::At, Placed::United, Placed::OneByOne}) {
                const double p = 1 + w, side = 6 * p + 1;
                const std::string turn = turned ? " | rot(37.3, -21.7, 58.1)" : "";
                std::vector<Vec3> at;
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j) at.push_back({(i - 2.5) * p, (j - 2.5) * p, 0.0});
                auto point = [&](const Vec3& q) { return "(" + n(q[0]) + ", " + n(q[1]) + ", " + n(q[2]) + ")"; };
                std::string script = "plate = box(" + n(side) + ", " + n(side) + ", 1)" + turn + "\n";
                if (placed == Placed::OneByOne) {
                    script += "a = plate\n";
                    for (const Vec3& q : at) script += "a = a | cut(box(1, 1, 3) | move" + point(q) + turn + ")\n";
                } else {
                    // The cut places each hole where the turned grid puts it.
                    if (turned && placed == Placed::At) rotate_points_euler(at, 37.3, -21.7, 58.1);
                    std::string list;
                    for (const Vec3& q : at) list += (list.empty() ? "" : ", ") + point(q);
                    const std::string tool = placed == Placed::United ? "box(1, 1, 3, at=[" + list + "])" + turn
                                                                      : "box(1, 1, 3)" + turn + ", at=[" + list + "]";
                    script += "a = plate | cut(" + tool + ")\n";
                }
                const bool known = std::any_of(still_refused.begin(), still_refused.end(), [&](const Variant& v) {
                    return v.w == w && v.turned == turned && v.placed == placed;
                });
                char wtext[16];
                std::snprintf(wtext, sizeof wtext, "%g", w);
                const std::string name = std::string("grille w ") + wtext + (turned ? " turned" : "") +
                                         (placed == Placed::United ? " united" : placed == Placed::OneByOne ? " one by one" : "");
                const double walls = side * side - 36.0, bound = 20 * w * (side * side + 108.0);
                for (bool strict : {true, false}) {
                    SCOPED_TRACE(name + (strict ? "" : " (not strict)") + ":\n" + script.substr(0, 300));
                    Scene scene;
                    scene.strict = strict;
                    const std::string ran = test::run_on(scene, script);
                    if (!ran.empty()) {
                        EXPECT_NE(ran.find(failed), std::string::npos) << ran;
                        EXPECT_TRUE(known) << ran;
                        if (strict && known) std::printf("known fault: %s: %s\n", name.c_str(), ran.c_str());
                        continue;
                    }
                    const Mesh& m = *scene.parts.at("a");
                    const auto tris = triangles(m);
                    ASSERT_FALSE(tris.empty());
                    ASSERT_TRUE(closed(tris));
                    if (strict) {
                        EXPECT_EQ(crossing_pairs(m, tris), 0u);
                    }
                    EXPECT_NEAR(volume(m, tris), walls, bound);
                }
            }
}

// A box cut next to a long slot, its face w from the slot's wall and its end flush with the
// slot's end, so that the slot's corners lie w beside the box's edges, and a second box cut w
// above that hole, in line with it: the part is the cut (closed, crossing-free, within 20·w of the
// volume, the walls standing or closed), plain, turned and turned 1e4 away, with the strict part
// checks and without them. The slot's corners snapped onto the box's edge at one end of the wall
// only, which tilted the wall and left its far end PLANE_EPS off the box's plane (w = 1e-7), or
// just beyond it (w = 1e-6 turned: about 1.07e-7 once conditioned), while the box's face lay
// within PLANE_EPS of the tilted wall's plane; the hole's corners, moved onto the second box's
// edge along the thin top of the wall beside them (a face within reach of the box's plane,
// across it, that the move leaves flat), stayed where they were while the hole's other corners
// moved, and its wall tilted.
TEST(BooleanTable, BoxCutBesideASlotByTheWeldDistanceKeepsTheSlotsWallFlat) {
    auto n = [](double x) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", x);
        return std::string(buf);
    };
    const std::string far = " | rot(12.5, 40.25, -73.0) | move(10000, -5000, 2000)";
    for (double w : {1e-7, 1.0000000028e-7, 3e-7, 1e-6})
        for (const std::string& turn : {std::string(), std::string(" | rot(37.3, -21.7, 58.1)"), far})
            for (int layout = 0; layout < 3; ++layout) {
                // The slot spans x from -3 to -2 (the box on its right) or from -1 to 0 (on its
                // left); in the third layout a second box follows the first, w above it.
                // Still refused (the developer notes' limits): the second box at w = 3e-7 plain;
                // the refusal says that the boolean failed.
                const bool refused = layout == 2 && w == 3e-7 && turn.empty();
                const bool left = layout != 1;
                const double slot_x = left ? -2.5 : -0.5, box_x = left ? -1.5 + w : -1.5 - w;
                auto cut_box = [&](double y) {
                    return "cut(box(1, 1, 3) | move(" + n(box_x) + ", " + n(y) + ", 0)" + turn + ")";
                };
                std::string script = "plate = box(7, 7, 1)" + turn + "\ns = plate | cut(box(1, 6, 3) | move(" +
                                     n(slot_x) + ", 0, 0)" + turn + ")\na = s | " + cut_box(-2.5) + "\n";
                if (layout == 2) script += "a = a | " + cut_box(-1.5 + w) + "\n";
                for (bool strict : {true, false}) {
                    SCOPED_TRACE(script + (strict ? "" : "(not strict)"));
                    Scene scene;
                    scene.strict = strict;
                    const std::string ran = test::run_on(scene, script);
                    if (refused && !ran.empty()) {
                        EXPECT_NE(ran.find("(boolean failed; rescale or split the operation)"), std::string::npos) << ran;
                        continue;
                    }
                    ASSERT_EQ(ran, "");
                    const Mesh& m = *scene.parts.at("a");
                    const auto tris = triangles(m);
                    ASSERT_TRUE(closed(tris));
                    EXPECT_EQ(crossing_pairs(m, tris), 0u);
                    EXPECT_NEAR(volume(m, tris), layout == 2 ? 41.0 : 42.0, 20 * w * 60);
                }
            }
}

// A part against a copy of itself moved or turned by a few e-6 of its size is resolved by the
// first attempt: closed, crossing-free, at Manifold's volume (from the same operands in doubles)
// within the thin feature's 0.1 % (B - A of a union, A - B of a cut or an intersection), or 1e-9
// of the operands where that is more, with Manifold's shells where given; the same operation in
// a script passes the strict commit.
TEST(BooleanTable, SelfCopiesMovedOrTurnedByMicronsResolveOnTheFirstAttempt) {
    const std::string bored = "h = box(1.0) | cut(cyl(0.2, 2.0, segs=24)) | cut(cyl(0.1, 2.0, segs=16, axis=\"x\"))\n";
    const std::string turn = "rot(49.673574686806347, 131.16594944900299, 49.647109829294806)";
    const std::string turned_bored =
        bored + "a = h | " + turn +
        "\nb = h | move(2.3375196389152733e-06, 1.6023532576420426e-06, 9.8410668903800599e-07) | " + turn + "\n";
    struct Repro {
        std::string name;
        std::string script; // defines a and b
        BooleanOp op;
        double manifold;
        std::size_t shells = 0; // Manifold's, when checked
        Vec3 origin{0.0, 0.0, 0.0}; // volumes are taken about it
    };
    // A revolve at size 1000, 1e4 away, against a copy turned by 2e-5 rad: its faces lie within
    // the plane tolerance of their copies' planes for 1e-2 around the lines where they cross, and
    // the caps' centres 3e-11 off the other cap. Taken as on those planes (or moved onto them by
    // the surface snap), corners put the curve through themselves, up to 6e-6 off where the faces
    // really cross, beside neighbours cut where they really cross.
    const std::string revolve =
        "a0 = revolve([(0.2, -0.5), (0.5, -0.2), (0.45, 0.3), (0.25, 0.5)], segs=24)\n"
        "b0 = a0 | rot(0.00058415446472339847, -0.00014253274172973277, 0.00097548476096934633)\n"
        "a = a0 | scale(1000) | rot(151.13660567663317, -23.802473910015294, 94.762370115961403) | "
        "move(-6322.6015235764089, 8307.8236229193808, -5354.8630755656377)\n"
        "b = b0 | scale(1000) | rot(151.13660567663317, -23.802473910015294, 94.762370115961403) | "
        "move(-6322.6015235764089, 8307.8236229193808, -5354.8630755656377)\n";
    const Vec3 revolve_at{-6322.6015235764089, 8307.8236229193808, -5354.8630755656377};
    const std::vector<Repro> cases = {
        {"torus and a copy moved by 7e-6",
         "a = torus(1, 0.25)\nb = torus(1, 0.25) | move(3.6e-06, -4.5e-06, 4.8e-06)\n", BooleanOp::Union,
         1.19454471526},
        // Vertices of the copy lie within the plane tolerance of faces of the part but beside
        // them, farther than the weld distance from its surface; edges from them that run
        // nearly along such a plane pass through it inside the face, where the curve goes on.
        {"sphere and a copy turned by 1e-4 rad",
         "s = sphere(0.5, segs=24)\na = s\nb = s | rot(0.0034377467707849396, -0.004583662361046586, 0.0)\n",
         BooleanOp::Intersection, 0.508815504405},
        {"spheres of 32 segments turned against each other by 2e-4 rad",
         "a = sphere(1.0, segs=32)\nb = sphere(1.0, segs=32, rot=(0.01, 0.007, 0.0))\n", BooleanOp::Intersection,
         4.12189605556},
        {"revolve and a copy turned by 2e-5 rad, united", revolve, BooleanOp::Union, 549991908.2986046, 1, revolve_at},
        {"revolve less a copy turned by 2e-5 rad", revolve, BooleanOp::Difference, 1437.455747726825, 4, revolve_at},
        {"revolve and a copy turned by 2e-5 rad, intersected", revolve, BooleanOp::Intersection, 549989033.3871088, 1,
         revolve_at},
        // Faces of the bores' copies lie within the plane tolerance of the part's (a face of the
        // 16-gon 7e-8 off) and run past them: the surface snap moved the corners over the part's
        // face onto its plane and left those past its edge, which tilted the copy's face.
        {"box with two bores and a copy moved by 3e-6", bored + "a = h\nb = h | move(1.44e-06, -1.8e-06, 1.92e-06)\n",
         BooleanOp::Union, 0.8569451518994984, 1},
        {"box with two bores cut by a copy moved by 3e-6", bored + "a = h\nb = h | move(1.44e-06, -1.8e-06, 1.92e-06)\n",
         BooleanOp::Difference, 6.079692018185337e-06, 1},
        {"box with two bores and a copy moved by 3e-6, intersected",
         bored + "a = h\nb = h | move(1.44e-06, -1.8e-06, 1.92e-06)\n", BooleanOp::Intersection, 0.856932992515462, 1},
        // Turned, the copy's faces cross the part's box faces along lines that pass a fan of
        // the part's triangles: strips 1e-6 to 2e-6 wide with chains of curve points along them.
        {"turned box with two bores and a copy moved by 3e-6 before the turn", turned_bored, BooleanOp::Union,
         0.8569450956033935},
        {"turned box with two bores cut by a copy moved by 3e-6 before the turn", turned_bored,
         BooleanOp::Difference, 6.0233959132738175e-06},
        {"turned box with two bores and a copy moved by 3e-6 before the turn, intersected", turned_bored,
         BooleanOp::Intersection, 0.856933048811567},
    };
    for (const Repro& r : cases) {
        SCOPED_TRACE(r.name + ":\n" + r.script);
        Scene scene;
        ASSERT_EQ(test::run_on(scene, r.script), "");
        const Mesh& a = *scene.parts.at("a");
        const Mesh& b = *scene.parts.at("b");
        const auto done = boolean_mesh_measured(a, b, r.op, std::nullopt, 1);
        ASSERT_TRUE(done.has_value()) << done.error();
        EXPECT_EQ(done->attempts, 1u);
        const auto tris = triangles(done->mesh);
        ASSERT_TRUE(closed(tris));
        EXPECT_EQ(crossing_pairs(done->mesh, tris), 0u);
        if (r.shells) {
            EXPECT_EQ(shells_and_euler(tris).first, r.shells);
        }
        const double va = volume(a, triangles(a), r.origin), vb = volume(b, triangles(b), r.origin);
        const double thin = r.op == BooleanOp::Difference ? r.manifold : std::abs(r.manifold - va);
        const double bound = std::max(1e-9 * (va + vb), 1e-3 * thin);
        EXPECT_NEAR(volume(done->mesh, tris, r.origin), r.manifold, bound);

        const char* call = r.op == BooleanOp::Union ? "add" : r.op == BooleanOp::Difference ? "cut" : "intersect";
        Scene strict;
        ASSERT_EQ(test::run_on(strict, r.script + "r = a | " + call + "(b)\n"), "");
        const Mesh& kept = *strict.parts.at("r");
        EXPECT_NEAR(volume(kept, triangles(kept), r.origin), r.manifold, bound);
    }
}

// A box and a copy moved by microns, one of the offsets within the plane tolerance (6.6e-8): the
// copy's top and bottom faces lie along the part's, and the surface snap moved only the corners
// over the part's face onto its plane, which tilted those faces; the union and the intersection
// came out closed and up to 1e-6 off (exit 0). Now the faces move whole: the gap along them
// closes, the others stay, and the three operations agree with each other and with the boxes'
// volumes.
TEST(BooleanTable, BoxAgainstACopyMovedAlongAFaceWithinThePlaneTolerance) {
    struct Offset {
        double dx, dy, dz;
    };
    for (const Offset& d : {Offset{3e-6, 2.8716018109299432e-06, -6.6272065834235401e-08},
                            Offset{8.6574306393637e-07, 2.8716018109299432e-06, -6.6272065834235401e-08}})
        for (const std::string turn : {"", " | rot(37.3, -21.7, 58.1)"}) {
            char move[96];
            std::snprintf(move, sizeof move, "move(%.17g, %.17g, %.17g)", d.dx, d.dy, d.dz);
            const std::string script = "a = box(1, 0.8, 0.6)" + turn + "\nb = box(1, 0.8, 0.6) | " + move + turn + "\n";
            SCOPED_TRACE(script);
            Scene scene;
            ASSERT_EQ(test::run_on(scene, script), "");
            const Mesh& a = *scene.parts.at("a");
            const Mesh& b = *scene.parts.at("b");
            // The gap of 6.6e-8 closes: the intersection is the boxes' overlap across the others.
            const double common = (1 - d.dx) * (0.8 - d.dy) * 0.6;
            for (const auto& [op, expected] : {std::pair{BooleanOp::Union, 0.96 - common},
                                               std::pair{BooleanOp::Difference, 0.48 - common},
                                               std::pair{BooleanOp::Intersection, common}}) {
                const auto done = boolean_mesh_measured(a, b, op, std::nullopt, 1);
                ASSERT_TRUE(done.has_value()) << done.error();
                EXPECT_EQ(done->attempts, 1u);
                const auto tris = triangles(done->mesh);
                ASSERT_TRUE(closed(tris));
                EXPECT_EQ(crossing_pairs(done->mesh, tris), 0u);
                EXPECT_NEAR(volume(done->mesh, tris), expected, 1e-12) << static_cast<int>(op);
            }
        }
}

// Parts against copies of themselves moved by a few e-6 before a turn, a scale by 1000 and a move
// 1e4 away, or turned by 2e-4 rad and placed 1e5 away, whose first attempt stays open where the
// contacts decide the points along a bore's or a side's edges differently: the repair closed it
// with faces across the gap (up to 2e-5 off both operands), a closed part off Manifold's volume
// (the torus's cut by 7e-4 of it, with two handles fewer). The result is Manifold's within
// the table's bound (and, for the spheres, kept by the strict commit) or an error that says the
// boolean failed.
TEST(BooleanTable, SelfCopiesMovedOrTurnedByMicronsAreTheBooleanOrAnError) {
    const std::string holed = "box(1) | cut(cyl(0.2, 2, segs=32)) | cut(cyl(0.1, 2, segs=16, axis=\"x\"))";
    auto placed = [](const std::string& a0, const std::string& b0, const std::string& place) {
        return "a0 = " + a0 + "\nb0 = " + b0 + "\na = a0 | " + place + "\nb = b0 | " + place + "\n";
    };
    const Vec3 far_holed{-6005.0116066156352, 9698.9985970257985, -6118.093065256955};
    const Vec3 far_cyl{-6398.162538066068, -5636.7148149562117, -8359.1520712329966};
    const Vec3 far_torus{-86283.574543283772, -94468.932133095062, -73391.522561446254};
    const Vec3 far_sphere{64738.936784123645, -97386.471048625637, 86626.308683042313};
    const Vec3 far_sphere_s1000{-92206.269285679416, 57611.425292438558, -96126.902124376764};
    const std::vector<Case> cases = {
        {"bored_box_s1000_far1e4",
         placed(holed, "a0 | move(-6.1966053094272993e-07, 8.2139076846811038e-07, -2.8180379755899565e-06)",
                "scale(1000) | rot(-117.18419644258231, 55.873289431110095, -7.2048157440822251) | "
                "move(-6005.0116066156352, 9698.9985970257985, -6118.093065256955)"),
         BooleanOp::Intersection, Close{3e-6, -1.0, far_holed}},
        {"cyl_s1000_far1e4",
         placed("cyl(0.4, 1, segs=24)",
                "a0 | move(-2.7093463909982817e-06, 3.3418748175082422e-07, -1.2440903747821656e-06)",
                "scale(1000) | rot(-116.51596650978553, 21.094343045392208, 132.03680728474063) | "
                "move(-6398.162538066068, -5636.7148149562117, -8359.1520712329966)"),
         BooleanOp::Intersection, Close{3e-6, -1.0, far_cyl}},
        {"torus_turned_far1e5",
         placed("torus(0.6, 0.2, segs=24)",
                "a0 | rot(-0.011251284224061317, -0.0020374819805503786, -0.00075466846283069045)",
                "rot(159.98156299488096, -112.74425351542133, -9.8332507595270897) | "
                "move(-86283.574543283772, -94468.932133095062, -73391.522561446254)"),
         BooleanOp::Difference, Close{1e-4, -1.0, far_torus}},
        // Turned after the move: the repair closed the first attempt at Manifold's volume with two
        // pairs of faces crossing by less than the part checks' tolerance.
        {"bored_box_turned",
         "h = box(1.0) | cut(cyl(0.2, 2.0, segs=24)) | cut(cyl(0.1, 2.0, segs=16, axis=\"x\"))\n"
         "a = h | rot(49.673574686806347, 131.16594944900299, 49.647109829294806)\n"
         "b = h | move(2.3375196389152733e-06, 1.6023532576420426e-06, 9.8410668903800599e-07) | "
         "rot(49.673574686806347, 131.16594944900299, 49.647109829294806)\n",
         BooleanOp::Intersection, Close{3e-6, -1.0, {0.0, 0.0, 0.0}}},
        // Closed by the repair's merges joining vertices farther apart than twice the weld distance
        // (here and in the loft below): faces tilted out of their planes, each point of them still
        // near one operand face or another, off Manifold's volume by 1.3e-6 and 6e-8 of it.
        {"cyl_s1000_far1e4_union",
         placed("cyl(0.4, 1, segs=24)",
                "a0 | move(-2.7093463909982817e-06, 3.3418748175082422e-07, -1.2440903747821656e-06)",
                "scale(1000) | rot(-116.51596650978553, 21.094343045392208, 132.03680728474063) | "
                "move(-6398.162538066068, -5636.7148149562117, -8359.1520712329966)"),
         BooleanOp::Union, Close{3e-6, -1.0, far_cyl}},
        // Spheres against copies moved by 3e-6 and 1e-5 of their size: the repair stacked faces
        // within the part checks' tolerance of each other, turned the same way, off Manifold's
        // volume by 6e-9 of it in the first and refused by the strict commit in the second.
        {"sphere_far1e5",
         placed("sphere(0.5, segs=24)",
                "a0 | move(2.5512193083946026e-06, -1.1516986074216167e-07, 1.5741715102399728e-06)",
                "rot(156.85207290468713, -86.139271233703383, 74.926778704211074) | "
                "move(64738.936784123645, -97386.471048625637, 86626.308683042313)"),
         BooleanOp::Intersection, Close{3e-6, -1.0, far_sphere}, false, true},
        {"sphere_s1000_far1e5",
         placed("sphere(0.5, segs=24)",
                "a0 | move(4.0672167528944232e-06, 6.5475093291422133e-06, -6.3708609677005706e-06)",
                "scale(1000) | rot(-122.32637798015328, 78.140901839426249, 23.479928032842224) | "
                "move(-92206.269285679416, 57611.425292438558, -96126.902124376764)"),
         BooleanOp::Intersection, Close{1e-5, -1.0, far_sphere_s1000}, false, true},
        {"loft_turned_far1e5",
         placed("loft([(-0.5, [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]), (0, [(-0.3, -0.3), (0.3, -0.3), "
                "(0.3, 0.3), (-0.3, 0.3)]), (0.5, [(-0.4, -0.4), (0.4, -0.4), (0.4, 0.4), (-0.4, 0.4)])])",
                "a0 | rot(-0.00067510932957026042, 0.00031636356478635831, 0.00087020918634978742)",
                "rot(121.79798060644077, 44.477002718149151, -93.221672598625432) | "
                "move(-96265.797516511855, 64796.130788591923, -74940.193266717964)"),
         BooleanOp::Intersection, Close{1e-5, -1.0, {-96265.797516511855, 64796.130788591923, -74940.193266717964}}},
    };
    run_table(cases, Demand::ExactOrRefused);
}

// A 32-gon cylinder less a copy turned by 6e-6 rad: a rim vertex of the copy lies 1.7e-7 off the
// part's cap, beside a chord between two of the cap's triangles. Snapped onto that chord (the
// reach of an edge, not of the cap's plane) it moved the crossing of the copy's side with the
// part's, 6e-6 rad apart, by 3e-2, and the two slivers of the difference, 3.6e-3 apart, came out
// as one shell joined by a fin of faces back to back.
TEST(BooleanTable, CylinderLessACopyTurnedByMicronsKeepsItsTwoSlivers) {
    run_table({{"turn_cyl_32_difference",
                "a0 = cyl(0.4, 1, segs=32)\n"
                "b0 = a0 | rot(-0.00027129483466625847, -8.543185513474069e-05, 0.00019308428059287212)\n"
                "a = a0 | rot(-76.231874996318439, -106.63018689821062, 95.041149269681455)\n"
                "b = b0 | rot(-76.231874996318439, -106.63018689821062, 95.041149269681455)\n",
                BooleanOp::Difference, Close{3e-6, -1.0, {0.0, 0.0, 0.0}}}});
}

// A 24-gon and a 32-gon cylinder side by side 1e-7 apart, turned: the 32-gon's facing vertices lie
// within the plane tolerance of the 24-gon's side faces, and the surface snap moved them onto
// those planes although their edges cross the planes farther than the weld distance from them.
// The intersection is nothing (Manifold's too) in the first attempt, not an error.
TEST(BooleanTable, CylindersSideBySideBelowTheWeldDistanceResolve) {
    const std::string script = "a0 = cyl(0.4, 1, segs=24)\n"
                               "b0 = cyl(0.4, 1, segs=32) | move(0.80000009999999999, 0, -0.27740335484909506)\n"
                               "a = a0 | rot(-46.805098089490485, -45.583829369649692, -79.597010720391651)\n"
                               "b = b0 | rot(-46.805098089490485, -45.583829369649692, -79.597010720391651)\n";
    std::vector<Case> cases;
    for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection})
        cases.push_back({"cyl_sides_1e-7_" + std::to_string(static_cast<int>(op)), script, op, Close{1e-7, -1.0}});
    run_table(cases);
}

// A swept square at size 1000 united with a copy moved by 1e-5 of its size: the split of the
// part's faces where an edge of the copy lies in their plane once cut a face of the part beside
// that edge a second time, and the union came out smaller than the part.
TEST(BooleanTable, SweptSquareUnitedWithAMovedCopyHoldsThePart) {
    Scene scene;
    ASSERT_EQ(test::run_on(scene,
                           "a0 = sweep([(-0.15, -0.15), (0.15, -0.15), (0.15, 0.15), (-0.15, 0.15)], [(0, 0, -0.5), "
                           "(0.2, 0.1, 0), (0, 0.3, 0.5)])\n"
                           "b0 = a0 | move(-2.5601043914777996e-06, -2.9782279857618679e-06, 9.1965223628043734e-06)\n"
                           "a = a0 | scale(1000) | rot(46.583401337642044, 59.51251012050426, 128.77776777923327)\n"
                           "b = b0 | scale(1000) | rot(46.583401337642044, 59.51251012050426, 128.77776777923327)\n"),
              "");
    const Mesh& a = *scene.parts.at("a");
    const Mesh& b = *scene.parts.at("b");
    const auto done = boolean_mesh_measured(a, b, BooleanOp::Union, std::nullopt, 1);
    ASSERT_TRUE(done.has_value()) << done.error();
    const auto tris = triangles(done->mesh);
    ASSERT_TRUE(closed(tris));
    EXPECT_EQ(crossing_pairs(done->mesh, tris), 0u);
    const double va = volume(a, triangles(a)), vb = volume(b, triangles(b)), v = volume(done->mesh, tris);
    EXPECT_GE(v, va);
    EXPECT_LE(v, va + vb);
}

// The independent checks themselves: a cube is sound, two crossing cubes and a fold are not.
TEST(BooleanTable, ChecksSeeCrossingsAndFolds) {
    Scene scene;
    ASSERT_EQ(test::run_on(scene, "a = box(1)\nb = box(1) | move(0.5, 0.5, 0.5)\n"), "");
    Mesh both = *scene.parts.at("a");
    append_mesh(both, *scene.parts.at("b"));
    EXPECT_EQ(crossing_pairs(*scene.parts.at("a"), triangles(*scene.parts.at("a"))), 0u);
    EXPECT_GT(crossing_pairs(both, triangles(both)), 0u);
    // A flat sheet folded back over itself along an edge: two faces, one over the other.
    Mesh fold;
    fold.positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0.8, 0}};
    const std::vector<Tri> folded{{0, 1, 2}, {1, 0, 3}};
    EXPECT_GT(crossing_pairs(fold, folded), 0u);
    const std::vector<Tri> flat{{0, 1, 2}, {0, 3, 1}};
    fold.positions[3] = {0.5, -0.8, 0};
    EXPECT_EQ(crossing_pairs(fold, flat), 0u);
    // Faces in one plane cross only when turned the same way (a surface lying on itself); turned
    // against each other they touch (shells face to face), with or without a shared corner.
    // A corner just short of the other's edge (1e-10 off, below the check's 1e-9 of the size) is
    // a touch; one 1e-6 over it is an overlap. The same for a face sharing a corner whose far
    // edge reaches over the other's edge by 1e-10 or 1e-6.
    Mesh sheet;
    sheet.positions = {{0, 0, 0},      {1, 0, 0},       {0, 1, 0},          {0.2, 0.2, 0},
                       {1.2, 0.2, 0},  {0.2, 1.2, 0},   {0.2, -0.5, 0},     {0.8, -0.5, 0},
                       {0.5, -1e-10, 0}, {0.5, 1e-6, 0}, {0.5, 1e-10, 0}, {0.5, -0.5, 0}};
    struct Pair {
        std::vector<Tri> tris;
        std::size_t crossing;
    };
    for (const Pair& p : std::vector<Pair>{{{{0, 1, 2}, {3, 4, 5}}, 1},
                                           {{{0, 1, 2}, {3, 5, 4}}, 0},
                                           {{{0, 1, 2}, {0, 4, 3}}, 1},
                                           {{{0, 1, 2}, {0, 3, 4}}, 0},
                                           {{{0, 1, 2}, {6, 7, 8}}, 0},
                                           {{{0, 1, 2}, {6, 7, 9}}, 1},
                                           // Sharing a corner, the far edge across the other's edge.
                                           {{{0, 1, 2}, {0, 11, 10}}, 0},
                                           {{{0, 1, 2}, {0, 11, 9}}, 1}}) {
        SCOPED_TRACE(testing::PrintToString(p.tris));
        EXPECT_EQ(crossing_pairs(sheet, p.tris), p.crossing);
    }
    // An edge lying across a face touches it, whatever side of its plane rounding puts the edge's
    // ends on (turned): a ridge of two faces resting there from one side, or a sheet of two faces
    // back to back ending there (a wall closed to nothing), touches; a surface passing through
    // the face exactly along its edge (its two faces on opposite sides) crosses.
    auto edge_across_a_face = [](Vec3 below_apex, bool turned) {
        Mesh m;
        m.positions = {{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 1}, below_apex};
        if (turned) rotate_points_euler(m.positions, 37.3, -21.7, 58.1);
        return m;
    };
    const std::vector<Tri> rest{{0, 1, 2}, {3, 4, 5}, {4, 3, 6}};
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned" : "as built");
        EXPECT_EQ(crossing_pairs(edge_across_a_face({0, 1, 0.5}, turned), rest), 0u);
        EXPECT_EQ(crossing_pairs(edge_across_a_face({0, -1, -1}, turned), rest), 1u);
        EXPECT_EQ(crossing_pairs(edge_across_a_face({0, 1, 1}, turned), rest), 0u);
    }
}

} // namespace
} // namespace plexa

