/*
 * Builds a wall from a surface mesh: it picks the faces to keep, gathers a normal for each vertex,
 * places two copies of each used vertex, then lays outer, cavity and rim faces on those copies.
 * The steps share outer_of, which maps an input vertex to its outer copy; the cavity copy is the
 * next index. The checks for faces that turned over run before the weld, while output corners
 * still match input corners one to one. Errors come back as text that quotes the thickness or
 * offset where it matters.
 */
#include "plexa-core/deform/solidify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {
namespace {

// Marks an input vertex that has no output copies yet.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Whether open_top removes the face: it looks up and sits at the top, or it is degenerate and
// lies entirely at the top.
bool is_top_face(const Mesh& mesh, std::size_t f, double z_max, double tol) {
    const Face& face = mesh.faces[f];
    const Vec3 n = face_normal(mesh, f);
    double sum = 0.0;
    bool all_top = true;
    for (std::size_t v : face.vertex_indices) {
        sum += mesh.positions[v][2];
        // Written as a negated "less than" so that a NaN height counts as not at the top.
        if (!(std::fabs(mesh.positions[v][2] - z_max) < tol)) all_top = false;
    }
    // The divisor is at least 1, so a face without corners does not divide by zero.
    const double mean = sum / static_cast<double>(std::max<std::size_t>(face.vertex_indices.size(), 1));
    // For a unit normal, 0.85 admits faces tilted up to about 31.8 degrees from straight up.
    if (n[2] > 0.85 && std::fabs(mean - z_max) < tol) return true;
    return all_top && length_squared(n) < 1e-12;
}

// A corner of the opening whose offset has a vertical part would lift one of its copies above
// the opening: the wall of a side that leans over the part (its normal points down) would rise out
// of the top. Such a corner moves across instead, level in the opening's plane, as far as it would
// have moved along its normal (at most the miter limit), so the rim stays on the removed face's
// plane and the wall keeps its thickness there.
Vec3 across_opening(const Vec3& n, const Vec3& off, double thickness, double o) {
    // The first copy moves by off * (1 + o) / 2, so it rises with a positive z unless o is -1. The
    // second moves by off * (o - 1) / 2, against off, so it rises with a negative z unless o is 1.
    const bool lifts = (off[2] > 0 && o > -1) || (off[2] < 0 && o < 1);
    if (!lifts) return off;
    const Vec3 level{n[0], n[1], 0.0};
    const double level2 = length_squared(level);
    // A nearly vertical normal has no usable level direction, so only the vertical part is
    // dropped.
    if (level2 < 1e-6) return Vec3{off[0], off[1], 0.0};
    // Scaled so that the move measured along n stays the same. With n = (0.6, 0, -0.8) and off =
    // n, level2 is 0.36 and across is (1.667, 0, 0), whose dot product with n is again 1.
    const Vec3 across = level * (dot(n, off) / level2);
    const double reach = length(across), limit = 2.2 * std::fabs(thickness);
    return reach > limit ? across * (limit / reach) : across;
}

// The sum gives the offset direction; the separate normals are needed afterwards to see how far
// the faces lean from it.
struct VertexNormal {
    Vec3 sum{0.0, 0.0, 0.0};
    std::vector<Vec3> face_normals;
};

} // namespace

