#include "plexa-core/face_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plexa {

namespace {

Vec3 normalized_or_zero(const Vec3& v) {
    const double len = length(v);
    return len > 1e-15 ? v / len : Vec3{0.0, 0.0, 0.0};
}

struct Point2 {
    double a, b;
};

double cross2(double a1, double b1, double a2, double b2) { return a1 * b2 - b1 * a2; }

void clip_ears(const VertexIndices& vi, const std::vector<Point2>& pt, std::vector<std::size_t> rem,
               TriangleList& out);

// Ear clipping of a face of 5 or more corners; appends vertex-index triples to `out`.
void ear_clip(const Mesh& mesh, std::size_t face, TriangleList& out) {
    const Vec3 n = face_normal(mesh, face);
    if (length_squared(n) < 1e-18) return;
    Vec3 u = std::abs(n[0]) < 0.9 ? Vec3{0.0, n[2], -n[1]} : Vec3{-n[2], 0.0, n[0]};
    u = normalized_or_zero(u);
    const Vec3 w = normalized_or_zero(cross(n, u));

    const auto& vi = mesh.faces[face].vertex_indices;
    const Vec3& p0 = mesh.positions[vi[0]];
    std::vector<Point2> pt(vi.size());
    for (std::size_t k = 0; k < vi.size(); ++k) {
        const Vec3 d = mesh.positions[vi[k]] - p0;
        pt[k] = {dot(d, u), dot(d, w)};
    }
    // The remaining polygon as corner numbers of the face.
    std::vector<std::size_t> rem(vi.size());
    for (std::size_t k = 0; k < rem.size(); ++k) rem[k] = k;

    // Corners that are straight but for rounding (within 1e-5 of the span between their
    // neighbours) come out first: as ears they would be slivers that the written floats flatten to
    // nothing. Each goes back afterwards by splitting the one triangle on its neighbours' edge.
    struct Straight {
        std::size_t corner, prev, next;
    };
    std::vector<Straight> straight;
    for (bool removed = true; removed && rem.size() > 3;) {
        removed = false;
        for (std::size_t i = 0; i < rem.size() && !removed; ++i) {
            const std::size_t m = rem.size(), cp = rem[(i + m - 1) % m], cc = rem[i], cn = rem[(i + 1) % m];
            const double da = pt[cn].a - pt[cp].a, db = pt[cn].b - pt[cp].b, span2 = da * da + db * db;
            const double ca = pt[cc].a - pt[cp].a, cb = pt[cc].b - pt[cp].b, along = ca * da + cb * db;
            if (!(span2 > 0 && along > 0 && along < span2)) continue;
            if (!(std::fabs(cross2(ca, cb, da, db)) < 1e-5 * span2)) continue;
            straight.push_back({cc, cp, cn});
            rem.erase(rem.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    const std::size_t first = out.size();
    clip_ears(vi, pt, rem, out);
    for (std::size_t s = straight.size(); s-- > 0;) {
        const Straight& v = straight[s];
        bool placed = false;
        for (std::size_t t = first; t < out.size() && !placed; ++t) {
            const Triangle tri = out[t];
            for (std::size_t k = 0; k < 3 && !placed; ++k)
                if (tri[k] == v.prev && tri[(k + 1) % 3] == v.next) {
                    const std::size_t apex = tri[(k + 2) % 3];
                    out[t] = {v.prev, v.corner, apex};
                    out.push_back({v.corner, v.next, apex});
                    placed = true;
                }
        }
        if (!placed) {
            // The edge is gone (a degenerate remainder was fanned): clip the whole face instead.
            out.resize(first);
            rem.resize(vi.size());
            for (std::size_t k = 0; k < rem.size(); ++k) rem[k] = k;
            clip_ears(vi, pt, rem, out);
            break;
        }
    }
    for (std::size_t t = first; t < out.size(); ++t)
        for (std::size_t& c : out[t]) c = vi[c];
}

// Ear clipping of the remaining corners `rem` (corner numbers, projected to `pt`); appends
// corner-number triples to `out`.
void clip_ears(const VertexIndices& vi, const std::vector<Point2>& pt, std::vector<std::size_t> rem,
               TriangleList& out) {
    while (rem.size() > 3) {
        const std::size_t m = rem.size();
        bool clipped = false;
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t cp = rem[(i + m - 1) % m], cc = rem[i], cn = rem[(i + 1) % m];
            const Point2 P = pt[cp], C = pt[cc], N = pt[cn];
            if (!(cross2(C.a - P.a, C.b - P.b, N.a - P.a, N.b - P.b) > 1e-12)) continue;
            bool blocked = false;
            for (std::size_t o : rem) {
                const std::size_t ov = vi[o];
                if (ov == vi[cp] || ov == vi[cc] || ov == vi[cn]) continue;
                const Point2 O = pt[o];
                if (cross2(C.a - P.a, C.b - P.b, O.a - P.a, O.b - P.b) >= -1e-12 &&
                    cross2(N.a - C.a, N.b - C.b, O.a - C.a, O.b - C.b) >= -1e-12 &&
                    cross2(P.a - N.a, P.b - N.b, O.a - N.a, O.b - N.b) >= -1e-12) {
                    blocked = true;
                    break;
                }
            }
            if (blocked) continue;
            out.push_back({cp, cc, cn});
            rem.erase(rem.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
            break;
        }
        if (!clipped) {
            // Degenerate or self-overlapping remainder: fan it from its first corner.
            for (std::size_t k = 1; k + 1 < m; ++k) out.push_back({rem[0], rem[k], rem[k + 1]});
            return;
        }
    }
    out.push_back({rem[0], rem[1], rem[2]});
}

// Whether the split of the quad p0 p1 p2 p3 along p0–p2, whose squared length is `diagonal`,
// gives two triangles that turn the same way and neither of them flat (its height over the
// diagonal above 1e-9 of the diagonal's length). A convex quad passes on either diagonal; a dart
// only on the one through its reflex corner.
bool sound_split(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, double diagonal) {
    const Vec3 d = p2 - p0;
    const Vec3 a = cross(p1 - p0, d);
    const Vec3 b = cross(d, p3 - p0);
    // |a| is the diagonal's length times the triangle's height.
    const double flat = 1e-18 * diagonal * diagonal;
    return dot(a, b) > 0 && length_squared(a) > flat && length_squared(b) > flat;
}

} // namespace

Vec3 face_normal(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    const std::size_t n = vi.size();
    if (n < 3) return {0.0, 0.0, 0.0};
    const Vec3& p0 = mesh.positions[vi[0]];
    Vec3 nrm;
    if (n == 3) {
        nrm = cross(mesh.positions[vi[1]] - p0, mesh.positions[vi[2]] - p0);
    } else {
        nrm = {0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 qi = mesh.positions[vi[i]] - p0;
            const Vec3 qj = mesh.positions[vi[(i + 1) % n]] - p0;
            nrm[0] += (qi[1] - qj[1]) * (qi[2] + qj[2]);
            nrm[1] += (qi[2] - qj[2]) * (qi[0] + qj[0]);
            nrm[2] += (qi[0] - qj[0]) * (qi[1] + qj[1]);
        }
    }
    return normalized_or_zero(nrm);
}

double face_area(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    if (vi.size() < 3) return 0.0;
    const Vec3& p0 = mesh.positions[vi[0]];
    Vec3 s{0.0, 0.0, 0.0};
    for (std::size_t k = 1; k + 1 < vi.size(); ++k)
        s += cross(mesh.positions[vi[k]] - p0, mesh.positions[vi[k + 1]] - p0);
    return 0.5 * length(s);
}

double dihedral_angle(const Mesh& mesh, std::size_t a, std::size_t b) {
    const double d = dot(face_normal(mesh, a), face_normal(mesh, b));
    return std::acos(std::clamp(d, -1.0, 1.0));
}

double plane_distance(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    if (vi.size() <= 3) return 0.0;
    const Vec3 n = face_normal(mesh, face);
    if (length_squared(n) < 0.5) return INFINITY;
    const Vec3& p0 = mesh.positions[vi[0]];
    double far = 0.0;
    for (std::size_t k = 1; k < vi.size(); ++k) far = std::fmax(far, std::fabs(dot(mesh.positions[vi[k]] - p0, n)));
    return far;
}

TriangleList triangulate_face(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    TriangleList out;
    if (vi.size() < 3) return out;
    if (vi.size() == 3) {
        out.push_back({vi[0], vi[1], vi[2]});
    } else if (vi.size() == 4) {
        const auto& P = mesh.positions;
        const double d02 = length_squared(P[vi[0]] - P[vi[2]]);
        const double d13 = length_squared(P[vi[1]] - P[vi[3]]);
        // The shorter diagonal, unless it runs outside the quad (a dart) or along a straight
        // corner: the other one then gives two proper triangles.
        const Vec3 &p0 = P[vi[0]], &p1 = P[vi[1]], &p2 = P[vi[2]], &p3 = P[vi[3]];
        bool along02 = d02 <= d13;
        if (along02 ? !sound_split(p0, p1, p2, p3, d02) && sound_split(p1, p2, p3, p0, d13)
                    : !sound_split(p1, p2, p3, p0, d13) && sound_split(p0, p1, p2, p3, d02))
            along02 = !along02;
        if (along02) {
            out.push_back({vi[0], vi[1], vi[2]});
            out.push_back({vi[0], vi[2], vi[3]});
        } else {
            out.push_back({vi[1], vi[2], vi[3]});
            out.push_back({vi[1], vi[3], vi[0]});
        }
    } else {
        ear_clip(mesh, face, out);
    }
    return out;
}

TriangleList triangulate_face_corners(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    TriangleList out;
    if (vi.size() < 3) return out;
    if (vi.size() == 3) {
        out.push_back({0, 1, 2});
        return out;
    }
    auto first_corner = [&](std::size_t v) {
        return static_cast<std::size_t>(std::find(vi.begin(), vi.end(), v) - vi.begin());
    };
    for (const Triangle& t : triangulate_face(mesh, face))
        out.push_back({first_corner(t[0]), first_corner(t[1]), first_corner(t[2])});
    return out;
}

} // namespace plexa
