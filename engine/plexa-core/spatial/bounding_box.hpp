#pragma once
// The axis-aligned box of a position list as the booleans and the part operations use it: a NaN
// coordinate is skipped on its axis, and a list without positions (or all NaN on one axis) has no
// valid box. Every user tests `valid()` before reading the corners.
#include <cmath>
#include <limits>
#include <span>

#include "plexa-core/vec3.hpp"

namespace plexa {

// The number of [lo, hi] nearest 0: 0 itself when the interval holds it, and 0 for an empty or
// non-finite interval.
inline double nearest_zero_within(double lo, double hi) {
    const double v = lo > 0 ? lo : (hi < 0 ? hi : 0.0);
    return lo <= hi && std::isfinite(v) ? v : 0.0;
}

struct BoundingBox {
    Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity()};
    Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()};

    bool valid() const { return max[0] >= min[0] && max[1] >= min[1] && max[2] >= min[2]; }
    void include(const Vec3& p) {
        for (int k = 0; k < 3; ++k) {
            min[k] = std::fmin(min[k], p[k]);
            max[k] = std::fmax(max[k], p[k]);
        }
    }
    Vec3 extent() const { return max - min; }
    Vec3 centre() const { return (min + max) * 0.5; }
    // The point of the box nearest the origin, axis by axis (0 on an axis without a finite range).
    Vec3 nearest_to_origin() const {
        return {nearest_zero_within(min[0], max[0]), nearest_zero_within(min[1], max[1]),
                nearest_zero_within(min[2], max[2])};
    }
    // The largest of the three extents (only meaningful on a valid box).
    double largest_extent() const {
        const Vec3 e = extent();
        return std::fmax(e[0], std::fmax(e[1], e[2]));
    }
};

inline BoundingBox bounding_box(std::span<const Vec3> positions) {
    BoundingBox box;
    for (const Vec3& p : positions) box.include(p);
    return box;
}

} // namespace plexa
