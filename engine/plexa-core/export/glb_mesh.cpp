/*
 * Turns a polygon mesh into indexed triangle lists for glTF, one per material that has triangles
 * left. Face normals come first, then a normal for each face corner, either flat or smoothed;
 * after that each face is triangulated and its corners are welded into shared vertices. Normals
 * are worked out in engine axes, and only the final values are turned to glTF's y-up axes. Faces
 * without a usable normal borrow one from their neighbours.
 */
#include "plexa-core/export/glb_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "plexa-core/determinism.hpp"
#include "plexa-core/face_geometry.hpp"

namespace plexa {
namespace {

// Compared with squared lengths, so it stands for a length of 1e-9.
constexpr double degenerate_len2 = 1e-18;

// A vector of length 1e-15 or less becomes zero instead of being divided by almost nothing.
Vec3 normalize_or_zero(const Vec3& v) {
    const double len = length(v);
    return len <= 1e-15 ? Vec3{0, 0, 0} : v / len;
}

// Unit vector, or zero when shorter than 1e-15 (corner-angle weights).
Vec3 unit_or_zero(const Vec3& v) {
    const double len = length(v);
    return len < 1e-15 ? Vec3{0, 0, 0} : v / len;
}

using F3 = std::array<float, 3>;

// Maps (x, y, z) to (x, z, -y), so up (0, 0, 1) becomes (0, 1, 0). This is a rotation, not a
// mirroring, so triangle winding stays valid.
F3 to_gltf_f32(const Vec3& n) { return {float(n[0]), float(n[2]), float(-n[1])}; }

// Divides by the length when finite and not tiny; otherwise reports failure.
bool normalize_f32(F3& n) {
    // On failure the vector is left as it was, and the caller puts in a fallback.
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) return false;
    const float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (!(len2 > 1e-12f)) return false;
    const float len = std::sqrt(len2);
    n = {n[0] / len, n[1] / len, n[2] / len};
    return true;
}

// Nearest whole cell, with halves away from zero: 2.5 gives 3 and -2.5 gives -3. A plain cast of a
// double beyond the integer range would be undefined.
std::int64_t grid(double x) { return saturating_cast<std::int64_t>(std::round(x)); }

using WeldKey = std::array<std::int64_t, 7>;

// Only spreads the keys over the table; equality compares all seven numbers, so a collision costs
// time but doesn't merge vertices. The map is never iterated, so the hash has no effect on output
// order.
struct WeldKeyHash {
    std::size_t operator()(const WeldKey& k) const {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (std::int64_t v : k) {
            h ^= std::uint64_t(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xFF51AFD7ED558CCDull;
        }
        return std::size_t(h ^ (h >> 33));
    }
};

// A primitive being built, with the map from weld key to the vertex's index in its position list.
struct Bucket {
    GlbPrimitive prim;
    std::unordered_map<WeldKey, std::uint32_t, WeldKeyHash> welded;
};

// Interior angle at corner c, between the edges to the previous and next corner; a square's corner
// gives about 1.5708. Adding m before subtracting 1 keeps the unsigned index from wrapping: with m
// = 4, corner 0 has 3 before it. The clamp stops rounding from pushing the cosine past 1, where
// acos returns NaN.
double corner_angle(const Mesh& mesh, const Face& g, std::size_t c) {
    const std::size_t m = g.vertex_indices.size();
    if (m < 3) return 1.0;
    const Vec3& p = mesh.positions[g.vertex_indices[c]];
    const Vec3 a = unit_or_zero(mesh.positions[g.vertex_indices[(c + m - 1) % m]] - p);
    const Vec3 b = unit_or_zero(mesh.positions[g.vertex_indices[(c + 1) % m]] - p);
    return std::max(std::acos(std::clamp(dot(a, b), -1.0, 1.0)), 0.0001);
}

// One normal per corner of every face, in engine axes; corner k of face f is at offset[f] + k.
std::vector<Vec3> corner_normals(const Mesh& mesh, const std::vector<Vec3>& face_n,
                                 const std::vector<bool>& degenerate, bool any_degenerate,
                                 const std::vector<std::size_t>& offset) {
    const std::size_t nf = mesh.faces.size();
    std::vector<Vec3> out(offset[nf]);
    // Flat shading with sound faces needs no neighbours, so the vertex lookup below is skipped.
    if (!mesh.smooth_angle && !any_degenerate) {
        for (std::size_t f = 0; f < nf; ++f)
            for (std::size_t k = 0; k < mesh.faces[f].vertex_indices.size(); ++k) out[offset[f] + k] = face_n[f];
        return out;
    }

    // (face, corner) pairs of every vertex, in face order and corner order (CSR layout).
    std::vector<std::size_t> start(mesh.positions.size() + 1, 0);
    // Counts go one slot to the right, so the running sum turns them into start positions:
    // vertices used 2, 0 and 3 times give 0, 2, 2, 5, and the uses of v lie from start[v] up to
    // start[v + 1].
    for (const Face& face : mesh.faces)
        for (std::size_t v : face.vertex_indices) ++start[v + 1];
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) start[v + 1] += start[v];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> uses(start.back());
    {
        // A copy serves as the write cursor, because start is still needed as the range table.
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < nf; ++f) {
            const auto& vi = mesh.faces[f].vertex_indices;
            for (std::size_t k = 0; k < vi.size(); ++k) uses[fill[vi[k]]++] = {std::uint32_t(f), std::uint32_t(k)};
        }
    }

