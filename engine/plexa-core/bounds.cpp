/*
 * Grows an inverted infinite box over the mesh's positions by plain comparisons; without a usable
 * coordinate it comes back unchanged.
 */
#include "plexa-core/bounds.hpp"

#include <cmath>

namespace plexa {

Bounds mesh_bounds(const Mesh& mesh) {
    Bounds b;
    for (const Vec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a) {
            if (std::isnan(p[a])) continue;
            if (p[a] < b.min[a]) b.min[a] = p[a];
            if (p[a] > b.max[a]) b.max[a] = p[a];
        }
    return b;
}

} // namespace plexa
