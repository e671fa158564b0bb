#pragma once
// The axis-aligned box of a position list as the booleans and the part operations use it: a NaN
// coordinate is skipped on its axis, and a list without positions (or all NaN on one axis) has no
// valid box. Every user tests `valid()` before reading the corners.
#include <cmath>
#include <limits>
#include <span>

#include "plexa-core/vec3.hpp"

namespace plexa {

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
