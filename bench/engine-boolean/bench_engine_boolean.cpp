// Sphere minus an offset sphere at about 2.5k, 10k, 50k, 200k and 800k triangles per operand: our
// boolean (one thread, and with its worker thread) against CGAL's corefine_and_compute_difference
// on a Surface_mesh with the exact-predicates/inexact-constructions kernel (one thread).
// `--write-operands=DIR` writes the same operands for the Manifold timing (manifold-time.js)
// and exits.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <string>

#include "plexa-core/boolean/boolean.hpp"

namespace {

using namespace plexa;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// A closed UV sphere of triangles: `segs` longitudes, `rings` latitude bands (2·segs·(rings−1)).
Mesh uv_sphere(int segs, int rings, Vec3 c) {
    // Positions come in a fixed order: index 0 is the south pole, then rings − 1 rows of `segs`
    // points from south to north, then the north pole. The index arithmetic in `v` relies on this
    // order. With segs 51 and rings 25 that makes 2 + 24 · 51 = 1,226 positions.
    Mesh m;
    m.positions.push_back({c[0], c[1], c[2] - 1});
    for (int i = 1; i < rings; ++i) {
        const double phi = -std::numbers::pi / 2 + std::numbers::pi * i / rings;
        for (int j = 0; j < segs; ++j) {
            const double th = 2 * std::numbers::pi * j / segs;
            m.positions.push_back({c[0] + std::cos(phi) * std::cos(th), c[1] + std::cos(phi) * std::sin(th),
                                   c[2] + std::sin(phi)});
        }
    }
    m.positions.push_back({c[0], c[1], c[2] + 1});
    const std::size_t top = m.positions.size() - 1;
    // Rows count from 1, since the poles are not rows. `j % segs` joins the last column to the
    // first, so the seam shares its vertices and the sphere is closed: with 51 segments v(1, 51)
    // is v(1, 0), index 1.
    auto v = [&](int i, int j) { return static_cast<std::size_t>(1 + (i - 1) * segs + (j % segs)); };
    // The two lower corners run j + 1 then j, the reverse of the top fan, so that the normals at
    // both poles point outwards.
    for (int j = 0; j < segs; ++j) push_face(m, {0, v(1, j + 1), v(1, j)}, 1);
    // Stops at the band below the last row, because the caps are fans. For 51 segments and 25
    // rings: 23 bands · 102 triangles, plus 2 · 51 in the caps, gives 2,448.
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            push_face(m, {v(i, j), v(i, j + 1), v(i + 1, j + 1)}, 1);
            push_face(m, {v(i, j), v(i + 1, j + 1), v(i + 1, j)}, 1);
        }
    for (int j = 0; j < segs; ++j) push_face(m, {v(rings - 1, j), v(rings - 1, j + 1), top}, 1);
    return m;
}

// Vertices are added in the order of `positions`, so vs[k] is the CGAL handle of index k. Only the
// first three indices of a face are read, so the mesh has to be triangles.
SurfaceMesh to_cgal(const Mesh& m) {
    SurfaceMesh out;
    std::vector<SurfaceMesh::Vertex_index> vs;
    for (const Vec3& p : m.positions) vs.push_back(out.add_vertex(Kernel::Point_3(p[0], p[1], p[2])));
    for (const Face& f : m.faces) out.add_face(vs[f.vertex_indices[0]], vs[f.vertex_indices[1]], vs[f.vertex_indices[2]]);
    return out;
}

struct Operands {
    Mesh a, b;
};

// Operands per size (segments): 51 → 2,448, 101 → 9,898, 225 → 49,950, 448 → 199,808 triangles.
const Operands& operands(int segs) {
    // Each size is built on first use and then shared by all benchmarks. A std::map does not move
    // its entries, so references handed out earlier stay valid when another size is added. The
    // centres are about 0.6 apart, so the two unit spheres cross. The largest size, 896, gives
    // 801,024 triangles.
    static std::map<int, Operands> cache;
    auto it = cache.find(segs);
    if (it == cache.end())
        it = cache.emplace(segs, Operands{uv_sphere(segs, segs / 2, {0, 0, 0}), uv_sphere(segs, segs / 2, {0.55, 0.21, 0.13})})
                 .first;
    return it->second;
}

