/*
 * Replaces selected edges of a mesh by flat cuts or rounded strips. The selector must first match
 * something; its kind then decides which specialised rebuild is tried. An empty answer from a
 * rebuild means that it does not apply, so control falls through to the generic chamfer, the only
 * step that can refuse a finite width as too large. The vertical rebuild recovers the flat outline
 * of a prism, cuts its corners and extrudes it again between the same two heights.
 */
#include "plexa-core/ops/bevel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/edge_map.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/bevel_rims.hpp"
#include "plexa-core/ops/chamfer.hpp"
#include "plexa-core/ops/compact_glue.hpp"
#include "plexa-core/ops/prism_profile.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

constexpr std::string_view kNoEdges = "bevel: edge selector matched 0 edges";
constexpr std::string_view kFallbackNote =
    "bevel: segs={} is only supported on prism/rim edges; fell back to 1-segment chamfer";
// Our own text: a NaN width passes every comparison and an infinite one has no geometry.
constexpr std::string_view kWidthFinite = "bevel: width must be finite (got {})";
// Our own text: a chamfer wider than the part has room for would leave its faces.
constexpr std::string_view kTooWide = "bevel: width {} is too large for the part (at most {} fits)";
constexpr std::string_view kBevelTag = "bevel";
// cos 160°: flatter corners stay as they are.
constexpr double kFlatCornerCos = -0.9396926207859084;

// Rounded down to three significant digits, so that the width named fits.
double round_down(double x) {
    // Zero, negative and NaN input gives 0. For 0.123456 the scale is 1000, so 123.456 is floored
    // to 123 and gives 0.123; the tiny factor keeps a product that lands just below a whole number
    // from losing a step.
    if (!(x > 0)) return 0;
    const double scale = std::pow(10.0, 2 - std::floor(std::log10(x)));
    return std::floor(x * scale * (1 + 1e-12)) / scale;
}

