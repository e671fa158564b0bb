/*
 * Walls are made by building the cavity as a solid of its own and subtracting it from the part.
 * shell_solid first tests the thickness against the bounding box, then asks find_prism_profile
 * whether the part is a plain prism; if not, solidify does the work. For a prism, offset_profile
 * moves the outline and every hole by the thickness, and the results are checked against each
 * other before the cutter is built. The order of the checks decides which message a thickness that
 * fails several of them gets.
 */
#include "plexa-core/ops/shell.hpp"

#include <cmath>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/ops/compact_glue.hpp"
#include "plexa-core/ops/prism_profile.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

constexpr std::string_view kPositive = "shell thickness must be positive";
constexpr std::string_view kDimensions = "shell thickness exceeds part dimensions";
constexpr std::string_view kHeight = "shell thickness exceeds part height";
constexpr std::string_view kWall = "shell thickness exceeds wall or notch width";
constexpr std::string_view kHoleOffset = "shell thickness exceeds hole offset clearance";
constexpr std::string_view kHoleWall = "shell thickness exceeds wall clearance around hole";
constexpr std::string_view kAdjacentHoles = "shell thickness exceeds clearance between adjacent holes";
constexpr std::string_view kCavityTag = "cavity";

plexa::expected<Mesh, std::string> fail(std::string_view text) { return plexa::unexpected(std::string(text)); }

// An infinite line that carries one moved side; origin is just some point on it, not a corner.
struct OffsetLine {
    Point2 origin;
    Point2 direction;  // unit
};

double dot2(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

Point2 intersect(const OffsetLine& l, const OffsetLine& m) {
    const Point2 d{m.origin[0] - l.origin[0], m.origin[1] - l.origin[1]};
    // Taking the cross product with m.direction removes the unknown position along m and leaves s.
    // The lines must not be parallel, which offset_profile checks before it calls.
    const double s = cross2(d, m.direction) / cross2(l.direction, m.direction);
    return {l.origin[0] + s * l.direction[0], l.origin[1] + s * l.direction[1]};
}

// Two grown holes are apart: no point of one inside the other and no proper crossing.
bool holes_disjoint(std::span<const Point2> a, std::span<const Point2> b) {
    // The point tests catch one hole lying wholly inside the other, where no sides cross.
    for (const Point2& p : a)
        if (point_in_polygon(p, b)) return false;
    for (const Point2& p : b)
        if (point_in_polygon(p, a)) return false;
    return !polygons_cross(a, b);
}

} // namespace

// Each side becomes a shifted line, and the new corners are the meeting points of consecutive
// lines. Whenever a line has to go, all corners are worked out again from the lines left, because
// its two neighbours now meet each other.
std::optional<std::vector<Point2>> offset_profile(std::span<const Point2> points, double distance) {
    const std::size_t n = points.size();
    if (n < 3) return std::nullopt;
    std::vector<OffsetLine> lines;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& p = points[i];
        const Point2& q = points[(i + 1) % n];
        const double len = std::hypot(q[0] - p[0], q[1] - p[1]);
        if (!(len >= 1e-12)) continue;
        const Point2 u{(q[0] - p[0]) / len, (q[1] - p[1]) / len};
        // The shift is along (-u[1], u[0]), the left normal. The side from (0,0) to (4,0) moved by
        // 1 starts at (0,1).
        lines.push_back({{p[0] - distance * u[1], p[1] + distance * u[0]}, u});
    }
    const double input_area = polygon_signed_area(points);

    std::vector<Point2> corners;
    std::size_t restarts = 0;
    for (;;) {
        if (restarts > n || lines.size() < 3) return std::nullopt;
        const std::size_t m = lines.size();
        corners.assign(m, Point2{0.0, 0.0});
        bool restart = false;
        for (std::size_t k = 0; k < m && !restart; ++k) {
            const OffsetLine& a = lines[k];
            const OffsetLine& b = lines[(k + 1) % m];
            if (std::abs(cross2(a.direction, b.direction)) < 1e-9) {
                if (!(dot2(a.direction, b.direction) > 0)) return std::nullopt;  // a U-turn
                // Both lines run the same way, so they have no usable meeting point; the first one
                // stands for both.
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>((k + 1) % m));
                restart = true;
            } else {
                // Corner k joins line k to the next, so line k runs from corner k - 1 to corner k.
                corners[k] = intersect(a, b);
            }
        }
        if (!restart) {
            // Each line must keep a positive stretch between the corner before it and its own.
            for (std::size_t k = 0; k < m; ++k) {
                const Point2& prev = corners[(k + m - 1) % m];
                const Point2 span{corners[k][0] - prev[0], corners[k][1] - prev[1]};
                // A stretch that has turned backwards means the offset swallowed the side. In a 4
                // by 2 rectangle moved by 1.5 the right side would run from y 1.5 to 0.5 and is
                // erased; then bottom and top are consecutive with opposite directions, and the
                // U-turn test gives no result.
                if (!(dot2(lines[k].direction, span) > 1e-9)) {
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(k));
                    restart = true;
                    break;
                }
            }
        }
        if (!restart) break;
        ++restarts;
    }

    std::vector<Point2> ring;
    ring.reserve(corners.size());
    ring.push_back(corners.back());
    for (std::size_t k = 0; k + 1 < corners.size(); ++k) ring.push_back(corners[k]);
    std::vector<Point2> result = clean_polygon(ring, 1e-7);
    if (result.size() < 3) return std::nullopt;
    const double area = polygon_signed_area(result);
    // An offset past the point of collapse can come out with its winding reversed; the sign must
    // match the input's.
    if (input_area > 0 && !(area > 1e-12)) return std::nullopt;
    if (input_area < 0 && !(area < -1e-12)) return std::nullopt;
    if (polygon_self_intersects(result)) return std::nullopt;
    return result;
}

