// Surface operations beside their yardsticks:
//  - decimating a 100k-triangle closed mesh to 10k triangles: ours against meshopt_simplify,
//    time and the symmetric Hausdorff distance to the input (sampled at vertices and centroids);
//  - Catmull–Clark levels 1–4 on a 2048-quad torus, faces made per second;
//  - voxel remesh at 128 voxels along the longest axis against OpenVDB's meshToLevelSet +
//    volumeToMesh at the same voxel size, both on one thread.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/ops/decimate.hpp"
#include "plexa-core/ops/subdivide.hpp"
#include "plexa-core/remesh/voxel_remesh.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace {

using plexa::Mesh;
using plexa::Vec3;
using plexa::operator+;
using plexa::operator-;
using plexa::operator/;

// A torus with a bumpy surface, n × k quads split into 2 n k triangles (or kept as quads).
Mesh bumpy_torus(int n, int k, bool triangles) {
    // Vertices are stored row by row, j running fastest, and id() below relies on that order.
    Mesh m;
    const double big = 2.0, small = 0.6;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            const double u = 2 * std::numbers::pi * i / n, v = 2 * std::numbers::pi * j / k;
            // The whole-number factors 7 and 5 make the bumps meet at both seams. The tube radius
            // stays between 0.552 and 0.648, well under the main radius of 2, so the ring keeps
            // its hole.
            const double r = small * (1.0 + 0.08 * std::sin(7 * u) * std::cos(5 * v));
            m.positions.push_back({(big + r * std::cos(v)) * std::cos(u), (big + r * std::cos(v)) * std::sin(u),
                                   r * std::sin(v)});
        }
    // Wraps both indices, so the last row and column join the first without duplicate vertices and
    // the mesh is closed. With n = 250 and k = 200, id(250, 3) is 3.
    auto id = [&](int i, int j) { return static_cast<std::size_t>(((i + n) % n) * k + (j + k) % k); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            const std::size_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            if (triangles) {
                // Both triangles share the diagonal a–c and keep the quad's winding, which faces
                // outwards.
                plexa::push_face(m, {a, b, c}, 1);
                plexa::push_face(m, {a, c, d}, 1);
            } else {
                plexa::push_face(m, {a, b, c, d}, 1);
            }
        }
    return m;
}

const Mesh& decimation_input() {
    static const Mesh m = bumpy_torus(250, 200, true);  // 100,000 triangles
    return m;
}
constexpr std::size_t kTarget = 10000;

// Closest-point queries against a triangle list through a uniform grid of triangle boxes.
class SurfaceDistance {
public:
    // The order matters: the box must be complete before the cell size, and cell size and
    // dimensions must be set before cell_of and index can file a triangle.
    explicit SurfaceDistance(const Mesh& m) {
        for (std::size_t f = 0; f < m.faces.size(); ++f)
            for (const plexa::Triangle& t : plexa::triangulate_face(m, f))
                tris_.push_back({m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]});
        for (const auto& t : tris_)
            for (const Vec3& p : t) box_.include(p);
        const Vec3 e = box_.extent();
        // Aims at one cell per two triangles: 100,000 triangles give roughly 50,000 cells before
        // rounding up. The box needs a non-zero extent on all three axes, since a flat one would
        // make the cell size zero and the divisions below meaningless.
        cell_ = std::cbrt(e[0] * e[1] * e[2] / std::max<double>(1.0, tris_.size() / 2.0));
        for (int k = 0; k < 3; ++k) dims_[k] = std::max(1, static_cast<int>(std::ceil(e[k] / cell_)));
        cells_.resize(static_cast<std::size_t>(dims_[0]) * dims_[1] * dims_[2]);
        for (std::size_t t = 0; t < tris_.size(); ++t) {
            plexa::BoundingBox b;
            for (const Vec3& p : tris_[t]) b.include(p);
            // A triangle is filed in every cell its box overlaps, so whichever cell holds its
            // nearest point also lists it. Meeting it again in another cell costs time but cannot
            // change the minimum.
            const auto lo = cell_of(b.min), hi = cell_of(b.max);
            for (int z = lo[2]; z <= hi[2]; ++z)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int x = lo[0]; x <= hi[0]; ++x) cells_[index(x, y, z)].push_back(t);
        }
    }

    // Searches cubic shells of cells outwards from the cell of p, keeping the smallest distance
    // found, until no unvisited cell can hold anything nearer.
    double distance(const Vec3& p) const {
        const auto c = cell_of(p);
        double best = INFINITY;
        // Two cells differ by at most the dimension minus one on an axis, so this many rings reach
        // the whole grid from any start.
        const int max_ring = std::max({dims_[0], dims_[1], dims_[2]});
        for (int ring = 0; ring <= max_ring; ++ring) {
            for (int z = c[2] - ring; z <= c[2] + ring; ++z)
                for (int y = c[1] - ring; y <= c[1] + ring; ++y)
                    for (int x = c[0] - ring; x <= c[0] + ring; ++x) {
                        // Keeps only the shell itself, as inner cells were searched in earlier
                        // rings: ring 1 takes 26 of its 27 cells.
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != ring) continue;
                        if (x < 0 || y < 0 || z < 0 || x >= dims_[0] || y >= dims_[1] || z >= dims_[2]) continue;
                        for (std::size_t t : cells_[index(x, y, z)]) {
                            const auto& tri = tris_[t];
                            const Vec3 q = plexa::closest_point_on_triangle(p, tri[0], tri[1], tri[2]);
                            best = std::min(best, plexa::length(q - p));
                        }
                    }
            // Cells not yet visited lie at least ring * cell_ away from p. With cells of 0.1,
            // after ring 2 a best of 0.15 ends the search, while 0.25 needs another ring.
            if (best <= ring * cell_) break;
        }
        return best;
    }

    // The largest distance from the samples of `m` (vertices and triangle centroids) to this surface.
    double one_sided(const Mesh& m) const {
        // Being a maximum over samples, the result can fall short of the true one-sided distance
        // but, rounding aside, not exceed it. Centroids catch triangles that cut across a curve
        // while their corners lie on it.
        double worst = 0.0;
        for (const Vec3& p : m.positions) worst = std::max(worst, distance(p));
        for (std::size_t f = 0; f < m.faces.size(); ++f)
            for (const plexa::Triangle& t : plexa::triangulate_face(m, f))
                worst = std::max(worst, distance((m.positions[t[0]] + m.positions[t[1]] + m.positions[t[2]]) / 3.0));
        return worst;
    }

