/*
 * Gathers the size, area, volume, topology and tag counts of a mesh and writes them as JSON. One
 * pass over the vertices yields the box, whose point nearest the origin the volume sum needs; one
 * pass over the faces sums area and volume and records every side. Sorting the sides brings the
 * uses of an edge together, and each such run decides whether the edge is open, shared properly or
 * non-manifold. The same runs join faces into components. Watertightness, and the genus that
 * depends on it, come last because they combine all these results.
 */
#include "plexa-core/mesh_stats.hpp"

#include <cmath>
#include <vector>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/union_find.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

// One occurrence of an edge in a face: 16 bytes, so meshes of up to 2^32 vertices and faces.
struct Side {
    // lo and hi are the edge's vertices in ascending order, so both directions share one key; dir
    // is 1 when the face walks from lo to hi and -1 when it walks back.
    std::uint32_t lo, hi, face;
    std::int32_t dir;
};

// Sorts by (lo, hi) with two stable counting passes over the vertex numbers: linear in the
// number of sides plus vertices, which beats a comparison sort on the record counts seen here.
void sort_sides(std::vector<Side>& sides, std::size_t vertex_count) {
    std::vector<Side> tmp(sides.size());
    std::vector<std::uint32_t> start(vertex_count + 1);
    auto pass = [&](std::vector<Side>& from, std::vector<Side>& to, auto key) {
        std::fill(start.begin(), start.end(), 0u);
        // Counts go one slot up so that the running sum leaves each key's first position. Keys 0,
        // 0, 2 over 3 vertices count as 0, 2, 0, 1 and sum to 0, 2, 2, 3: key 0 starts at 0 and
        // key 2 at 2.
        for (const Side& s : from) ++start[key(s) + 1];
        for (std::size_t i = 1; i <= vertex_count; ++i) start[i] += start[i - 1];
        for (const Side& s : from) to[start[key(s)]++] = s;
    };
    // The minor key goes first: the second pass is stable and so keeps the order by hi among equal
    // lo. Two passes also bring the result back into `sides`.
    pass(sides, tmp, [](const Side& s) { return s.hi; });
    pass(tmp, sides, [](const Side& s) { return s.lo; });
}

} // namespace

