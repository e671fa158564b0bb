// Each constructor at the largest size its clamps allow, reporting faces built per second. The
// yardstick is mesh_stats on the same mesh: one pass over it, which building should not exceed
// by much (the tube and solidify also run their self-intersection checks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/curves/paths.hpp"
#include "plexa-core/curves/rail_sweep.hpp"
#include "plexa-core/deform/deformers.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/revolve.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/primitives/text3d.hpp"
#include "plexa-core/primitives/thread_gear.hpp"
#include "plexa-core/primitives/tube.hpp"

using namespace plexa;

namespace {

// Times how long each shape constructor takes next to one mesh_stats pass over the same mesh.
// shapes() pairs a name with a closure that builds one mesh. The registered constant walks that
// table during static initialisation and adds two benchmarks per entry, so they exist before the
// benchmark main starts. Both kinds of run receive a pointer into the table, which stays valid
// because the table is a function-local static that is not changed once made.
constexpr double kPi = std::numbers::pi;

// Corners run counter-clockwise from (r, 0), and the first is not repeated at the end. With n = 4
// and r = 1 they are (1, 0), (0, 1), (-1, 0), (0, -1), up to rounding.
std::vector<Point2> polygon(std::size_t n, double r) {
    std::vector<Point2> p;
    for (std::size_t k = 0; k < n; ++k)
        p.push_back(
            {r * std::cos(2 * kPi * double(k) / double(n)), r * std::sin(2 * kPi * double(k) / double(n))});
    return p;
}

// Dividing by n - 1 puts the last point exactly at the full number of turns, so n must be at least
// 2. The rise is per radian, not per turn: 3 turns with rise 1 climb 6π, about 18.85.
std::vector<Vec3> helix(std::size_t n, double turns, double radius, double rise) {
    std::vector<Vec3> p;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = turns * 2 * kPi * double(i) / double(n - 1);
        p.push_back({radius * std::cos(t), radius * std::sin(t), rise * t});
    }
    return p;
}

// A failed build becomes an empty mesh, which shows up as a faces counter of 0.
Mesh unwrap(plexa::expected<Mesh, std::string> r) {
    return r ? std::move(*r) : Mesh{};
}

using Build = std::function<Mesh()>;

struct Shape {
    const char* name;
    Build build;
};

// The inputs below are locals of the initialiser, so the closures that need them capture by value;
// a reference would dangle once the list is made.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> list = [] {
        const std::vector<Point2> profile64 = polygon(64, 1);
        std::vector<Point2> lathe;
        // The first coordinate stays between 0.5 and 2.5, so the profile never touches zero there.
        for (int i = 0; i < 64; ++i) lathe.push_back({1.5 + std::sin(i * 0.2), i * 0.1});
        std::vector<LoftSection> sections;
        // Corner counts differ from section to section, from 3 up to 18, while the radius grows
        // from 1 to 2.5.
        for (int i = 0; i < 16; ++i) sections.push_back({double(i), polygon(3 + i, 1 + 0.1 * i)});
        std::vector<Polygon2> holes;
        for (int i = 0; i < 32; ++i) {
            // Eight columns by four rows at a pitch of 4: i = 9 gives the centre (-10, -2). The
            // squares have side 2, which leaves gaps of 2 between them.
            const double cx = -14 + 4.0 * (i % 8), cy = -6 + 4.0 * (i / 8);
            holes.push_back({{cx - 1, cy - 1}, {cx - 1, cy + 1}, {cx + 1, cy + 1}, {cx + 1, cy - 1}});
        }
        // Counter-clockwise, while the holes run clockwise. The holes span -15 to 15 and -7 to 7,
        // so they stay inside this rectangle.
        const std::vector<Point2> outline = {{-16, -8}, {16, -8}, {16, 10}, {-16, 10}};
        std::vector<Vec3> controls;
        for (int i = 0; i < 128; ++i) controls.push_back({double(i), std::sin(i * 0.3), std::cos(i * 0.1)});
        return std::vector<Shape>{
            {"box", [] { return make_box(1, 2, 3, 1); }},
            {"cylinder_128", [] { return make_cylinder(1, 1, 2, 128, 1); }},
            {"sphere_96x48", [] { return make_sphere(1, 96, 48, 1); }},
            {"torus_96x48", [] { return make_torus(2, 0.5, 96, 48, 1); }},
            {"pipe_128", [] { return unwrap(make_pipe(2, 1, 1, 128, 1)); }},
            {"revolve_64x128", [=] { return unwrap(make_revolve(lathe, 128, 1)); }},
            {"tube_256x64", [] { return unwrap(make_tube(helix(256, 3, 5, 1), 0.5, 64, false, 1)); }},
            {"arc_tube_128",
             [] {
                 return unwrap(make_arc_tube({0, 0, 0}, 5, 3, -90, 90, 0.3, 128, 1));
             }},
            {"sweep_64x256", [=] { return unwrap(make_sweep(profile64, helix(256, 3, 10, 2), false, 1)); }},
            {"loft_16x128", [=] { return unwrap(make_loft(sections, 128, 1)); }},
            {"thread_96x128", [] { return unwrap(make_thread(1, 1.2, 0.3, 20, 96, 1)); }},
            {"gear_200_bored", [] { return unwrap(make_gear(200, 1, 1, 20, 50, 1)); }},
            {"text3d_64",
             [] { return unwrap(make_text3d(std::string(32, 'W') + std::string(32, '8'), 1, 0.2, 1)); }},
            {"prism_1000", [] { return unwrap(make_prism_2d(polygon(1000, 5), 0, 1, 1)); }},
            {"extrude2d_32_holes", [=] { return unwrap(make_extrude2d(outline, holes, 0, 1, 1)); }},
            {"rail_sweep_64x256",
             [=] { return unwrap(rail_sweep(profile64, helix(256, 3, 10, 2), 0.5, 360, false, 1)); }},
            {"solidify_torus_3840",
             [] { return unwrap(solidify(make_torus(2, 0.5, 48, 40, 1), 0.05, -1, false, 1)); }},
            {"bend_40000",
             [] { return unwrap(deform_axis(make_box(10, 1, 1, 1), "bend", U'x', 90, 0, 24, 1)); }},
            {"nurbs_128",
             [=] {
                 // The path is evaluated within the build, so its time is counted together with
                 // the tube's.
                 auto p = nurbs_path(controls, std::nullopt, 5, 128);
                 return unwrap(make_tube(*p, 0.1, 6, false, 1));
             }},
        };
    }();
    return list;
}

void BM_build(benchmark::State& state, const Shape* shape) {
    std::size_t faces = 0;
    for (auto _ : state) {
        Mesh m = shape->build();
        faces = m.faces.size();
        benchmark::DoNotOptimize(m);
    }
    state.counters["faces"] = double(faces);
    // The library multiplies this by the iteration count and divides by the time: 1000 faces in 2
    // ms per build gives 500,000 per second.
    state.counters["faces_per_s"] =
        benchmark::Counter(double(faces), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_stats(benchmark::State& state, const Shape* shape) {
    // Built ahead of the loop, so only the mesh_stats pass is timed.
    const Mesh m = shape->build();
    for (auto _ : state) benchmark::DoNotOptimize(mesh_stats(m));
    state.counters["faces"] = double(m.faces.size());
}

const bool registered = [] {
    for (const Shape& s : shapes()) {
        benchmark::RegisterBenchmark((std::string("BM_build/") + s.name).c_str(), BM_build, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_stats/") + s.name).c_str(), BM_stats, &s)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
