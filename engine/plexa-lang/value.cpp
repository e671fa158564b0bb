/*
 * Turns points into nested lists: (1, 2, 3) becomes [[1, 2, 3]], no points an empty list.
 */
#include "plexa-lang/value.hpp"

namespace plexa {

Value points_to_value(const std::vector<Vec3>& points) {
    ValueList out;
    out.reserve(points.size());
    for (const Vec3& p : points) out.emplace_back(ValueList{Value(p[0]), Value(p[1]), Value(p[2])});
    return Value(std::move(out));
}

} // namespace plexa