private:
    std::array<int, 3> cell_of(const Vec3& p) const {
        std::array<int, 3> c{};
        // Clamping brings a point on the upper face of the box back into the last cell (10 becomes
        // 9 when there are 10 cells) and sends points outside the box to the nearest border cell,
        // which keeps the stopping rule in distance() valid.
        for (int k = 0; k < 3; ++k)
            c[k] = std::clamp(static_cast<int>(std::floor((p[k] - box_.min[k]) / cell_)), 0, dims_[k] - 1);
        return c;
    }
    std::size_t index(int x, int y, int z) const {
        // x runs fastest, then y, then z: with dimensions 4 × 3 × 2, cell (1, 2, 1) is 1 + 4 * (2
        // + 3 * 1) = 21.
        return static_cast<std::size_t>(x) + static_cast<std::size_t>(dims_[0]) * (y + static_cast<std::size_t>(dims_[1]) * z);
    }
    // Corner positions are copied, so the source mesh need not outlive this object.
    std::vector<std::array<Vec3, 3>> tris_;
    plexa::BoundingBox box_;
    double cell_ = 1.0;
    std::array<int, 3> dims_{1, 1, 1};
    // Each cell holds indices into tris_.
    std::vector<std::vector<std::size_t>> cells_;
};

double hausdorff(const Mesh& a, const Mesh& b) {
    // Both directions are needed: if b lacked a patch of a, every point of b could still lie on a,
    // and only the samples of a over the gap would show the loss.
    return std::max(SurfaceDistance(b).one_sided(a), SurfaceDistance(a).one_sided(b));
}

void BM_decimate_ours(benchmark::State& state) {
    const Mesh& in = decimation_input();
    Mesh out;
    for (auto _ : state) {
        auto r = plexa::decimate_mesh(in, 0.5, kTarget, 1);
        // The result is kept beyond the loop so that the counters, computed after timing ends,
        // describe the last run.
        out = std::move(*r);
        benchmark::DoNotOptimize(out.faces.data());
    }
    state.counters["triangles"] = static_cast<double>(out.faces.size());
    state.counters["hausdorff"] = hausdorff(in, out);
}