plexa::expected<Mesh, std::string> shell_solid(const Mesh& mesh, double t, bool open_top, std::int32_t source_id) {
    if (!(std::isfinite(t) && t > 1e-9)) return fail(kPositive);
    const BoundingBox box = bounding_box(mesh.positions);
    const Vec3 size = box.valid() ? box.extent() : Vec3{0.0, 0.0, 0.0};
    const double dx = size[0], dy = size[1], dz = size[2];
    // More than 1% of each width must remain inside. At width 10, a thickness of 4.9 leaves 0.2,
    // or 2%, and passes, while 4.96 leaves 0.8% and fails. A mesh without a valid box has size
    // zero and is refused here.
    if ((dx - 2 * t) / std::fmax(dx, 1e-9) <= 0.01 || (dy - 2 * t) / std::fmax(dy, 1e-9) <= 0.01)
        return fail(kDimensions);
    // With an open top only the floor takes up height, so the thickness counts once, not twice.
    if (open_top ? t >= 0.99 * dz : (dz - 2 * t) / std::fmax(dz, 1e-9) <= 0.01) return fail(kHeight);

    const std::optional<PrismProfile> profile = find_prism_profile(mesh);
    if (!profile) return solidify(mesh, t, -1.0, open_top, source_id);

    const auto outline = offset_profile(profile->outline, t);
    if (!outline) return fail(kWall);
    std::vector<Polygon2> holes;
    for (const auto& hole : profile->holes) {
        auto grown = offset_profile(hole, t);
        if (!grown) return fail(kHoleOffset);
        // Outline and hole both moved by t, so the wall between them must be thicker than 2t. With
        // a wall of 3 and t = 2 the outline stands 2 in and the hole's edge only 1, and the shell
        // is refused.
        if (!polygon_contains(*outline, *grown)) return fail(kHoleWall);
        // Only holes already accepted are compared, which covers every pair once.
        for (const Polygon2& earlier : holes)
            if (!holes_disjoint(earlier, *grown)) return fail(kAdjacentHoles);
        holes.push_back(std::move(*grown));
    }

    // An open top lets the inner solid pass through the ceiling, so the cut opens it.
    const double bottom = profile->z0 + t;
    // For a part 10 high with z1 = 10 and t = 0.2 the overshoot is the larger of 0.2 and 0.5, so
    // the cutter ends at 10.5 and its lid does not coincide with the part's top face.
    const double top = open_top ? profile->z1 + std::fmax(t, 0.05 * std::fmax(dz, 1e-6)) : profile->z1 - t;
    auto inner = holes.empty() ? make_prism_2d(*outline, bottom, top, source_id)
                               : make_extrude2d(*outline, holes, bottom, top, source_id);
    if (!inner) return plexa::unexpected(std::move(inner.error()));
    return boolean_mesh(mesh, *inner, BooleanOp::Difference, kCavityTag, source_id);
}

plexa::expected<MeshStats, SceneError> compact_shell(Scene& scene, std::string_view name, double thickness,
                                                     bool open_top) {
    return compact_apply(scene, name, [&](const Mesh& mesh, std::int32_t source_id) {
        return shell_solid(mesh, thickness, open_top, source_id);
    });
}

} // namespace plexa
