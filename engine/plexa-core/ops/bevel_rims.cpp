/*
 * Rebuilds a prism-like mesh, two caps joined by rings of quads, with its top rim, bottom rim or
 * both bevelled. It finds the caps, walks the quads upwards to collect one horizontal profile per
 * level, limits the bevel to what the profiles and heights allow, then skins a stack of contours
 * into a new mesh. All profiles have the same number of points in the same order, so points are
 * paired by index throughout. Inward means left of each edge, which needs profiles that run
 * counter-clockwise seen from above. A shape that does not fit gives an empty result.
 */
#include "plexa-core/ops/bevel_rims.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

// Bounds the climb: a side with more rings than this is given up.
constexpr std::size_t kMaxWalkSteps = 64;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::string_view kBevelTag = "bevel";
constexpr std::string_view kSideTag = "side";

double mean_z(const Mesh& mesh, std::size_t f) {
    const VertexIndices& vi = mesh.faces[f].vertex_indices;
    if (vi.empty()) return 0.0;
    double s = 0.0;
    for (std::size_t v : vi) s += mesh.positions[v][2];
    return s / static_cast<double>(vi.size());
}

// Searches the half-open range from first to last and returns an index, so a caller can resume one
// past a hit. The 0.99 limit lets a face tilt by about 8 degrees.
std::optional<std::size_t> next_level_face(const Mesh& mesh, std::size_t first, std::size_t last, double z,
                                           double tolerance, bool up) {
    for (std::size_t f = first; f < last; ++f) {
        const double nz = face_normal(mesh, f)[2];
        if ((up ? nz > 0.99 : nz < -0.99) && std::abs(mean_z(mesh, f) - z) < tolerance) return f;
    }
    return std::nullopt;
}

// All faces at one level; the walk needs exactly one.
std::optional<std::size_t> single_level_face(const Mesh& mesh, double z, double tolerance, bool up) {
    // The second search starts just after the first hit. Two towers of equal height have two top
    // faces, and the choice would be ambiguous, so nothing is returned.
    const std::size_t n = mesh.faces.size();
    auto first = next_level_face(mesh, 0, n, z, tolerance, up);
    if (!first || next_level_face(mesh, *first + 1, n, z, tolerance, up)) return std::nullopt;
    return first;
}

// Points are compared by index, so the same outline started at another corner does not match.
// Written as a negated comparison, the test also fails on NaN.
bool profiles_coincide(std::span<const Point2> a, std::span<const Point2> b, double tolerance) {
    const std::size_t k = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < k; ++i)
        if (!(std::hypot(a[i][0] - b[i][0], a[i][1] - b[i][1]) < tolerance)) return false;
    return true;
}

// Turns the edge a quarter turn to the left: (0,0) to (2,0) gives (0,1). The floor on the length
// makes a zero-length edge yield a zero vector instead of a division by zero.
Point2 edge_left_normal(const Point2& from, const Point2& to) {
    const double dx = to[0] - from[0], dy = to[1] - from[1];
    const double len = std::fmax(std::hypot(dx, dy), 1e-9);
    return {-dy / len, dx / len};
}

// Gives for each corner its movement per unit of inset, such that both adjoining edges shift by
// exactly 1. The vectors are therefore not of unit length: at the corner (0,0) of a square the
// normals (1,0) and (0,1) give q = 1 and the miter (1,1).
std::vector<Point2> miters(std::span<const Point2> profile) {
    const std::size_t n = profile.size();
    Point2 c{0.0, 0.0};
    for (const Point2& p : profile) c = {c[0] + p[0], c[1] + p[1]};
    c = {c[0] / static_cast<double>(n), c[1] / static_cast<double>(n)};
    std::vector<Point2> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        const Point2& prev = profile[(j + n - 1) % n];
        const Point2& cur = profile[j];
        const Point2& next = profile[(j + 1) % n];
        const Point2 e_in = edge_left_normal(prev, cur), e_out = edge_left_normal(cur, next);
        const double q = 1 + e_in[0] * e_out[0] + e_in[1] * e_out[1];
        // At a sharp spike the normals nearly cancel, q nears 0 and the miter would shoot far
        // away; a unit step towards the average point is used there.
        if (q > 0.1) {
            out[j] = {(e_in[0] + e_out[0]) / q, (e_in[1] + e_out[1]) / q};
        } else {
            const double len = std::fmax(std::hypot(c[0] - cur[0], c[1] - cur[1]), 1e-9);
            out[j] = {(c[0] - cur[0]) / len, (c[1] - cur[1]) / len};
        }
    }
    return out;
}