MeshStats mesh_stats(const Mesh& mesh) {
    MeshStats s;
    const auto& P = mesh.positions;
    s.verts = P.size();
    s.faces = mesh.faces.size();

    // One pass for the box and the bad vertices; a NaN coordinate fails both comparisons and so
    // is skipped on its axis, an infinite one counts.
    BoundingBox box;
    for (const Vec3& p : P) {
        for (int a = 0; a < 3; ++a) {
            if (p[a] < box.min[a]) box.min[a] = p[a];
            if (p[a] > box.max[a]) box.max[a] = p[a];
        }
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) ++s.nan_verts;
    }

    std::size_t corner_total = 0;
    for (const Face& f : mesh.faces) corner_total += f.vertex_indices.size();
    std::vector<Side> sides;
    sides.reserve(corner_total);

    // Set by a face that encloses nothing. Such a face may record no side at all, so the edge
    // counts alone could miss it when watertightness is decided.
    bool collapsed = false;
    // About the point of the box nearest the origin, as mesh_signed_volume (the same value).
    const Vec3 volume_about = box.nearest_to_origin();
    double volume_sum = 0.0;
    for (std::size_t fi = 0; fi < mesh.faces.size(); ++fi) {
        const Face& f = mesh.faces[fi];
        const auto& vi = f.vertex_indices;
        const std::size_t k = vi.size();
        if (k < 3) {
            ++s.degenerate_faces;
            collapsed = true;
        } else {
            s.tris += k - 2;
            const Vec3& p0 = P[vi[0]];
            Vec3 fan{0.0, 0.0, 0.0};
            // Half the length of the summed cross products is the polygon's area, for concave flat
            // faces too because the signed parts cancel. A unit square sums to length 2, area 1.
            for (std::size_t j = 1; j + 1 < k; ++j) fan += cross(P[vi[j]] - p0, P[vi[j + 1]] - p0);
            const double area = 0.5 * length(fan);
            s.surface_area += area;
            if (k == 3) {
                if (area < 1e-12) ++s.degenerate_faces;
                volume_sum += face_volume_term(mesh, fi, volume_about);
            } else {
                // A polygon counts the flat triangles it is written as (a quad of a straight
                // corner may be cut along it), and once when it is flat but writes none.
                // The volume term is summed as face_volume_term sums it, so that both agree.
                std::uint64_t flat = 0;
                double term = 0.0;
                const Vec3& o = volume_about;
                for (const Triangle& t : triangulate_face(mesh, fi)) {
                    const Vec3& a = P[t[0]];
                    const Vec3& b = P[t[1]];
                    const Vec3& c = P[t[2]];
                    term += dot(a - o, cross(b - o, c - o));
                    // The cross product is twice the area, so the squared limit is (2 · 1e-12)² =
                    // 4e-24, which saves a square root.
                    if (length_squared(cross(b - a, c - a)) < 4e-24) ++flat; // area below 1e-12
                }
                volume_sum += term;
                s.degenerate_faces += flat > 0 ? flat : area < 1e-12;
            }
        }
        std::size_t recorded = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t a = vi[j], b = vi[(j + 1) % k];
            // A corner repeated in a row gives a side of no length, which is not an edge.
            if (a == b) continue;
            sides.push_back({static_cast<std::uint32_t>(a < b ? a : b), static_cast<std::uint32_t>(a < b ? b : a),
                             static_cast<std::uint32_t>(fi), a < b ? 1 : -1});
            ++recorded;
        }
        // Corners a, a, b leave only the sides a-b and b-a: two records, so the face has collapsed
        // although it lists three corners.
        if (k >= 3 && recorded < 3) collapsed = true;
        for (const std::string& t : f.tags) ++s.tags[t];
    }

    sort_sides(sides, P.size());

    std::vector<std::uint32_t> parent(mesh.faces.size());
    // Union-find over faces, each its own root at first. Faces are joined by shared edges below,
    // so parts that meet only at a vertex stay separate components.
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<std::uint32_t>(i);

    // Each turn handles the run i..j of sides with the same two vertices, which is one edge with
    // all its uses.
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].lo == sides[i].lo && sides[j].hi == sides[i].hi) ++j;
        const Side& ref = sides[i];
        ++s.edges;
        bool same_face = false;
        for (std::size_t r = i + 1; r < j; ++r) {
            // Looked up again on each turn, because the join before may have changed the roots.
            const std::uint32_t root_ref = find_root(parent, ref.face);
            const std::uint32_t root_later = find_root(parent, sides[r].face);
            if (root_ref != root_later) parent[root_later] = root_ref;
            if (sides[r].face == ref.face) same_face = true;
        }
        const std::size_t run = j - i;
        // Tested before the run length: a face using an edge twice makes a run of two that would
        // otherwise pass as a proper shared edge.
        if (same_face) {
            ++s.non_manifold_edges;
            s.consistent_winding = false;
        } else if (run == 1) {
            ++s.boundary_edges;
        } else if (run == 2) {
            // Neighbours wound alike walk their common edge in opposite directions, 1 + -1 = 0; a
            // sum of 2 or -2 means that one of them is turned over.
            if (ref.dir + sides[i + 1].dir != 0) s.consistent_winding = false;
        } else {
            ++s.non_manifold_edges;
            s.consistent_winding = false;
        }
        i = j;
    }

    for (std::size_t f = 0; f < parent.size(); ++f)
        if (parent[f] == f) ++s.components;

    // Every position counts, including those no face uses. A cube of quads gives 8 - 12 + 6 = 2.
    s.euler = static_cast<std::int64_t>(s.verts) - static_cast<std::int64_t>(s.edges) +
              static_cast<std::int64_t>(s.faces);
    s.watertight = s.faces > 0 && !collapsed && s.boundary_edges == 0 && s.non_manifold_edges == 0 &&
                   s.nan_verts == 0 && s.consistent_winding;
    if (s.watertight) {
        // For closed surfaces euler = 2 · components - 2 · genus. One shell with euler 2 gives
        // genus 0, a ring with euler 0 gives 1. Unused vertices raise euler and can push the
        // result below zero, hence the clamp.
        const std::int64_t g = (2 * static_cast<std::int64_t>(s.components) - s.euler) / 2;
        s.genus = g < 0 ? 0 : g;
    }
    // Each triangle's term is six times the signed volume of the tetrahedron it forms with the
    // reference point. An inside-out closed mesh gives a negative sum.
    s.signed_volume = volume_sum / 6.0;
    s.volume = std::fabs(s.signed_volume);
    // Without usable coordinates the box stays invalid, and the report keeps its initial bounds
    // instead of the box's.
    if (box.valid()) {
        s.bbox_min = box.min;
        s.bbox_max = box.max;
        s.size = box.max - box.min;
    }
    return s;
}

void append_mesh_stats_json(std::string& out, const MeshStats& s) {
    // Decides on the comma from the last character written, so an opening brace must already be in
    // `out` before the first key.
    auto key = [&](const char* k) {
        if (out.back() != '{') out += ',';
        out += '"';
        out += k;
        out += "\":";
    };
    auto vec = [&](const char* k, const Vec3& v) {
        key(k);
        out += '[' + format_json_number(v[0]) + ',' + format_json_number(v[1]) + ',' +
               format_json_number(v[2]) + ']';
    };
    out += '{';
    key("verts"); out += std::to_string(s.verts);
    key("edges"); out += std::to_string(s.edges);
    key("faces"); out += std::to_string(s.faces);
    key("tris"); out += std::to_string(s.tris);
    key("euler"); out += std::to_string(s.euler);
    key("genus"); out += std::to_string(s.genus);
    key("watertight"); out += s.watertight ? "true" : "false";
    key("consistent_winding"); out += s.consistent_winding ? "true" : "false";
    key("non_manifold_edges"); out += std::to_string(s.non_manifold_edges);
    key("boundary_edges"); out += std::to_string(s.boundary_edges);
    key("degenerate_faces"); out += std::to_string(s.degenerate_faces);
    key("nan_verts"); out += std::to_string(s.nan_verts);
    key("components"); out += std::to_string(s.components);
    key("signed_volume"); out += format_json_number(s.signed_volume);
    key("volume"); out += format_json_number(s.volume);
    key("surface_area"); out += format_json_number(s.surface_area);
    vec("bbox_min", s.bbox_min);
    vec("bbox_max", s.bbox_max);
    vec("size", s.size);
    key("tags");
    out += '{';
    // Tag names are free text and go through the string escaper rather than `key`, so this object
    // tracks its own commas.
    bool first = true;
    for (const auto& [tag, count] : s.tags) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, tag);
        out += ':' + std::to_string(count);
    }
    out += "}}";
}

std::string mesh_stats_json(const MeshStats& stats) {
    std::string out;
    append_mesh_stats_json(out, stats);
    return out;
}

} // namespace plexa
