// The core's two whole-mesh passes on a 200k-triangle soup (every triangle with its own three
// positions, as booleans and readers produce them), and meshoptimizer's exact-duplicate vertex
// remap over the same positions as the yardstick for the weld.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/weld.hpp"

namespace {

using namespace plexa;

// A bumpy sphere of rings × segments quads, split into triangles, each with its own positions.
const Mesh& soup() {
    static const Mesh m = [] {
        constexpr int rings = 250, segments = 400;  // 2 · 250 · 400 = 200000 triangles
        std::vector<Vec3> grid;
        for (int i = 0; i <= rings; ++i)
            for (int j = 0; j < segments; ++j) {
                const double th = std::numbers::pi * i / rings, ph = 2 * std::numbers::pi * j / segments;
                const double r = 1.0 + 0.05 * std::sin(7 * th) * std::cos(5 * ph);
                grid.push_back({r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)});
            }
        auto at = [&](int i, int j) { return grid[static_cast<std::size_t>(i * segments + (j % segments))]; };
        Mesh out;
        out.positions.reserve(600000);
        out.faces.reserve(200000);
        auto tri = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
            const std::size_t k = out.positions.size();
            out.positions.insert(out.positions.end(), {a, b, c});
            push_face(out, {k, k + 1, k + 2}, 1);
        };
        for (int i = 0; i < rings; ++i)
            for (int j = 0; j < segments; ++j) {
                tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        return out;
    }();
    return m;
}

void BM_mesh_stats(benchmark::State& state) {
    const Mesh& m = soup();
    for (auto _ : state) benchmark::DoNotOptimize(mesh_stats(m));
    state.counters["faces"] = static_cast<double>(m.faces.size());
}

void BM_weld_vertices(benchmark::State& state) {
    const Mesh& m = soup();
    std::size_t kept = 0;
    Mesh copy;
    for (auto _ : state) {
        state.PauseTiming();
        copy = m;  // the previous result is released here, outside the timing
        state.ResumeTiming();
        weld_vertices(copy, 1e-6);
        kept = copy.positions.size();
        benchmark::DoNotOptimize(copy.positions.data());
    }
    state.counters["vertices_after"] = static_cast<double>(kept);
}

void BM_meshopt_generateVertexRemap(benchmark::State& state) {
    const Mesh& m = soup();
    std::vector<unsigned int> remap(m.positions.size());
    std::size_t unique = 0;
    for (auto _ : state) {
        unique = meshopt_generateVertexRemap(remap.data(), nullptr, m.positions.size(), m.positions.data(),
                                             m.positions.size(), sizeof(Vec3));
        benchmark::DoNotOptimize(remap.data());
    }
    state.counters["vertices_after"] = static_cast<double>(unique);
}

} // namespace

BENCHMARK(BM_mesh_stats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_weld_vertices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_meshopt_generateVertexRemap)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