double distance_to_segment(const Point2& p, const Point2& a, const Point2& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double l2 = dx * dx + dy * dy;
    // The projection is clamped to the segment, so beyond an end the distance is to that end
    // point; a zero-length segment counts as the point a.
    double t = l2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

// The next loop of the walk: across the unvisited quad on each edge of `cur`, the partner of
// each vertex. Nothing when the side is not made of such quads.
std::optional<std::vector<std::size_t>> next_loop(const Mesh& mesh, const EdgeFaces& edge_faces,
                                                  const std::vector<bool>& visited,
                                                  const std::vector<std::size_t>& cur) {
    const std::size_t n = cur.size();
    std::vector<std::size_t> next(n, kNone);
    // Each partner is proposed twice, once from either edge at its vertex. Differing proposals
    // mean the quads do not close into a ring.
    auto put = [&](std::size_t slot, std::size_t v) {
        if (next[slot] != kNone && next[slot] != v) return false;
        next[slot] = v;
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = cur[i], b = cur[(i + 1) % n];
        // Keys hold the smaller vertex index first, so the lookup has to order the pair whichever
        // way the loop runs.
        auto it = edge_faces.find(a < b ? EdgeKey{a, b} : EdgeKey{b, a});
        if (it == edge_faces.end()) return std::nullopt;
        std::size_t quad_face = kNone;
        // The face below the edge has already been marked, which leaves the one above as the
        // unvisited face.
        for (std::size_t f : it->second)
            if (!visited[f]) {
                quad_face = f;
                break;
            }
        if (quad_face == kNone) return std::nullopt;
        const VertexIndices& q = mesh.faces[quad_face].vertex_indices;
        if (q.size() != 4) return std::nullopt;
        // A vertex that is not in the quad gives position 4, which is tested before the positions
        // are used.
        const auto ia = static_cast<std::size_t>(std::find(q.begin(), q.end(), a) - q.begin());
        const auto ib = static_cast<std::size_t>(std::find(q.begin(), q.end(), b) - q.begin());
        if (ia == 4 || ib == 4) return std::nullopt;
        std::size_t pa, pb;
        // The quad may run along the edge either way. In both cases the partner is the neighbour
        // across the side: for corners a, b, c, d, vertex a pairs with d and b with c.
        if (q[(ia + 1) % 4] == b) {
            pa = q[(ia + 3) % 4];
            pb = q[(ib + 1) % 4];
        } else if (q[(ib + 1) % 4] == a) {
            pa = q[(ia + 1) % 4];
            pb = q[(ib + 3) % 4];
        } else {
            return std::nullopt;
        }
        if (!put(i, pa) || !put((i + 1) % n, pb)) return std::nullopt;
    }
    if (std::find(next.begin(), next.end(), kNone) != next.end()) return std::nullopt;
    return next;
}

// The horizontal loops from the bottom face up to the top face, or nothing.
std::optional<std::vector<BevelLayer>> walk_layers(const Mesh& mesh, const EdgeFaces& edge_faces,
                                                   std::size_t bottom, std::size_t top, double tolerance) {
    const VertexIndices& bottom_corners = mesh.faces[bottom].vertex_indices;
    // The bottom face looks down, so its corners run clockwise seen from above; reversing them
    // gives the counter-clockwise order that the inset needs.
    std::vector<std::size_t> cur(bottom_corners.rbegin(), bottom_corners.rend());
    auto first = loop_profile(mesh.positions, tolerance, cur);
    if (!first) return std::nullopt;
    std::vector<BevelLayer> layers{std::move(*first)};
    const VertexIndices& top_corners = mesh.faces[top].vertex_indices;
    const std::unordered_set<std::size_t> target(top_corners.begin(), top_corners.end());
    std::vector<bool> visited(mesh.faces.size(), false);
    // Both caps are marked beforehand, otherwise the first search could pick the bottom face and a
    // later one could climb onto the top.
    visited[bottom] = visited[top] = true;
    for (std::size_t step = 0; step < kMaxWalkSteps; ++step) {
        if (loop_within_set(cur, target)) break;
        auto next = next_loop(mesh, edge_faces, visited, cur);
        if (!next) return std::nullopt;
        // Faces are marked only after the whole ring is found, because next_loop tells the quads
        // above from the faces below by these marks.
        for (std::size_t i = 0; i < cur.size(); ++i) {
            const std::size_t a = cur[i], b = cur[(i + 1) % cur.size()];
            auto it = edge_faces.find(a < b ? EdgeKey{a, b} : EdgeKey{b, a});
            if (it != edge_faces.end())
                for (std::size_t f : it->second) visited[f] = true;
        }
        auto layer = loop_profile(mesh.positions, tolerance, *next);
        if (!layer) return std::nullopt;
        layers.push_back(std::move(*layer));
        cur = std::move(*next);
    }
    // The loop can also end by running out of steps, so arrival at the top is tested again. A
    // single layer means there was no side to climb.
    if (layers.size() < 2 || !loop_within_set(cur, target)) return std::nullopt;
    return layers;
}

} // namespace