void BM_ours(benchmark::State& state) {
    const Operands& o = operands(static_cast<int>(state.range(0)));
    BooleanOptions one_thread;
    // The largest size_t is a threshold that no mesh's size can exceed, which holds this run to
    // one thread.
    one_thread.parallel_threshold = ~std::size_t{0};
    // Both branches give a temporary, whose life the const reference extends to the end of the
    // function.
    const BooleanOptions& options = state.range(1) ? BooleanOptions{} : one_thread;
    std::size_t faces = 0, defects = 0;
    bool checked = false;
    for (auto _ : state) {
        auto r = boolean_mesh(o.a, o.b, BooleanOp::Difference, std::nullopt, 1, options);
        if (!r) {
            state.SkipWithError("boolean failed");
            break;
        }
        faces = r->faces.size();
        benchmark::DoNotOptimize(faces);
        // Google Benchmark may call this function several times with growing iteration counts, so
        // the check runs once per call, not once per process.
        if (!checked) {
            // The result is checked once, outside the timing.
            state.PauseTiming();
            defects = count_edge_defects(r->faces);
            checked = true;
            state.ResumeTiming();
        }
    }
    state.counters["tris_per_operand"] = static_cast<double>(o.a.faces.size());
    state.counters["result_faces"] = static_cast<double>(faces);
    state.counters["edge_defects"] = static_cast<double>(defects);
}

void BM_cgal(benchmark::State& state) {
    const Operands& o = operands(static_cast<int>(state.range(0)));
    // Converted before the loop, so the cost of building the CGAL meshes is not timed.
    const SurfaceMesh a = to_cgal(o.a), b = to_cgal(o.b);
    std::size_t faces = 0;
    for (auto _ : state) {
        // Corefinement changes its inputs: each run works on fresh copies (copied outside the timing).
        state.PauseTiming();
        SurfaceMesh ca = a, cb = b, out;
        state.ResumeTiming();
        if (!CGAL::Polygon_mesh_processing::corefine_and_compute_difference(ca, cb, out))
            state.SkipWithError("CGAL corefinement failed");
        faces = out.number_of_faces();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["tris_per_operand"] = static_cast<double>(o.a.faces.size());
    state.counters["result_faces"] = static_cast<double>(faces);
}

// The BENCHMARK lines repeat these sizes by hand; a change here has to be made there too, or the
// written files and the timings cover different sizes.
constexpr int kSizes[] = {51, 101, 225, 448, 896};

// Vertex lines, then triangle lines (0-based), for each operand after a "vertices triangles" line.
void write_operands(const std::string& dir) {
    // `dir` has to exist: ofstream creates the file but not its folder.
    for (int segs : kSizes) {
        const Operands& o = operands(segs);
        std::ofstream out(dir + "/sphere-" + std::to_string(segs) + ".txt");
        // 17 significant digits bring a double back exactly, so the other program gets the same
        // coordinates.
        out.precision(17);
        for (const Mesh* m : {&o.a, &o.b}) {
            out << m->positions.size() << ' ' << m->faces.size() << '\n';
            for (const Vec3& p : m->positions) out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
            for (const Face& f : m->faces)
                out << f.vertex_indices[0] << ' ' << f.vertex_indices[1] << ' ' << f.vertex_indices[2] << '\n';
        }
    }
}

} // namespace

// The second argument picks the threading: 0 is one thread, 1 the default options. The product
// gives ten runs.
BENCHMARK(BM_ours)->ArgsProduct({{51, 101, 225, 448, 896}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cgal)->Arg(51)->Arg(101)->Arg(225)->Arg(448)->Arg(896)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Looked for before Initialize, since ReportUnrecognizedArguments would reject this flag. 17
    // is the length of the prefix, so argv[i] + 17 is the folder.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--write-operands=", 17) == 0) {
            write_operands(argv[i] + 17);
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
