/*
 * Bends, twists, tapers, lays along a path or warps a mesh by moving its vertices one at a time.
 * Straight edges cannot follow a curve, so prepare_deform first triangulates the faces and splits
 * them until the edges are short enough. The box is measured on that prepared mesh, before a
 * vertex moves, and each formula reads positions relative to it. Faces and their indices stay as
 * prepared during the move, and orient_outward runs once at the end.
 */
#include "plexa-core/deform/deformers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

// Any character other than x or y, in either case, means z; there is no error for an unknown axis.
int axis_index(char32_t axis) {
    if (axis == U'x' || axis == U'X') return 0;
    if (axis == U'y' || axis == U'Y') return 1;
    return 2;
}

// The prepared mesh's box as the deformers read it: extents floored at 1e-6; an invalid box
// counts as centred on 0 with extents 1e-6.
struct DeformBox {
    Vec3 min, centre, extent;
};

// The floor on the extents keeps later divisions finite for a mesh that is flat along an axis.
// Minimum and centre are left as measured.
DeformBox deform_box(const Mesh& m) {
    const BoundingBox b = bounding_box(m.positions);
    if (!b.valid()) return {{-5e-7, -5e-7, -5e-7}, {0, 0, 0}, {1e-6, 1e-6, 1e-6}};
    DeformBox d{b.min, b.centre(), b.extent()};
    for (double& e : d.extent) e = std::max(e, 1e-6);
    return d;
}

// Carries over the settings of the whole mesh; positions and faces are left for the caller to
// fill.
Mesh empty_like(const Mesh& mesh) {
    Mesh out;
    out.materials = clone_materials(mesh.materials);
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    return out;
}

// A piece inherits tags and material from the face it was cut from, but takes the source id passed
// in.
void push_child(Mesh& m, const Face& parent, VertexIndices corners, std::int32_t source_id) {
    const std::size_t f = push_face(m, std::move(corners), source_id);
    m.faces[f].tags = parent.tags;
    m.faces[f].material_index = parent.material_index;
}

double longest_edge(const Mesh& m) {
    double longest = 0.0;
    for (const Face& f : m.faces)
        for (std::size_t i = 0; i < f.vertex_indices.size(); ++i) {
            const double l = length(m.positions[f.vertex_indices[(i + 1) % f.vertex_indices.size()]] -
                                    m.positions[f.vertex_indices[i]]);
            // Edges with an infinite or NaN length are ignored, so one bad coordinate cannot force
            // further splits.
            if (std::isfinite(l)) longest = std::max(longest, l);
        }
    return longest;
}

// One round of four-way splits; midpoints are shared by the two triangles of an edge.
Mesh split_round(const Mesh& m, std::int32_t source_id) {
    // Expects triangles only. The old positions are copied first, so existing indices stay valid
    // and midpoints are appended behind them. Since a round splits each triangle, faces that share
    // an edge by index still match along it.
    Mesh out = empty_like(m);
    out.positions = m.positions;
    out.faces.reserve(m.faces.size() * 4);
    struct KeyHash {
        std::size_t operator()(std::uint64_t k) const noexcept {
            return static_cast<std::size_t>(k * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<std::uint64_t, std::size_t, KeyHash> midpoints;
    auto mid = [&](std::size_t p, std::size_t q) {
        // The smaller index goes into the upper half, so 3–7 and 7–3 give the same key. This needs
        // indices below 2^32.
        const std::uint64_t key = (static_cast<std::uint64_t>(std::min(p, q)) << 32) | std::max(p, q);
        // Midpoints are numbered as the faces first ask for them; the map is never iterated, so
        // its hash order does not show in the mesh.
        auto [it, fresh] = midpoints.try_emplace(key, out.positions.size());
        if (fresh) out.positions.push_back((m.positions[p] + m.positions[q]) / 2);
        return it->second;
    };
    for (const Face& f : m.faces) {
        const std::size_t a = f.vertex_indices[0], b = f.vertex_indices[1], c = f.vertex_indices[2];
        const std::size_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
        // Three corner pieces and the middle one, each wound like its parent.
        push_child(out, f, {a, ab, ca}, source_id);
        push_child(out, f, {ab, b, bc}, source_id);
        push_child(out, f, {ca, bc, c}, source_id);
        push_child(out, f, {ab, bc, ca}, source_id);
    }
    return out;
}

// Segment of t among the cumulative arc lengths (entries strictly below t, less one), in 0..n-2.
std::size_t arc_segment(const std::vector<double>& arc, double t) {
    // For lengths 0, 1, 3, a t of 1 falls in segment 0 and a t of 2 in segment 1. The limits catch
    // t = 0, which has no entry below it, and rounding past the end; the list needs at least two
    // entries.
    const std::size_t below =
        static_cast<std::size_t>(std::lower_bound(arc.begin(), arc.end(), t) - arc.begin());
    return std::min(below == 0 ? 0 : below - 1, arc.size() - 2);
}

} // namespace

std::size_t deform_segment_count(std::string_view lower_mode, double angle_deg, std::size_t subdivs) {
    // A given count wins over the mode: 1 is raised to 2 and 30 is cut to 24. Only 0 leaves the
    // choice to the lines below.
    if (subdivs >= 1) return subdivs == 1 ? 2 : std::min<std::size_t>(subdivs, 24);
    // Answered before the angle is read, because a taper's angle is never checked for being
    // finite.
    if (lower_mode == "taper") return 8;
    // One segment for each 12 degrees: 180 gives 15, while 90 gives 8 and 360 is held at 24.
    return std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(std::fabs(angle_deg) / 12)), 8, 24);
}