std::optional<std::size_t> next_top_face(const Mesh& mesh, std::size_t first, std::size_t last, double z,
                                         double tolerance) {
    return next_level_face(mesh, first, last, z, tolerance, true);
}

std::optional<std::size_t> next_bottom_face(const Mesh& mesh, std::size_t first, std::size_t last, double z,
                                            double tolerance) {
    return next_level_face(mesh, first, last, z, tolerance, false);
}

std::optional<BevelLayer> loop_profile(std::span<const Vec3> positions, double tolerance,
                                       std::span<const std::size_t> indices) {
    // The first index sets the level, so the loop must not be empty. Each other vertex is measured
    // against that level and not against its neighbour.
    const double z = positions[indices.front()][2];
    BevelLayer layer;
    layer.z = z;
    for (std::size_t v : indices) {
        if (std::abs(positions[v][2] - z) > tolerance) return std::nullopt;
        layer.profile.push_back({positions[v][0], positions[v][1]});
    }
    return layer;
}

// Tests containment only: members of the set that the loop leaves out do not matter here, since
// bevel_rims compares the corner counts of the caps beforehand.
bool loop_within_set(std::span<const std::size_t> indices, const std::unordered_set<std::size_t>& set) {
    if (set.empty()) return false;
    return std::all_of(indices.begin(), indices.end(), [&](std::size_t v) { return set.count(v) != 0; });
}

// Takes the smallest of several limits, each with a margin. For a square of side 10, the miters at
// the ends of an edge close in on each other at rate 2, giving 0.9 * 10 / 2 = 4.5; a corner is 10
// from the far edges, giving 0.45 * 10 = 4.5 as well.
double max_inward_offset(std::span<const Point2> profile) {
    const std::size_t n = profile.size();
    if (n < 3) return 0.0;
    const std::vector<Point2> miter = miters(profile);
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
        const Point2& a = profile[j];
        const Point2& b = profile[(j + 1) % n];
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (!(len >= 1e-12)) continue;
        const Point2 u{(b[0] - a[0]) / len, (b[1] - a[1]) / len};
        const Point2& m0 = miter[j];
        const Point2& m1 = miter[(j + 1) % n];
        const double rate = (m0[0] - m1[0]) * u[0] + (m0[1] - m1[1]) * u[1];
        // An edge that keeps its length or grows while the profile shrinks sets no limit.
        if (rate > 1e-9) d = std::fmin(d, 0.9 * len / rate);
    }
    if (n > 128) {
        // Beyond 128 points the point-against-edge test below would be too slow.
        Point2 c{0.0, 0.0};
        // The distance from the average point to the nearest edge takes one pass: a fine circle of
        // radius 10 gives about 9.
        for (const Point2& p : profile) c = {c[0] + p[0], c[1] + p[1]};
        c = {c[0] / static_cast<double>(n), c[1] / static_cast<double>(n)};
        for (std::size_t j = 0; j < n; ++j)
            d = std::fmin(d, 0.9 * distance_to_segment(c, profile[j], profile[(j + 1) % n]));
    } else {
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t e = 0; e < n; ++e) {
                const std::size_t e1 = (e + 1) % n;
                // Edges that meet at this corner are at distance zero and would force the limit to
                // 0.
                if (e == j || e1 == j) continue;
                const Point2& a = profile[e];
                const Point2& b = profile[e1];
                if (!(std::hypot(b[0] - a[0], b[1] - a[1]) >= 1e-12)) continue;
                const Point2 nrm = edge_left_normal(a, b);
                // Only edges whose inward side faces the moving corner matter. Both sides of the
                // gap move, so each may use a little under half of it.
                if (nrm[0] * miter[j][0] + nrm[1] * miter[j][1] < -0.1)
                    d = std::fmin(d, 0.45 * distance_to_segment(profile[j], a, b));
            }
    }
    // If nothing set a limit, the answer is 0, meaning no bevel, and not an unbounded one.
    return std::isfinite(d) ? std::fmax(d, 0.0) : 0.0;
}

