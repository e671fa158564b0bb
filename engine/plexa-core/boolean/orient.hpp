#pragma once
// Filtered orientation of a point against the plane through three points: the sign of the
// double-precision determinant when Shewchuk's static error bound proves it, else 0. A certain
// sign is the exact sign for the given coordinates; 0 covers exact coplanarity and every case so
// close to it that rounding could decide, which the callers treat as degenerate. Needs
// -ffp-contract=off: a fused multiply-add would change the rounding the bound accounts for.
//
// J. R. Shewchuk, "Adaptive Precision Floating-Point Arithmetic and Fast Robust Geometric
// Predicates", Discrete & Computational Geometry 18 (1997).
#include <cmath>

#include "plexa-core/vec3.hpp"

namespace plexa {

// The determinant (a - p) · ((b - p) × (c - p)) in doubles, and the bound of its rounding error:
// its sign is certain when |det| > err.
inline double orient_plane_det(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p, double& err) {
    const double adx = a[0] - p[0], ady = a[1] - p[1], adz = a[2] - p[2];
    const double bdx = b[0] - p[0], bdy = b[1] - p[1], bdz = b[2] - p[2];
    const double cdx = c[0] - p[0], cdy = c[1] - p[1], cdz = c[2] - p[2];
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * std::abs(adz) +
                             (std::abs(cdxady) + std::abs(adxcdy)) * std::abs(bdz) +
                             (std::abs(adxbdy) + std::abs(bdxady)) * std::abs(cdz);
    constexpr double eps = 1.1102230246251565e-16;  // 2^-53
    err = (7.0 + 56.0 * eps) * eps * permanent;
    return det;
}

// +1 when p lies on the side the right-hand normal of abc points to, -1 on the other side, 0 when
// rounding could have decided.
inline int orient_plane(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p) {
    // (a - p) · ((b - p) × (c - p)), the negated side of p.
    double err = 0.0;
    const double det = orient_plane_det(a, b, c, p, err);
    return det > err ? -1 : (det < -err ? 1 : 0);
}

// The exact sign of the same orientation for the given coordinates: +1, -1, or 0 only when the
// four points lie exactly in one plane. The filter answers almost always; the rest is evaluated
// in exact expansion arithmetic (Shewchuk's two-sum and two-product).
int orient_plane_exact_sign(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p);

inline int orient_plane_exact(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p) {
    const int s = orient_plane(a, b, c, p);
    return s != 0 ? s : orient_plane_exact_sign(a, b, c, p);
}

// The exact sign of (b - a) × (c - a) in the plane: +1 when a, b, c turn counter-clockwise, -1
// clockwise, 0 on one line.
int orient_line_exact(double ax, double ay, double bx, double by, double cx, double cy);

} // namespace plexa
