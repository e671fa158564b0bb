/*
 * Turns a plane cut into a boolean difference. The plane is checked and its normal brought to unit
 * length first, because the cutter's placement relies on both. The cutter is then sized and
 * centred from the mesh's bounding box, with one face lying on the plane.
 */
#include "plexa-core/ops/bisect.hpp"

#include <cmath>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

constexpr std::string_view kZeroNormal = "bisect plane normal cannot be zero";
constexpr std::string_view kCapTag = "bisect_cap";
constexpr std::string_view kCutterTag = "cutter";
constexpr std::string_view kBisectTag = "bisect";
// Our own text: a non-finite offset would place the cutter nowhere.
constexpr std::string_view kOffsetFinite = "bisect plane offset must be finite";

} // namespace

Mesh bisect_cutter(const Mesh& mesh, const Vec3& n, double offset, bool clear_inner, std::int32_t source_id) {
    const Vec3 d = clear_inner ? n * -1.0 : n;
    const BoundingBox box = bounding_box(mesh.positions);
    const bool has_box = !mesh.positions.empty() && box.valid();
    // Four box diagonals, at least 4: a 3 × 4 × 0 box has diagonal 5, so s is 20 and the base
    // reaches 10 each way from its centre.
    const double s = has_box ? std::fmax(length(box.extent()), 1.0) * 4.0 : 4.0;
    // The helper axis must not be nearly parallel to n, or the cross product below would vanish.
    const Vec3 h = std::abs(n[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{1.0, 0.0, 0.0};
    const Vec3 u = normalized_or_zero(cross(h, d));
    const Vec3 v = normalized_or_zero(cross(d, u));
    const Vec3 c = has_box ? box.centre() : Vec3{0.0, 0.0, 0.0};
    // Projects the centre onto the plane, which needs a unit n: with n = (0, 0, 1), centre z 5 and
    // offset 2, p has z 2.
    Vec3 p = c - n * (dot(n, c) - offset);
    if (!std::isfinite(p[0])) p = n * offset;

    const Vec3 uh = u * (s / 2), vh = v * (s / 2);
    const Vec3 b[4] = {p - uh - vh, p + uh - vh, p + uh + vh, p - uh + vh};
    Mesh cutter;
    for (const Vec3& bk : b) {
        cutter.positions.push_back(bk);
        cutter.positions.push_back(bk + d * s);
    }
    // Base corners have even indices and far corners odd ones; k % 4 wraps the last side back to
    // corner 0.
    auto bi = [](std::size_t k) { return 2 * (k % 4); };
    auto ti = [](std::size_t k) { return 2 * (k % 4) + 1; };
    push_face(cutter, {bi(0), bi(3), bi(2), bi(1)}, source_id, kCapTag);
    push_face(cutter, {ti(0), ti(1), ti(2), ti(3)}, source_id, kCutterTag);
    for (std::size_t k = 0; k < 4; ++k) push_face(cutter, {bi(k), bi(k + 1), ti(k + 1), ti(k)}, source_id, kCutterTag);
    if (mesh_signed_volume(cutter) < 0) flip_faces(cutter);
    return cutter;
}

plexa::expected<Mesh, std::string> bisect_mesh(const Mesh& mesh, const Vec3& normal, double offset, bool clear_inner,
                                               std::int32_t source_id) {
    const Vec3 n = normalized_or_zero(normal);
    // Written as a negated comparison so that a NaN length is rejected too.
    if (!(length_squared(n) >= 1e-12)) return plexa::unexpected(std::string(kZeroNormal));
    if (!std::isfinite(offset)) return plexa::unexpected(std::string(kOffsetFinite));
    const Mesh cutter = bisect_cutter(mesh, n, offset, clear_inner, source_id);
    return boolean_mesh(mesh, cutter, BooleanOp::Difference, kBisectTag, source_id);
}

} // namespace plexa