void BM_decimate_meshopt(benchmark::State& state) {
    const Mesh& in = decimation_input();
    // meshoptimizer reads float positions and 32-bit indices; converting here keeps that work out
    // of the timing.
    std::vector<float> pos;
    for (const Vec3& p : in.positions)
        for (double c : p) pos.push_back(static_cast<float>(c));
    std::vector<unsigned> idx;
    for (const plexa::Face& f : in.faces)
        for (std::size_t v : f.vertex_indices) idx.push_back(static_cast<unsigned>(v));
    // Sized for the full input, because the simplifier may need room for as many indices as it was
    // given.
    std::vector<unsigned> dst(idx.size());
    std::size_t count = 0;
    for (auto _ : state) {
        // The target counts indices, not triangles, hence kTarget * 3 = 30,000. The error limit is
        // relative to the mesh's extent, so 1.0 is loose enough to leave the index target in
        // charge. The returned count may still be above the target.
        count = meshopt_simplify(dst.data(), idx.data(), idx.size(), pos.data(), in.positions.size(),
                                 sizeof(float) * 3, kTarget * 3, 1.0f, 0, nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    Mesh out;
    // The simplified indices still refer to the input's vertices, so all are copied. Those no
    // triangle uses any more lie on the input surface and do not raise the distance.
    out.positions = in.positions;
    for (std::size_t i = 0; i + 2 < count; i += 3) plexa::push_face(out, {dst[i], dst[i + 1], dst[i + 2]}, 1);
    state.counters["triangles"] = static_cast<double>(out.faces.size());
    state.counters["hausdorff"] = hausdorff(in, out);
}

void BM_subdivide(benchmark::State& state) {
    static const Mesh in = bumpy_torus(64, 32, false);  // 2048 quads
    // Each level turns a quad into four, so 2048 quads become 8192 at level 1 and 524,288 at level
    // 4.
    const auto levels = static_cast<std::uint64_t>(state.range(0));
    std::size_t faces = 0;
    for (auto _ : state) {
        const Mesh r = plexa::subdivide_surface(in, levels, false, 0.0, 1);
        faces = r.faces.size();
        benchmark::DoNotOptimize(r.positions.data());
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["faces_per_s"] =
        benchmark::Counter(static_cast<double>(faces), benchmark::Counter::kIsIterationInvariantRate);
}

const Mesh& remesh_input() {
    static const Mesh m = bumpy_torus(250, 200, true);
    return m;
}
double remesh_voxel() {
    const plexa::BoundingBox b = plexa::bounding_box(remesh_input().positions);
    // Both remesh benchmarks take their voxel size from here, so they work at the same resolution.
    // The tiny addition keeps the requested size just above the longest side divided by
    // kMaxRemeshVoxels, so rounding does not tip it under.
    return plexa::remesh_voxel_size(b.extent(), 1e-9 + b.largest_extent() / plexa::kMaxRemeshVoxels);
}

void BM_remesh_ours(benchmark::State& state) {
    const double v = remesh_voxel();
    std::size_t faces = 0;
    for (auto _ : state) {
        auto r = plexa::voxel_remesh(remesh_input(), v, 1);
        faces = r->faces.size();
        benchmark::DoNotOptimize(r->positions.data());
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["voxel"] = v;
}

void BM_remesh_openvdb(benchmark::State& state) {
    // OpenVDB must be initialised before its grids are used; repeated calls are harmless.
    openvdb::initialize();
    // The limit holds only while this object lives, so it must stay in scope for the whole loop.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    const Mesh& in = remesh_input();
    const double v = remesh_voxel();
    std::vector<openvdb::Vec3s> pts;
    for (const Vec3& p : in.positions) pts.emplace_back(float(p[0]), float(p[1]), float(p[2]));
    std::vector<openvdb::Vec3I> tris;
    // Taking three indices per face is enough because the input was made with triangles only.
    for (const plexa::Face& f : in.faces)
        tris.emplace_back(unsigned(f.vertex_indices[0]), unsigned(f.vertex_indices[1]), unsigned(f.vertex_indices[2]));
    std::vector<openvdb::Vec4I> no_quads;
    std::size_t faces = 0;
    for (auto _ : state) {
        auto xform = openvdb::math::Transform::createLinearTransform(v);
        // The points are in world space and the transform sets the voxel size. The 3.0 is the
        // half-width of the narrow band, in voxels.
        auto grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xform, pts, tris, no_quads, 3.0f);
        std::vector<openvdb::Vec3s> out_pts;
        std::vector<openvdb::Vec3I> out_tris;
        std::vector<openvdb::Vec4I> out_quads;
        // The surface is where the signed distance is 0. The result comes as separate triangle and
        // quad lists, so the face count must add both.
        openvdb::tools::volumeToMesh(*grid, out_pts, out_tris, out_quads, 0.0);
        faces = out_tris.size() + out_quads.size();
        benchmark::DoNotOptimize(out_pts.data());
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["voxel"] = v;
}

} // namespace

BENCHMARK(BM_decimate_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decimate_meshopt)->Unit(benchmark::kMillisecond);
// Runs once for each of the levels 1, 2, 3 and 4, passed in as range(0).
BENCHMARK(BM_subdivide)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_remesh_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_remesh_openvdb)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