plexa::expected<Mesh, std::string> solidify(const Mesh& mesh, double thickness, double offset, bool open_top,
                                            std::int32_t source_id) {
    // A non-finite thickness is refused like a zero one: it cannot place a wall.
    if (!std::isfinite(thickness) || std::fabs(thickness) < 1e-9)
        return plexa::unexpected(std::string("solidify thickness must be non-zero"));
    if (mesh.faces.empty() || mesh.positions.empty())
        return plexa::unexpected(std::string("solidify: empty mesh"));
    if (!std::isfinite(offset))
        return plexa::unexpected(
            fill_message("solidify offset must be finite (got {})", {format_plain(offset)}));
    const BoundingBox box = bounding_box(mesh.positions);

    std::vector<std::size_t> kept;
    std::vector<bool> on_opening(mesh.positions.size(), false);  // corners of the removed faces
    if (open_top) {
        // A part 50 high gets a tolerance of 0.005; the floor keeps the strict comparisons usable
        // on a flat mesh.
        const double tol = box.valid() ? std::max(1e-4 * (box.max[2] - box.min[2]), 1e-9) : 1e-9;
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            if (!is_top_face(mesh, f, box.max[2], tol))
                kept.push_back(f);
            else
                for (std::size_t v : mesh.faces[f].vertex_indices) on_opening[v] = true;
        }
        if (kept.empty()) return plexa::unexpected(std::string("solidify: no faces left after removing top"));
    } else {
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) kept.push_back(f);
    }

    // Removed faces keep a zero normal and add nothing to the vertex sums, so corners at the
    // opening follow the remaining walls only.
    std::vector<Vec3> input_normal(mesh.faces.size(), Vec3{0.0, 0.0, 0.0});
    std::vector<VertexNormal> vn(mesh.positions.size());
    for (std::size_t f : kept) {
        input_normal[f] = face_normal(mesh, f);
        const Vec3& nf = input_normal[f];
        if (length_squared(nf) < 1e-12) continue;
        const VertexIndices& vi = mesh.faces[f].vertex_indices;
        for (std::size_t c = 0; c < vi.size(); ++c) {
            const Vec3& p = mesh.positions[vi[c]];
            const Vec3 u = normalize_or_zero(mesh.positions[vi[(c + vi.size() - 1) % vi.size()]] - p);
            const Vec3 w = normalize_or_zero(mesh.positions[vi[(c + 1) % vi.size()]] - p);
            // Weighting by corner angle makes the result independent of triangulation: a square
            // corner split by a diagonal adds 45 + 45 degrees, the same as 90 unsplit. The clamp
            // keeps rounding from pushing acos out of its domain.
            const double alpha = std::max(std::acos(std::clamp(dot(u, w), -1.0, 1.0)), 1e-4);
            vn[vi[c]].sum += nf * alpha;
            vn[vi[c]].face_normals.push_back(nf);
        }
    }

    const double o = std::clamp(offset, -1.0, 1.0);
    Mesh out;
    out.materials = clone_materials(mesh.materials);
    out.smooth_angle = mesh.smooth_angle;
    out.smooth_weighted = mesh.smooth_weighted;
    std::vector<std::size_t> outer_of(mesh.positions.size(), kNone);
    for (std::size_t f : kept)
        for (std::size_t v : mesh.faces[f].vertex_indices) {
            // One pair of copies per vertex, shared by its faces, keeps neighbouring faces joined.
            if (outer_of[v] != kNone) continue;
            Vec3 off{0.0, 0.0, 0.0};
            const Vec3 n = normalize_or_zero(vn[v].sum);
            // If the normals cancel out or all faces here are degenerate, off stays zero and both
            // copies land on the input point.
            if (length_squared(n) >= 1e-12) {
                double smallest = std::numeric_limits<double>::infinity();
                for (const Vec3& nf : vn[v].face_normals) {
                    const double d = dot(nf, n);
                    if (d > 0.1) smallest = std::min(smallest, d);
                }
                // Miter factor: at a cube corner each face normal has a dot product of 0.577 with
                // n, so the offset is 1.732 times the thickness and each of the three sides moves
                // by exactly the thickness. With no normal above 0.1, smallest stays infinite and
                // the factor is 1.
                const double c = std::max(std::min(1.0, smallest), 0.45);
                off = n * (std::min(std::max(1.0, 1.0 / c), 2.2) * thickness);
                if (on_opening[v]) off = across_opening(n, off, thickness, o);
            }
            const Vec3& p = mesh.positions[v];
            outer_of[v] = out.positions.size();
            // The two weights differ by exactly 1 for every o, so the copies are always one full
            // off apart; o = 0 gives +0.5 and -0.5.
            out.positions.push_back(p + off * ((1 + o) / 2));
            out.positions.push_back(p + off * ((o - 1) / 2));
        }

    const std::string t_text = format_plain(thickness);
    bool weld = false;
    // Directed edges of the kept faces with their counts, in order of first use.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> edge_count;
    std::vector<std::pair<std::size_t, std::size_t>> edge_order;
    for (std::size_t f : kept) {
        const Face& in = mesh.faces[f];
        VertexIndices outer, cavity;
        for (std::size_t v : in.vertex_indices) outer.push_back(outer_of[v]);
        for (std::size_t i = in.vertex_indices.size(); i-- > 0;)
            cavity.push_back(outer_of[in.vertex_indices[i]] + 1);
        const std::size_t fo = push_face(out, std::move(outer), source_id, "outer");
        // Input tags go to the outer copy only, while both copies keep the material.
        for (const std::string& tag : in.tags) add_face_tag(out.faces[fo], tag);
        out.faces[fo].material_index = in.material_index;
        const std::size_t fc = push_face(out, std::move(cavity), source_id, "cavity");
        out.faces[fc].material_index = in.material_index;

        const Vec3& n_in = input_normal[f];
        if (length_squared(n_in) > 1e-12) {
            if (dot(face_normal(out, fo), n_in) <= 1e-4)
                return plexa::unexpected(fill_message(
                    "solidify thickness ({}) inverts outer offset faces / self-intersects; reduce thickness",
                    {t_text}));
            // A cavity face that shrank to nothing is accepted and left to the weld below; one
            // that still has area but faces the wrong way is an error.
            const Vec3 n_cav = face_normal(out, fc);
            if (length_squared(n_cav) < 1e-12)
                weld = true;
            else if (-dot(n_cav, n_in) <= 1e-4)
                return plexa::unexpected(fill_message(
                    "solidify thickness ({}) inverts offset faces / self-intersects; reduce thickness",
                    {t_text}));
        }
        const VertexIndices& vi = in.vertex_indices;
        for (std::size_t c = 0; c < vi.size(); ++c) {
            const auto key = std::make_pair(vi[c], vi[(c + 1) % vi.size()]);
            if (edge_count[key]++ == 0) edge_order.push_back(key);
        }
    }
    for (const auto& [a, b] : edge_order) {
        // A border edge is used once and never in the opposite direction; consistently wound
        // neighbours use a shared edge as (a, b) and (b, a).
        if (edge_count[{a, b}] != 1 || edge_count.contains({b, a})) continue;
        // Runs b to a on the outer side and a to b on the cavity side, opposite to both adjoining
        // faces, so the winding stays consistent across the rim.
        push_face(out, {outer_of[b], outer_of[a], outer_of[a] + 1, outer_of[b] + 1}, source_id, "rim");
    }
    if (weld) {
        const double diagonal = box.valid() ? length(box.extent()) : 0.0;
        // A diagonal of 5 welds within 5e-7; from a diagonal of 10 upward the distance stays at
        // 1e-6.
        weld_vertices(out, std::clamp(1e-7 * diagonal, 1e-9, 1e-6));
    }
    orient_outward(out);
    if (out.faces.size() <= 8000 && has_self_intersection_unbounded(out))
        return plexa::unexpected(fill_message(
            "solidify thickness ({}) produces a self-intersecting shell; reduce thickness", {t_text}));
    return out;
}

} // namespace plexa
