/*
 * Lets geometry code write vector formulas as operators, dot and cross products. Vec3 is an alias
 * of a std type, so argument-dependent lookup does not search plexa: code outside that namespace
 * must bring the operators in itself.
 */
#pragma once
// Plain 3-vector arithmetic on std::array<double, 3>; the engine needs no linear-algebra library.
#include <array>
#include <cmath>

namespace plexa {

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 operator/(const Vec3& a, double s) { return {a[0] / s, a[1] / s, a[2] / s}; }
inline Vec3& operator+=(Vec3& a, const Vec3& b) {
    a[0] += b[0]; a[1] += b[1]; a[2] += b[2];
    return a;
}

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Right-handed: (1, 0, 0) × (0, 1, 0) has 1 · 1 - 0 · 0 = 1 as its z; swapping the arguments flips
// the sign.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Compares lengths without a root, provided the limit is squared too: 1e-12 becomes 1e-24.
inline double length_squared(const Vec3& a) { return dot(a, a); }
inline bool all_finite(const Vec3& a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }
inline double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

} // namespace plexa