std::vector<Point2> inset_profile(std::span<const Point2> profile, double distance) {
    std::vector<Point2> out(profile.begin(), profile.end());
    // A zero, tiny or NaN distance returns the points exactly as they were, so the full-size end
    // of a rounded rim still coincides with the wall it joins.
    if (!(distance > 1e-9)) return out;
    const std::vector<Point2> miter = miters(profile);
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = {out[j][0] + distance * miter[j][0], out[j][1] + distance * miter[j][1]};
    return out;
}

// Reads the input and builds a separate mesh. A width too large for the shape is reduced to what
// fits, where the generic chamfer would refuse it.
std::optional<Mesh> bevel_rims(const Mesh& mesh, const EdgeFaces& edge_faces, const BoundingBox& box,
                               EdgeSelectorKind kind, double width, unsigned segments, std::int32_t source_id) {
    const double zmin = box.min[2], zmax = box.max[2];
    if (!(zmax - zmin >= 1e-9)) return std::nullopt;
    // Tolerances scale with the part: a height of 100 allows 0.01 between levels, and a widest
    // side of 100 allows 0.001 between profile points.
    const double face_tolerance = std::fmax(1e-4 * (zmax - zmin), 1e-9);
    const double ex = box.max[0] - box.min[0], ey = box.max[1] - box.min[1];
    const double xy_tolerance = box.valid() ? std::fmax(1e-5 * std::fmax(ex, ey), 1e-9) : 1e-9;

    const auto top = single_level_face(mesh, zmax, face_tolerance, true);
    const auto bottom = single_level_face(mesh, zmin, face_tolerance, false);
    if (!top || !bottom) return std::nullopt;
    // The caps must have equally many corners, since each ring pairs its points one to one with
    // the next.
    const std::size_t corner_count = mesh.faces[*top].vertex_indices.size();
    if (corner_count < 3 || mesh.faces[*bottom].vertex_indices.size() != corner_count) return std::nullopt;
    const auto walked = walk_layers(mesh, edge_faces, *bottom, *top, face_tolerance);
    if (!walked) return std::nullopt;
    const std::vector<BevelLayer>& layers = *walked;

    const std::size_t count = layers.size();
    const BevelLayer& first = layers.front();
    const BevelLayer& last = layers.back();
    // The walk returned at least two layers, so both neighbours exist; with exactly two, each of
    // these heights is the full height.
    const double h_bottom = layers[1].z - first.z;
    const double h_top = last.z - layers[count - 2].z;
    const double height = zmax - zmin;
    const double f_bottom = max_inward_offset(first.profile);
    const double f_top = max_inward_offset(last.profile);
    // A rim is rounded only where the wall next to it is vertical; a sloping band there is kept as
    // it is.
    const bool bottom_straight = profiles_coincide(first.profile, layers[1].profile, xy_tolerance);
    const bool top_straight = profiles_coincide(last.profile, layers[count - 2].profile, xy_tolerance);

    double r_top = 0.0, r_bottom = 0.0;
    bool round_bottom = false;
    // With one ring, a lone top rim may use 90% of the height, but two rims share it and get 45%
    // each: at height 10 a width of 6 stays 6 for the top alone and becomes 4.5 for both, if the
    // profiles allow it. In the remaining cases each rim is bounded by its own ring.
    if (kind == EdgeSelectorKind::TopRim && count == 2) {
        r_top = std::fmin(width, std::fmin(0.9 * h_top, f_top));
    } else if (kind == EdgeSelectorKind::OuterRim && count == 2) {
        r_top = r_bottom = std::fmin(std::fmin(width, 0.45 * height), std::fmin(f_bottom, f_top));
        round_bottom = bottom_straight;
    } else {
        r_top = std::fmin(width, std::fmin(0.9 * h_top, f_top));
        r_bottom = std::fmin(width, std::fmin(0.9 * h_bottom, f_bottom));
        round_bottom = (kind == EdgeSelectorKind::BottomRim || kind == EdgeSelectorKind::OuterRim) && bottom_straight;
    }
    const bool round_top = kind == EdgeSelectorKind::TopRim || kind == EdgeSelectorKind::OuterRim;

    std::vector<BevelContour> contours;
    const double segs = static_cast<double>(segments);
    auto theta = [&](unsigned m) { return static_cast<double>(m) / segs * std::numbers::pi / 2; };
    // The bottom contours run upwards from the inset rim to the full profile. With radius 2 and
    // two segments the middle one is inset by 2 * (1 - 0.7071), about 0.586, and lies as far above
    // the base; one segment gives a straight slope.
    if (round_bottom && r_bottom > 1e-7) {
        for (unsigned m = 0; m <= segments; ++m) {
            const double t = static_cast<double>(m) / segs;
            const double d = segments >= 2 ? r_bottom * (1 - std::sin(theta(m))) : r_bottom * (1 - t);
            const double z = segments >= 2 ? zmin + r_bottom * (1 - std::cos(theta(m))) : zmin + r_bottom * t;
            contours.push_back({inset_profile(first.profile, d), z, kBevelTag});
        }
    } else {
        contours.push_back({first.profile, first.z, kSideTag});
    }
    // The layers in between are carried over. A tag describes the strip below its contour, so a
    // vertical strip is a side and a sloping one a bevel.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const bool same = profiles_coincide(layers[i].profile, layers[i - 1].profile, xy_tolerance);
        contours.push_back({layers[i].profile, layers[i].z, same ? kSideTag : kBevelTag});
    }
    // The mirror image of the bottom: it starts with the full profile at zmax - r_top and ends
    // inset at zmax. The strip below the first contour is the wall itself, hence the side tag.
    if (round_top && top_straight && r_top > 1e-7) {
        for (unsigned m = 0; m <= segments; ++m) {
            const double t = static_cast<double>(m) / segs;
            const double d = segments >= 2 ? r_top * (1 - std::cos(theta(m))) : r_top * t;
            const double z = segments >= 2 ? zmax - r_top * (1 - std::sin(theta(m))) : zmax - r_top * (1 - t);
            contours.push_back({inset_profile(last.profile, d), z, m == 0 ? kSideTag : kBevelTag});
        }
    } else {
        contours.push_back({last.profile, last.z, top_straight ? kSideTag : kBevelTag});
    }

    std::vector<BevelContour> kept;
    // Contours that coincide in height and shape would enclose quads of no height, so only the
    // first is kept, with its tag.
    for (BevelContour& c : contours) {
        if (!kept.empty() && std::abs(c.z - kept.back().z) < 1e-7 &&
            profiles_coincide(c.profile, kept.back().profile, xy_tolerance))
            continue;
        kept.push_back(std::move(c));
    }

    Mesh out;
    out.materials = clone_materials(mesh.materials);
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    // Point i of contour k is stored at index k * n + i; the faces below rely on this layout.
    const std::size_t n = kept.front().profile.size();
    for (const BevelContour& c : kept)
        for (const Point2& p : c.profile) out.positions.push_back({p[0], p[1], c.z});
    VertexIndices cap;
    // The bottom cap lists its points backwards so that it faces down. Testing before the
    // decrement lets the unsigned index reach 0 without wrapping round.
    for (std::size_t i = n; i-- > 0;) cap.push_back(i);
    push_face(out, std::move(cap), source_id, "bottom");
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const std::size_t lo = k * n, hi = (k + 1) * n;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            // For a counter-clockwise profile this order faces outwards. With n = 4, the last quad
            // of the first strip is 3, 0, 4, 7, which closes the ring.
            push_face(out, {lo + i, lo + j, hi + j, hi + i}, source_id, kept[k + 1].tag);
        }
    }
    VertexIndices lid;
    const std::size_t top_first = (kept.size() - 1) * n;
    for (std::size_t i = 0; i < n; ++i) lid.push_back(top_first + i);
    push_face(out, std::move(lid), source_id, "top");
    // The faces are wound consistently with one another, so a negative volume means all are inside
    // out and one flip of the whole mesh puts them right.
    if (mesh_signed_volume(out) < 0) flip_faces(out);
    return out;
}

} // namespace plexa