Mesh prepare_deform(const Mesh& mesh, char32_t axis, std::size_t segments, std::int32_t source_id) {
    const int ax = axis_index(axis);
    const BoundingBox box = bounding_box(mesh.positions);
    const double extent = box.valid() ? box.max[ax] - box.min[ax] : 0.0;
    Mesh m = empty_like(mesh);
    m.positions = mesh.positions;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(mesh, f))
            push_child(m, mesh.faces[f], {t[0], t[1], t[2]}, source_id);
    // The floor keeps the target above zero for a mesh without extent along the axis.
    const double target = std::max(extent / static_cast<double>(segments), 1e-4);
    for (int round = 0; round < 4; ++round) {
        // With extent 10 and 8 segments the target is 1.25, so a longest edge of 10 is halved to
        // 5, 2.5 and 1.25 and stops below 1.4375. Edges in any direction count, not just those
        // along the axis. The face limit is tested before a round, so the result can still hold up
        // to four times 10000 faces.
        if (1.15 * target >= longest_edge(m) || m.faces.size() > 10000) break;
        m = split_round(m, source_id);
    }
    return m;
}

plexa::expected<Mesh, std::string> deform_axis(const Mesh& mesh, std::string_view mode, char32_t axis,
                                               double angle_deg, double factor, std::size_t subdivs,
                                               std::int32_t source_id) {
    if (mesh.faces.empty()) return plexa::unexpected(std::string("deform: empty mesh"));
    const std::string lower = to_lower_unicode(mode);
    if (lower != "bend" && lower != "twist" && lower != "taper")
        return plexa::unexpected(
            fill_message("deform: unknown mode '{}' (expected bend|twist|taper|curve|lattice)", {lower}));
    // The one number the mode uses must be finite; the others are not looked at.
    const bool taper = lower == "taper";
    if (!std::isfinite(taper ? factor : angle_deg))
        return plexa::unexpected(
            fill_message("deform: {} must be finite (got {})",
                         {taper ? "factor" : "angle", format_plain(taper ? factor : angle_deg)}));
    Mesh m = prepare_deform(mesh, axis, deform_segment_count(lower, angle_deg, subdivs), source_id);
    const DeformBox box = deform_box(m);
    const int ax = axis_index(axis);
    const double lo = box.min[ax], len = box.extent[ax];
    const double cx = box.centre[0], cy = box.centre[1], cz = box.centre[2];
    if (lower == "bend") {
        const double x = angle_deg * std::numbers::pi / 180;
        // A smaller angle leaves the vertices in place, since the radius below grows without bound
        // as the angle nears 0.
        if (std::fabs(x) > 1e-5) {
            // The radius is chosen so that the middle line keeps its length. A length of 10 bent
            // by 180 degrees gives r ≈ 3.18, and the ends land at −90 and +90 degrees. A negative
            // angle makes r negative and bends the other way.
            const double r = len / x;
            for (Vec3& p : m.positions) {
                const double theta = (p[ax] - box.centre[ax]) / r;
                if (ax == 2) {
                    // The distance from the bend's centre, read before p[0] is overwritten. At
                    // theta 0 the formulas return the point unchanged, so the middle section stays
                    // put. Axis z bends towards x, the other axes towards z.
                    const double d = r - (p[0] - cx);
                    p[0] = cx + r - d * std::cos(theta);
                    p[2] = cz + d * std::sin(theta);
                } else {
                    const double d = r - (p[2] - cz);
                    p[ax] = box.centre[ax] + d * std::sin(theta);
                    p[2] = cz + r - d * std::cos(theta);
                }
            }
        }
    } else if (lower == "twist") {
        for (Vec3& p : m.positions) {
            // Measured from the middle, so a twist of 90 degrees turns the low end by −45, the
            // high end by +45 and the middle not at all.
            const double phi = ((p[ax] - lo) / len - 0.5) * angle_deg * std::numbers::pi / 180;
            const double c = std::cos(phi), s = std::sin(phi);
            const double x = p[0] - cx, y = p[1] - cy, z = p[2] - cz;
            if (ax == 0) {
                p[1] = cy + y * c - z * s;
                p[2] = cz + y * s + z * c;
            } else if (ax == 1) {
                p[0] = cx + x * c + z * s;
                p[2] = cz - x * s + z * c;
            } else {
                p[0] = cx + x * c - y * s;
                p[1] = cy + x * s + y * c;
            }
        }
    } else {
        // The low end keeps its size and the high end is scaled by 1 + f, so the limits allow 0.05
        // to 5 there. The section never shrinks to a point.
        const double f = std::clamp(factor, -0.95, 4.0);
        for (Vec3& p : m.positions) {
            const double k = std::max(1 + f * (p[ax] - lo) / len, 0.05);
            for (int i = 0; i < 3; ++i)
                if (i != ax) p[i] = box.centre[i] + (p[i] - box.centre[i]) * k;
        }
    }
    orient_outward(m);
    return m;
}

