/*
 * A mesh is reduced to a 2D outline with holes when its faces allow it, using polygon helpers that
 * also work on their own. find_prism_profile first sorts every face into top, bottom or wall and
 * gives up on the first that is none of these. It then cancels the edges shared between top faces,
 * chains what remains into loops, cleans each loop and tells outline from hole by the sign of its
 * area. Any doubt along the way gives an empty result, not an error.
 */
#include "plexa-core/ops/prism_profile.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "plexa-core/edge_map.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

double len2(const Point2& a) { return std::hypot(a[0], a[1]); }

} // namespace

std::vector<Point2> clean_polygon(std::span<const Point2> points, double tolerance) {
    std::vector<Point2> kept;
    for (const Point2& p : points)
        if (kept.empty() || len2(sub2(p, kept.back())) > 1e-12) kept.push_back(p);
    // The list closes implicitly, so a last point equal to the first would be a side of no length.
    if (kept.size() > 1 && len2(sub2(kept.back(), kept.front())) <= 1e-12) kept.pop_back();
    // Dropping a point gives its neighbours new sides to be judged by, so passes repeat until one
    // drops nothing or at most two points are left.
    while (kept.size() > 2) {
        const std::size_t n = kept.size();
        std::vector<Point2> next;
        next.reserve(n);
        // Every decision of a pass looks at the neighbours of the list the pass started from.
        for (std::size_t i = 0; i < n; ++i) {
            const Point2& q = kept[(i + n - 1) % n];
            const Point2& p = kept[i];
            const Point2& r = kept[(i + 1) % n];
            const Point2 m = sub2(p, q), h = sub2(r, p);
            const double lm = len2(m), lh = len2(h);
            // The cross product over both lengths is the sine of the turn. From (0,0) over (1,0)
            // to (2,0) it is 0 and the point goes; back to (0.5,0) it is 0 too, but the negative
            // dot product keeps the tip of the spike.
            const bool straight = m[0] * h[0] + m[1] * h[1] > 0 && lm * tolerance * lh >= std::abs(cross2(m, h));
            if (!(lm < 1e-12 || lh < 1e-12 || straight)) next.push_back(p);
        }
        if (next.size() == n) break;
        kept = std::move(next);
    }
    return kept;
}

double polygon_signed_area(std::span<const Point2> points) { return 0.5 * shoelace_sum(points); }

bool polygon_self_intersects(std::span<const Point2> points) {
    const std::size_t n = points.size();
    // Starting j at i + 2 skips the next side, which shares a corner with side i. A quadrilateral
    // is left with two pairs to test, 0 with 2 and 1 with 3.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // the first and the last edge share a corner
            if (segments_cross(points[i], points[(i + 1) % n], points[j], points[(j + 1) % n])) return true;
        }
    return false;
}

bool point_in_polygon(const Point2& p, std::span<const Point2> polygon) {
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2& a = polygon[i];
        const Point2& b = polygon[j];
        // A side counts only if its ends lie on different sides of the test height, with equality
        // going to one side. Level sides therefore drop out, which rules out a zero divisor below,
        // and a corner at that height is not counted twice when the outline passes through it.
        if ((p[1] < a[1]) != (p[1] < b[1])) {
            const double x = b[0] + (p[1] - b[1]) * (a[0] - b[0]) / (a[1] - b[1]);
            if (p[0] < x) inside = !inside;
        }
    }
    return inside;
}

bool polygons_cross(std::span<const Point2> a, std::span<const Point2> b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            if (segments_cross(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()])) return true;
    return false;
}

bool polygon_contains(std::span<const Point2> outer, std::span<const Point2> inner) {
    if (outer.size() <= 2 || inner.empty()) return false;
    for (const Point2& p : inner)
        if (!point_in_polygon(p, outer)) return false;
    // Points alone do not settle it: with a concave outer polygon, a side between two inside
    // points can still cut across a notch.
    return !polygons_cross(inner, outer);
}