double dist2(const Point2& a, const Point2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// The outline with its corners cut (one segment) or rounded; nothing when the path does not apply.
std::optional<std::vector<Point2>> bevel_outline(const std::vector<Point2>& outline, double width, unsigned segs) {
    const std::size_t n = outline.size();
    std::vector<Point2> out;
    bool cut_any = false;
    for (std::size_t k = 0; k < n; ++k) {
        const Point2& prev = outline[(k + n - 1) % n];
        const Point2& cur = outline[k];
        const Point2& next = outline[(k + 1) % n];
        const double a = dist2(prev, cur), b = dist2(next, cur);
        // A side shorter than 1e-6 gives no reliable direction, so the whole outline is turned
        // down.
        if (!(a >= 1e-6 && b >= 1e-6)) return std::nullopt;
        const Point2 up{(prev[0] - cur[0]) / a, (prev[1] - cur[1]) / a};
        const Point2 un{(next[0] - cur[0]) / b, (next[1] - cur[1]) / b};
        const double c = up[0] * un[0] + up[1] * un[1];
        // The cosine is 0 at a square corner and -1 on a straight line. The corners of a regular
        // 32-gon measure 168.75 degrees and are kept, so a finely divided round outline is not
        // cut.
        if (c < kFlatCornerCos) {
            out.push_back(cur);
            continue;
        }
        cut_any = true;
        // Each cut takes at most 45% of either side, so two cuts on one side cannot meet: on a
        // side of 10, a width of 6 becomes 4.5.
        const double s = std::fmin(width, std::fmin(0.45 * a, 0.45 * b));
        const Point2 pa{cur[0] + s * up[0], cur[1] + s * up[1]};
        const Point2 pb{cur[0] + s * un[0], cur[1] + s * un[1]};
        const Point2 d{up[0] + un[0], up[1] + un[1]};
        const double dl = std::hypot(d[0], d[1]);
        if (segs < 2 || dl < 1e-6) {
            out.push_back(pa);
            out.push_back(pb);
            continue;
        }
        // The arc touches both sides at the cut points; its centre lies on the bisector. A square
        // corner with a cut of 1 has a half angle of 45 degrees, its centre about 1.414 from the
        // corner and a radius of 1.
        const double phi = std::acos(std::clamp(c, -0.999, 0.999)) / 2;
        const double reach = s / std::cos(phi);
        const Point2 m{cur[0] + reach * d[0] / dl, cur[1] + reach * d[1] / dl};
        const double r = s * std::tan(phi);
        const double a0 = std::atan2(pa[1] - m[1], pa[0] - m[0]);
        const double a1 = std::atan2(pb[1] - m[1], pb[0] - m[0]);
        // Wrapping the difference into half a turn either way makes the arc take the short way
        // round, and its sign gives the direction.
        double sweep = a1 - a0;
        while (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
        while (sweep < -std::numbers::pi) sweep += 2 * std::numbers::pi;
        // Both ends are included, so a rounded corner adds segs + 1 points.
        for (unsigned l = 0; l <= segs; ++l) {
            const double alpha = a0 + sweep * static_cast<double>(l) / static_cast<double>(segs);
            out.push_back({m[0] + r * std::cos(alpha), m[1] + r * std::sin(alpha)});
        }
    }
    if (!cut_any) return std::nullopt;
    return out;
}

std::optional<Mesh> bevel_prism_corners(const Mesh& mesh, double width, unsigned segs, std::int32_t source_id) {
    const std::optional<PrismProfile> profile = find_prism_profile(mesh);
    if (!profile) return std::nullopt;
    const auto cut = bevel_outline(profile->outline, width, segs);
    if (!cut) return std::nullopt;
    // The cut outline must still be a simple polygon that holds all the holes; otherwise the
    // caller goes on to the chamfer.
    const std::vector<Point2> outline = clean_polygon(*cut, 1e-8);
    if (outline.size() < 3 || polygon_self_intersects(outline)) return std::nullopt;
    for (const auto& hole : profile->holes)
        if (!polygon_contains(outline, hole)) return std::nullopt;
    auto built = profile->holes.empty() ? make_prism_2d(outline, profile->z0, profile->z1, source_id)
                                        : make_extrude2d(outline, profile->holes, profile->z0, profile->z1, source_id);
    if (!built) return std::nullopt;
    Mesh out = std::move(*built);
    // Every face gets the tag, the caps and uncut sides included.
    for (Face& f : out.faces) add_face_tag(f, kBevelTag);
    // A single material can go on all the new faces; with several, nothing here tells which new
    // face would take which.
    if (mesh.materials.size() == 1) {
        const std::uint16_t index = intern_material(out, mesh.materials[0]);
        for (Face& f : out.faces) f.material_index = index;
    }
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    return out;
}

} // namespace

plexa::expected<BevelResult, std::string> bevel_edges(const Mesh& mesh, const EdgeSelector& selector, double width,
                                                      std::uint64_t segments, std::int32_t source_id) {
    if (!std::isfinite(width)) return plexa::unexpected(fill_message(kWidthFinite, {format_plain(width)}));
    // Tiny, zero and negative widths return a clone before the selector is consulted, so they
    // never report an empty selection.
    if (width <= 1e-7) return BevelResult{clone_mesh(mesh), std::nullopt};
    const unsigned segs = static_cast<unsigned>(std::clamp<std::uint64_t>(segments, 1, kMaxBevelSegments));

    const EdgeFaceMaps maps = edge_face_map(mesh.faces);
    const BoundingBox box = bounding_box(mesh.positions);
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    EdgeSelection walk = select_edges(selector, mesh, maps.edge_faces, box.min, box.max, 0.001);
    while (auto e = next_selected_edge(walk)) edges.push_back({e->a, e->b});
    if (edges.empty()) return plexa::unexpected(std::string(kNoEdges));
    // Sorting gives the chamfer an edge order that does not depend on the order of the walk.
    std::sort(edges.begin(), edges.end());

    // The two rebuilds go by the selector kind and not by the edge list, which up to here has only
    // shown that something matched.
    if (selector.kind == EdgeSelectorKind::Vertical)
        if (auto m = bevel_prism_corners(mesh, width, segs, source_id)) return BevelResult{std::move(*m), std::nullopt};
    if (selector.kind == EdgeSelectorKind::TopRim || selector.kind == EdgeSelectorKind::BottomRim ||
        selector.kind == EdgeSelectorKind::OuterRim)
        if (auto m = bevel_rims(mesh, maps.edge_faces, box, selector.kind, width, segs, source_id))
            return BevelResult{std::move(*m), std::nullopt};

    // On failure the error is a number, the largest width that fits, rounded down for the message.
    auto chamfer = chamfer_if_fits(mesh, edges, width, source_id);
    if (!chamfer)
        return plexa::unexpected(fill_message(kTooWide, {format_plain(width), format_plain(round_down(chamfer.error()))}));
    std::optional<std::string> note;
    // The note names the clamped count: a request for 12 segments is reported as 8.
    if (segs >= 2) note = fill_message(kFallbackNote, {std::to_string(segs)});
    return BevelResult{std::move(*chamfer), std::move(note)};
}

plexa::expected<MeshStats, SceneError> compact_bevel(Scene& scene, std::string_view name, const EdgeSelector& selector,
                                                     double width, std::uint64_t segments) {
    return compact_apply(scene, name, [&](const Mesh& mesh, std::int32_t source_id) -> plexa::expected<Mesh, std::string> {
        auto r = bevel_edges(mesh, selector, width, segments, source_id);
        if (!r) return plexa::unexpected(std::move(r.error()));
        return std::move(r->mesh);
    });
}

} // namespace plexa