plexa::expected<Mesh, std::string> deform_curve(const Mesh& mesh, std::span<const Vec3> path, char32_t axis,
                                                std::int32_t source_id) {
    if (path.size() < 2)
        return plexa::unexpected(std::string("deform_curve requires at least 2 path points"));
    if (path.size() > 256) return plexa::unexpected(std::string("deform_curve exceeds 256 path points"));
    const std::size_t n = path.size();
    std::vector<double> arc(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) arc[i] = arc[i - 1] + length(path[i] - path[i - 1]);
    const double total = arc[n - 1];
    // The negated comparison also refuses a NaN length, which points with NaN coordinates produce.
    if (!(total >= 1e-6)) return plexa::unexpected(std::string("deform_curve path has zero length"));

    Mesh m = prepare_deform(mesh, axis, std::clamp<std::size_t>(n, 8, 24), source_id);
    const DeformBox box = deform_box(m);
    const std::vector<Vec3> tangents = path_tangents(path, false);
    // The starting reference must not run along the first tangent, so a path that sets off close
    // to z uses y instead.
    const Vec3 reference = std::fabs(tangents[0][2]) < 0.9 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    const std::vector<PathFrame> frames = transport_frames(tangents, reference, true);

    const int ax = axis_index(axis);
    const int lu = ax == 0 ? 1 : 0, lv = ax == 2 ? 1 : 2; // the lateral pair, in axis order
    const double lo = box.min[ax], len = box.extent[ax];
    for (Vec3& p : m.positions) {
        const double u = p[lu] - box.centre[lu], v = p[lv] - box.centre[lv];
        // The mesh is stretched over the whole path: one of length 2 on a path of length 10
        // becomes five times as long, while its cross-section keeps its size.
        const double t = std::clamp((p[ax] - lo) / len, 0.0, 1.0) * total;
        const std::size_t i = arc_segment(arc, t);
        // Repeated path points give a segment of length 0; the floor avoids 0 / 0 there.
        const double w = std::clamp((t - arc[i]) / std::max(arc[i + 1] - arc[i], 1e-9), 0.0, 1.0);
        // A blend of two directions is shorter than the directions themselves, so it is brought
        // back to unit length; otherwise the cross-section would shrink between path points.
        const Vec3 du = normalize_or_zero(frames[i].first * (1 - w) + frames[i + 1].first * w);
        const Vec3 dv = normalize_or_zero(frames[i].second * (1 - w) + frames[i + 1].second * w);
        p = path[i] * (1 - w) + path[i + 1] * w + du * u + dv * v;
    }
    orient_outward(m);
    return m;
}

// The corners are target positions, not offsets: passing the corners of the box itself leaves a
// mesh with volume where it is, up to rounding.
plexa::expected<Mesh, std::string> deform_lattice(const Mesh& mesh, const std::array<Vec3, 8>& corners,
                                                  std::int32_t source_id) {
    if (mesh.faces.empty()) return plexa::unexpected(std::string("lattice: empty mesh"));
    Mesh m = prepare_deform(mesh, U'z', 6, source_id);
    const DeformBox box = deform_box(m);
    for (Vec3& p : m.positions) {
        std::array<double, 3> t;
        for (int i = 0; i < 3; ++i) t[i] = std::clamp((p[i] - box.min[i]) / box.extent[i], 0.0, 1.0);
        Vec3 q{0, 0, 0};
        // Bits 0, 1 and 2 of c choose the high side in x, y and z, so corner 5 is high x, low y,
        // high z. The eight weights add up to 1. On an axis without extent t is 0, and only the
        // corners of its low side count.
        for (int c = 0; c < 8; ++c) {
            const double w =
                ((c & 1) ? t[0] : 1 - t[0]) * ((c & 2) ? t[1] : 1 - t[1]) * ((c & 4) ? t[2] : 1 - t[2]);
            q += corners[c] * w;
        }
        p = q;
    }
    orient_outward(m);
    return m;
}

} // namespace plexa