std::optional<PrismProfile> find_prism_profile(const Mesh& mesh) {
    if (mesh.positions.empty()) return std::nullopt;
    const BoundingBox box = bounding_box(mesh.positions);
    if (!box.valid()) return std::nullopt;
    const double z0 = box.min[2], z1 = box.max[2];
    if (!(z1 - z0 >= 1e-9)) return std::nullopt;
    // A part 10 high gets a tolerance of 0.001; below a height of 0.00001 the floor of 1e-9 takes
    // over.
    const double tol = std::fmax((z1 - z0) * 1e-4, 1e-9);
    auto at_top = [&](std::size_t v) { return std::abs(mesh.positions[v][2] - z1) < tol; };
    auto at_bottom = [&](std::size_t v) { return std::abs(mesh.positions[v][2] - z0) < tol; };

    std::vector<std::size_t> top_faces;
    std::size_t bottom_faces = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const VertexIndices& vi = mesh.faces[f].vertex_indices;
        if (vi.size() < 3) return std::nullopt;
        const Vec3 n = face_normal(mesh, f);
        const bool degenerate = length_squared(n) < 1e-12;
        const bool all_top = std::all_of(vi.begin(), vi.end(), at_top);
        const bool all_bottom = std::all_of(vi.begin(), vi.end(), at_bottom);
        // A normal z above 0.99 allows a tilt of about 8 degrees. Faces without a usable normal
        // are placed by their vertices alone.
        if (all_top && (n[2] > 0.99 || degenerate)) {
            top_faces.push_back(f);
        } else if (all_bottom && (n[2] < -0.99 || degenerate)) {
            ++bottom_faces;
        } else {
            const bool spans = std::all_of(vi.begin(), vi.end(), [&](std::size_t v) { return at_top(v) || at_bottom(v); });
            // A wall may use only vertices of the two planes, so a single vertex at mid-height
            // rejects the mesh.
            if (!spans || !(std::abs(n[2]) < 0.02 || degenerate)) return std::nullopt;
        }
    }
    if (top_faces.empty() || bottom_faces == 0) return std::nullopt;

    // Neighbouring top faces run along a shared side in opposite directions. If one holds 3 to 7
    // and the other 7 to 3, both are skipped below, and only boundary sides stay.
    std::unordered_set<EdgeKey, EdgeKeyHash> directed;
    for (std::size_t f : top_faces) {
        const VertexIndices& vi = mesh.faces[f].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) {
            const std::size_t a = vi[k], b = vi[(k + 1) % vi.size()];
            if (a != b) directed.insert({a, b});
        }
    }
    std::unordered_map<std::size_t, std::size_t> successor;
    for (const EdgeKey& e : directed) {
        if (directed.count({e.b, e.a})) continue;
        if (!successor.emplace(e.a, e.b).second) return std::nullopt;  // the outline touches itself
    }

    std::vector<std::size_t> starts;
    starts.reserve(successor.size());
    for (const auto& [a, b] : successor) starts.push_back(a);
    // The hash map's order is unspecified; sorting fixes where each loop starts and the order of
    // the holes.
    std::sort(starts.begin(), starts.end());

    PrismProfile profile;
    profile.z0 = z0;
    profile.z1 = z1;
    bool have_outline = false;
    std::unordered_set<std::size_t> visited;
    for (std::size_t start : starts) {
        if (visited.count(start)) continue;
        std::vector<Point2> loop;
        std::size_t v = start;
        while (!visited.count(v)) {
            visited.insert(v);
            loop.push_back({mesh.positions[v][0], mesh.positions[v][1]});
            auto it = successor.find(v);
            if (it == successor.end()) return std::nullopt;  // open boundary
            v = it->second;
        }
        // The walk ended on a vertex visited before that is not its start, so the sides do not
        // form a simple loop.
        if (v != start) return std::nullopt;
        std::vector<Point2> cleaned = clean_polygon(loop, 1e-7);
        if (cleaned.size() < 3) return std::nullopt;
        const double a = polygon_signed_area(cleaned);
        // Top faces wind counter-clockwise seen from above, so material lies left of each boundary
        // side and holes come out negative. A second positive loop means a separate island, which
        // a profile cannot hold.
        if (a > 1e-12) {
            if (have_outline) return std::nullopt;
            profile.outline = std::move(cleaned);
            have_outline = true;
        } else if (a < -1e-12) {
            profile.holes.push_back(std::move(cleaned));
        } else {
            return std::nullopt;
        }
    }
    if (!have_outline || profile.holes.size() > kMaxProfileHoles) return std::nullopt;
    return profile;
}

} // namespace plexa