    std::vector<double> weight;
    // Areas are also needed without weighted smoothing, since area_sum uses them for degenerate
    // faces. The floor of 1e-12 keeps a tiny face from dropping out of the sum.
    if (mesh.smooth_weighted || any_degenerate) {
        weight.resize(nf);
        for (std::size_t f = 0; f < nf; ++f) weight[f] = std::max(face_area(mesh, f), 1e-12);
    }
    // Σ w_g·n_g over the non-degenerate faces around v (the degenerate-face cascade).
    const auto area_sum = [&](std::size_t v) {
        Vec3 s{0, 0, 0};
        for (std::size_t i = start[v]; i < start[v + 1]; ++i) {
            const std::size_t g = uses[i].first;
            if (!degenerate[g]) s += face_n[g] * weight[g];
        }
        return s;
    };

    const bool smoothing = mesh.smooth_angle.has_value();
    // Comparing cosines avoids an acos for each pair. Taking off 0.000001 lets faces that meet at
    // exactly the limit still blend despite rounding: 30 degrees gives about 0.866024.
    const double t = smoothing
        ? std::cos(std::clamp(*mesh.smooth_angle, 0.0, 180.0) * std::numbers::pi / 180.0) - 0.000001
        : 0.0;
    for (std::size_t f = 0; f < nf; ++f) {
        const Face& face = mesh.faces[f];
        for (std::size_t k = 0; k < face.vertex_indices.size(); ++k) {
            const std::size_t v = face.vertex_indices[k];
            Vec3& n = out[offset[f] + k];
            if (degenerate[f]) {
                // A degenerate face first takes the normal of the sound faces around this vertex,
                // then that of the faces around all its vertices, and finally engine up.
                const Vec3 s1 = area_sum(v);
                if (length_squared(s1) > degenerate_len2) {
                    n = s1 / length(s1);
                    continue;
                }
                Vec3 s2{0, 0, 0};
                for (std::size_t u : face.vertex_indices) s2 += area_sum(u);
                n = length_squared(s2) > degenerate_len2 ? normalize_or_zero(s2) : Vec3{0, 0, 1};
            } else if (smoothing) {
                Vec3 s{0, 0, 0};
                for (std::size_t i = start[v]; i < start[v + 1]; ++i) {
                    const auto [g, c] = uses[i];
                    // Neighbours are tested against this face, not against each other, so corners
                    // of different faces at one vertex can end up with different normals and a
                    // sharp edge stays sharp.
                    if (degenerate[g] || dot(face_n[f], face_n[g]) < t) continue;
                    const double a = (mesh.smooth_weighted ? weight[g] : 1.0) * corner_angle(mesh, mesh.faces[g], c);
                    s += face_n[g] * a;
                }
                // Neighbour normals can cancel out, in which case the face's own normal is used.
                n = length_squared(s) > degenerate_len2 ? normalize_or_zero(s) : normalize_or_zero(face_n[f]);
            } else {
                n = normalize_or_zero(face_n[f]);
            }
        }
    }
    return out;
}

} // namespace

// The factor s scales positions, and with them the projected UVs, but not normals. The result
// follows material order and leaves out materials without triangles.
std::vector<GlbPrimitive> prepare_glb_mesh(const Mesh& mesh, double s) {
    const std::size_t nf = mesh.faces.size();
    std::vector<Vec3> face_n(nf);
    std::vector<bool> degenerate(nf);
    std::vector<std::size_t> offset(nf + 1, 0);
    bool any_degenerate = false;
    for (std::size_t f = 0; f < nf; ++f) {
        face_n[f] = face_normal(mesh, f);
        degenerate[f] = length_squared(face_n[f]) <= degenerate_len2;
        any_degenerate = any_degenerate || degenerate[f];
        offset[f + 1] = offset[f] + mesh.faces[f].vertex_indices.size();
    }
    const std::vector<Vec3> corner_n = corner_normals(mesh, face_n, degenerate, any_degenerate, offset);

    // A mesh without materials still gets one bucket, which also keeps bucket_count - 1 below from
    // wrapping.
    const std::size_t bucket_count = std::max<std::size_t>(mesh.materials.size(), 1);
    std::vector<Bucket> buckets(bucket_count);
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (std::size_t b = 0; b < bucket_count; ++b) {
        buckets[b].prim.material = b;
        // Reversed infinities let the first ordinary vertex set both bounds.
        buckets[b].prim.min = {inf, inf, inf};
        buckets[b].prim.max = {-inf, -inf, -inf};
    }
    // Makes the weld cell follow the scale: with s = 0.001, q is 1e9, and a cell of 1e-9 output
    // units is still 1e-6 engine units. For s above 1 the cell stays at 1e-6 output units.
    const double q = 1'000'000.0 / std::clamp(s, 1e-12, 1.0);

    for (std::size_t f = 0; f < nf; ++f) {
        const Face& face = mesh.faces[f];
        // An index past the material list falls into the last bucket: with three materials, index
        // 7 goes to bucket 2.
        Bucket& bucket = buckets[std::min<std::size_t>(face.material_index, bucket_count - 1)];
        GlbPrimitive& prim = bucket.prim;
        // Stored UVs count only when there is one for each corner; otherwise they are projected
        // from the position.
        const bool own_uvs = face.uvs.size() == face.vertex_indices.size();
        for (const Triangle& tri : triangulate_face_corners(mesh, f)) {
            const Vec3& p0 = mesh.positions[face.vertex_indices[tri[0]]];
            const Vec3 c = cross(mesh.positions[face.vertex_indices[tri[1]]] - p0,
                                 mesh.positions[face.vertex_indices[tri[2]]] - p0);
            const double clen = length(c);
            const bool has_tri_n = clen > 1e-15;
            const Vec3 tri_n = has_tri_n ? c / clen : Vec3{0, 0, 0};
            // Sound faces use their own normal, so all triangles of a polygon are projected onto
            // the same plane.
            const Vec3 axis = !degenerate[f] ? face_n[f] : has_tri_n ? tri_n : corner_n[offset[f] + tri[0]];
            F3 fallback = to_gltf_f32(has_tri_n ? tri_n : face_n[f]);
            if (!normalize_f32(fallback)) fallback = {0.0f, 1.0f, 0.0f};

            std::array<std::uint32_t, 3> idx{};
            for (int j = 0; j < 3; ++j) {
                const std::size_t k = tri[j];
                const Vec3& p = mesh.positions[face.vertex_indices[k]];
                const Vec3 ps = p * s;
                const F3 pos = {float(ps[0]), float(ps[2]), float(-ps[1])};
                F3 nrm = to_gltf_f32(corner_n[offset[f] + k]);
                if (!normalize_f32(nrm)) nrm = fallback;
                std::array<float, 2> uv;
                if (own_uvs) {
                    uv = face.uvs[k];
                    for (float& x : uv)
                        if (!std::isfinite(x)) x = 0.0f;
                } else {
                    // Drops the axis along which the normal is longest and uses the other two as
                    // UV. Ties go to z first, then x, so a normal of (0, 0, 1) gives (x, y) and
                    // one of (1, 1, 0) gives (y, z).
                    const double ax = std::fabs(axis[0]), ay = std::fabs(axis[1]), az = std::fabs(axis[2]);
                    if (ax <= az && ay <= az) uv = {float(ps[0]), float(ps[1])};
                    else if (ax < ay) uv = {float(ps[0]), float(ps[2])};
                    else uv = {float(ps[1]), float(ps[2])};
                }
                std::array<float, 2> uv_key = uv;
                for (float& x : uv_key)
                    if (x == 0.0f) x = 0.0f;  // -0 welds with +0
                // Positions and normals are compared on a grid, normals in steps of 0.0001, but
                // UVs by their exact bits, so corners on a texture seam stay separate.
                const WeldKey key = {grid(double(pos[0]) * q), grid(double(pos[1]) * q), grid(double(pos[2]) * q),
                                     grid(double(nrm[0]) * 10000.0), grid(double(nrm[1]) * 10000.0),
                                     grid(double(nrm[2]) * 10000.0),
                                     std::int64_t(std::uint64_t(std::bit_cast<std::uint32_t>(uv_key[0])) << 32 |
                                                  std::bit_cast<std::uint32_t>(uv_key[1]))};
                // The index offered is that of the vertex about to be added. If the key exists,
                // the earlier index comes back and the first corner's values stay.
                const auto [it, fresh] = bucket.welded.try_emplace(key, std::uint32_t(prim.positions.size()));
                if (fresh) {
                    prim.positions.push_back(pos);
                    prim.normals.push_back(nrm);
                    prim.uvs.push_back(uv);
                    for (int a = 0; a < 3; ++a) {
                        // Only a strictly smaller/larger value widens: NaN never does, and
                        // of 0 and -0 the first one seen stays.
                        if (pos[a] < prim.min[a]) prim.min[a] = pos[a];
                        if (pos[a] > prim.max[a]) prim.max[a] = pos[a];
                    }
                }
                idx[j] = it->second;
            }
            // Welding can bring two corners of a thin triangle together, and such a triangle has
            // no area left.
            if (idx[0] != idx[1] && idx[1] != idx[2] && idx[0] != idx[2])
                prim.indices.insert(prim.indices.end(), idx.begin(), idx.end());
        }
    }

    std::vector<GlbPrimitive> out;
    // A bucket can hold vertices but no indices when all its triangles collapsed, so both lists
    // are checked.
    for (Bucket& b : buckets)
        if (!b.prim.positions.empty() && !b.prim.indices.empty()) out.push_back(std::move(b.prim));
    return out;
}

} // namespace plexa
