// Subdivision, decimation and voxel remesh on meshes built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "boolean_meshes.hpp"
#include "decimate_cases.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/ops/decimate.hpp"
#include "plexa-core/ops/subdivide.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/remesh/voxel_remesh.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using test::box;
using test::closed_outward;
using test::error_of;

Mesh centred_cube() { return test::unit_cube(1.0, {-0.5, -0.5, -0.5}); }

std::size_t triangle_faces(const Mesh& m) {
    std::size_t n = 0;
    for (const Face& f : m.faces) n += f.vertex_indices.size() == 3;
    return n;
}

bool has_position(const Mesh& m, const Vec3& p) {
    for (const Vec3& q : m.positions)
        if (length(q - p) < 1e-12) return true;
    return false;
}

// The closed inputs every operation is run on.
struct Input {
    const char* name;
    Mesh mesh;
};
std::vector<Input> closed_inputs() {
    auto diff = boolean_mesh(box({0, 0, 0}, {2, 2, 2}), test::cylinder(0.5, -1, 3, 24, 1, 1), BooleanOp::Difference,
                             std::nullopt, 1);
    EXPECT_TRUE(diff.has_value());
    return {{"box", box({0, 0, 0}, {2, 1, 0.5})},
            {"cylinder", test::cylinder(1, 0, 2)},
            {"sphere", test::sphere(1)},
            {"torus", test::torus()},
            {"box minus cylinder", diff ? std::move(*diff) : Mesh{}}};
}

TEST(Subdivide, CubeOneLevel) {
    Mesh cube = centred_cube();
    cube.smooth_angle = 30.0;
    cube.faces[1].material_index = 2;
    cube.materials = {default_material(), default_material(), default_material()};
    const Mesh r = subdivide_surface(cube, 1, false, 0.0, 7);
    ASSERT_EQ(r.positions.size(), 26u);
    ASSERT_EQ(r.faces.size(), 24u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.positions[7][k], 5.0 / 18.0, 1e-15);  // vertex 7 is (½, ½, ½)
    EXPECT_TRUE(has_position(r, {0.375, 0.375, 0.0}));                           // edge 3–7
    EXPECT_TRUE(has_position(r, {0.0, 0.0, 0.5}));                               // top face point
    EXPECT_EQ(r.positions[8 + 1], (Vec3{0.0, 0.0, 0.5}));                        // face points follow vertices
    for (std::size_t i = 0; i < r.faces.size(); ++i) {
        const Face& f = r.faces[i];
        const Face& parent = cube.faces[i / 4];
        EXPECT_EQ(f.vertex_indices.size(), 4u);
        EXPECT_EQ(f.tags, parent.tags);
        EXPECT_EQ(f.face_id, parent.face_id);
        EXPECT_EQ(f.material_index, parent.material_index);
        EXPECT_EQ(f.source_id, 7);
        EXPECT_TRUE(f.uvs.empty());
    }
    EXPECT_EQ(r.faces[0].vertex_indices[0], cube.faces[0].vertex_indices[0]);  // quad starts at the old corner
    EXPECT_FALSE(r.smooth_angle.has_value());
    EXPECT_EQ(r.next_face_id, 1u);
    EXPECT_EQ(r.materials.size(), 3u);
    EXPECT_TRUE(closed_outward(r));
}

TEST(Subdivide, CreaseAngles) {
    const Mesh cube = centred_cube();
    const Mesh smooth = subdivide_surface(cube, 1, false, 0.0, 1);
    struct Case {
        double angle;
        bool keeps_cube;
    } cases[] = {{55, true}, {90, true}, {120, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const Mesh r = subdivide_surface(cube, 1, true, c.angle, 1);
        if (c.keeps_cube) {
            for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(r.positions[v], cube.positions[v]);
            EXPECT_TRUE(has_position(r, {0.5, 0.5, 0.0}));  // edge points are midpoints
            EXPECT_NEAR(mesh_signed_volume(r), 1.0, 1e-12);
        } else {
            EXPECT_EQ(r.positions, smooth.positions);
        }
    }
}

TEST(Subdivide, OpenQuadAndRepeatedCorner) {
    Mesh quad;
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    push_face(quad, {0, 1, 2, 3}, 1);
    const Mesh r = subdivide_surface(quad, 1, false, 0.0, 1);
    EXPECT_EQ(r.positions.size(), 9u);
    EXPECT_EQ(r.faces.size(), 4u);
    EXPECT_EQ(r.positions[0], (Vec3{0.125, 0.125, 0}));

    // A consecutive repeat makes no zero-length edge and no quads at the two repeated corners.
    Mesh rep;
    rep.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(rep, {0, 1, 1, 2}, 1);
    const Mesh s = subdivide_surface(rep, 1, false, 0.0, 1);
    EXPECT_EQ(s.positions.size(), 3u + 1u + 3u);
    ASSERT_EQ(s.faces.size(), 2u);
    EXPECT_EQ(s.faces[0].vertex_indices[0], 0u);
    EXPECT_EQ(s.faces[1].vertex_indices[0], 2u);
}

TEST(Subdivide, LevelsAndEstimate) {
    Mesh cube = centred_cube();
    cube.smooth_angle = 40.0;
    const Mesh zero = subdivide_surface(cube, 0, true, 30.0, 9);
    EXPECT_EQ(zero.positions, cube.positions);
    EXPECT_EQ(zero.faces.size(), 6u);
    EXPECT_EQ(zero.faces[0].source_id, 1);
    EXPECT_EQ(zero.smooth_angle, 40.0);
    EXPECT_EQ(zero.next_face_id, 7u);

    const Mesh nine = subdivide_surface(cube, 9, false, 0.0, 1);
    EXPECT_EQ(nine.faces.size(), 1536u);
    EXPECT_TRUE(closed_outward(nine));
    EXPECT_EQ(subdivide_surface(cube, 4, false, 0.0, 1).positions, nine.positions);

    EXPECT_EQ(subdivision_face_estimate(cube, 0), 0u);
    EXPECT_EQ(subdivision_face_estimate(cube, 1), 24u);
    EXPECT_EQ(subdivision_face_estimate(cube, 4), 1536u);
    EXPECT_EQ(subdivision_face_estimate(cube, 9), 1536u);
}

TEST(Subdivide, ConcaveFacesDoNotFold) {
    // The mean of an L's or a U's corners lies outside the face; the star's lies inside, but the
    // quads at its inner corners turn concave from one level to the next.
    using Poly = std::vector<Point2>;
    const struct {
        const char* name;
        Poly outline;
    } outlines[] = {
        {"L", {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}}},
        {"U", {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}},
        {"star", {{10, 0}, {3.64, 2.645}, {3.09, 9.51}, {-1.39, 4.28}, {-8.09, 5.88}, {-4.5, 0},
                  {-8.09, -5.88}, {-1.39, -4.28}, {3.09, -9.51}, {3.64, -2.645}}},
    };
    for (const auto& o : outlines)
        for (const bool crease : {true, false})
            for (std::uint64_t levels : {1, 2, 3}) {
                SCOPED_TRACE(std::string(o.name) + (crease ? ", creased, " : ", smooth, ") +
                             std::to_string(levels));
                const Mesh prism = *make_prism_2d(o.outline, 0, 20, 1);
                const Mesh r = subdivide_surface(prism, levels, crease, 30.0, 2);
                Scene scene;
                const auto committed = commit_part(scene, "p", r);
                EXPECT_TRUE(committed) << committed.error().text();
                for (std::size_t f = 0; f < r.faces.size(); ++f)
                    if (face_has_tag(r.faces[f], "top")) {
                        EXPECT_GT(face_normal(r, f)[2], 0) << f;
                    }
                // Held creases keep the prism's shape: its flat faces stay flat and inside.
                if (crease) {
                    EXPECT_NEAR(mesh_signed_volume(r), mesh_signed_volume(prism),
                                1e-9 * mesh_signed_volume(prism));
                }

                // The top face alone, an open sheet: its border is sharp in either mode.
                Mesh sheet;
                sheet.positions = prism.positions;
                sheet.faces = {prism.faces.back()};
                const Mesh rs = subdivide_surface(sheet, levels, crease, 30.0, 2);
                EXPECT_EQ(check_self_intersection_budgeted(rs), CheckOutcome::Clear);
                for (std::size_t f = 0; f < rs.faces.size(); ++f) EXPECT_GT(face_normal(rs, f)[2], 0) << f;
            }
}

// Parts whose flat faces a boolean leaves cut into triangles, some of them around holes.
std::vector<Input> triangulated_flat_parts() {
    auto cut = [](const Mesh& a, const Mesh& b) {
        auto r = boolean_mesh(a, b, BooleanOp::Difference, std::nullopt, 1);
        EXPECT_TRUE(r.has_value());
        return r ? std::move(*r) : Mesh{};
    };
    const Mesh plate = box({0, 0, 0}, {60, 40, 5});
    return {{"L notch", cut(box({0, 0, 0}, {40, 40, 20}), box({10, 10, -5}, {50, 50, 25}))},
            {"box minus cylinder", cut(box({-20, -20, -10}, {20, 20, 10}), test::cylinder(8, -15, 15))},
            {"plate with square holes",
             cut(cut(plate, box({10, 15, -5}, {20, 25, 10})), box({40, 15, -5}, {50, 25, 10}))},
            {"closed slot", cut(box({-20, -10, 0}, {20, 10, 10}), box({-15, -3, 7}, {15, 3, 13}))}};
}

TEST(Subdivide, FlatFacesCutIntoTrianglesDoNotFold) {
    for (const Input& in : triangulated_flat_parts())
        for (const bool crease : {true, false})
            for (std::uint64_t levels = 1; levels <= 4; ++levels) {
                SCOPED_TRACE(std::string(in.name) + (crease ? ", creased, " : ", smooth, ") + std::to_string(levels));
                const Mesh r = subdivide_surface(in.mesh, levels, crease, 55.0, 2);
                Scene scene;
                const auto committed = commit_part(scene, "p", r);
                EXPECT_TRUE(committed) << committed.error().text();
                if (!crease) continue;
                // Held creases keep the flat faces flat and facing as they did; only the cylinder's
                // sides, which meet at less than the angle, are smoothed.
                for (std::size_t f = 0; f < r.faces.size(); ++f)
                    if (face_has_tag(r.faces[f], "top")) {
                        EXPECT_GT(face_normal(r, f)[2], 0) << f;
                    }
                if (std::string(in.name) != "box minus cylinder") {
                    EXPECT_NEAR(mesh_signed_volume(r), mesh_signed_volume(in.mesh), 1e-9 * mesh_signed_volume(in.mesh));
                }
            }
}

TEST(Subdivide, MeshesThatDoNotFoldKeepTheirResult) {
    // Results that passed the commit's checks before folds were handled, pinned as they were then;
    // in some of them quads fold without making the surface cut into itself. (The booleans that
    // make the inputs now triangulate their caps along the intersection curve; those results were
    // pinned again then, each checked closed and free of self-intersection.)
    const std::vector<Input> parts = triangulated_flat_parts();
    const std::vector<Input> closed = closed_inputs();
    const struct {
        const char* name;
        const Mesh& mesh;
        bool crease;
        std::uint64_t levels;
        std::uint64_t fingerprint;
    } cases[] = {
        {"box", closed[0].mesh, true, 2, 0xb049bd5d84441333ull},
        {"box", closed[0].mesh, false, 3, 0x20828ad2fa1716a8ull},
        {"torus", closed[3].mesh, false, 2, 0x5e21278c2ecc1358ull},
        {"box minus cylinder", closed[4].mesh, true, 2, 0xc56282b33bf614abull},
        {"box minus cylinder", closed[4].mesh, false, 2, 0x1705e5a5a39a8700ull},
        {"L notch", parts[0].mesh, true, 1, 0xdb39806d2692699full},
        {"L notch", parts[0].mesh, false, 3, 0x3b9da95ff6a37c5full},
        {"box minus cylinder", parts[1].mesh, true, 2, 0xf79b9d649a95f22cull},
        {"plate with square holes", parts[2].mesh, true, 2, 0x0a3eb5f59d80d761ull},
        {"plate with square holes", parts[2].mesh, false, 2, 0xe1b0d96823c3c246ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.crease ? ", creased, " : ", smooth, ") + std::to_string(c.levels));
        EXPECT_EQ(test::fingerprint(subdivide_surface(c.mesh, c.levels, c.crease, 55.0, 2)), c.fingerprint);
    }
}

// The triangles the writers make of the faces lying in the plane z = height, seen from `up`
// (+1 above, -1 below): each must turn towards `up` with a height above 1e-9 of its size, and no
// two may overlap (touching along an edge or at a corner is fine). `area` gets their area.
::testing::AssertionResult flat_cap_is_sound(const Mesh& m, double height, double up, double& area) {
    struct Flat {
        std::array<Point2, 3> p;
        double lo, hi; // x extent
    };
    std::vector<Flat> flats;
    double scale = 0;
    for (const Vec3& p : m.positions) scale = std::max({scale, std::abs(p[0]), std::abs(p[1])});
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(m, f)) {
            Flat fl;
            bool in_plane = true;
            for (int k = 0; k < 3; ++k) {
                const Vec3& q = m.positions[t[k]];
                in_plane = in_plane && std::abs(q[2] - height) < 1e-9 * scale;
                fl.p[k] = {q[0], up > 0 ? q[1] : -q[1]};
            }
            if (!in_plane) continue;
            fl.lo = std::min({fl.p[0][0], fl.p[1][0], fl.p[2][0]});
            fl.hi = std::max({fl.p[0][0], fl.p[1][0], fl.p[2][0]});
            flats.push_back(fl);
        }
    area = 0;
    for (std::size_t i = 0; i < flats.size(); ++i) {
        const auto& p = flats[i].p;
        const double twice = cross2(sub2(p[1], p[0]), sub2(p[2], p[0]));
        double longest = 0;
        for (int k = 0; k < 3; ++k) {
            const Point2 e = sub2(p[(k + 1) % 3], p[k]);
            longest = std::max(longest, e[0] * e[0] + e[1] * e[1]);
        }
        if (!(twice > 1e-9 * longest))
            return ::testing::AssertionFailure() << "triangle " << i << " inverted or flat, twice its area " << twice;
        area += 0.5 * twice;
    }
    // Two turning-left triangles overlap unless an edge of one has the other wholly on its right.
    const double touch = 1e-9 * scale * scale;
    auto apart = [&](const Flat& a, const Flat& b) {
        for (const Flat* x : {&a, &b}) {
            const Flat* y = x == &a ? &b : &a;
            for (int k = 0; k < 3; ++k) {
                const Point2 e = sub2(x->p[(k + 1) % 3], x->p[k]);
                bool right = true;
                for (const Point2& q : y->p) right = right && cross2(e, sub2(q, x->p[k])) <= touch;
                if (right) return true;
            }
        }
        return false;
    };
    std::sort(flats.begin(), flats.end(), [](const Flat& a, const Flat& b) { return a.lo < b.lo; });
    for (std::size_t i = 0; i < flats.size(); ++i)
        for (std::size_t j = i + 1; j < flats.size() && flats[j].lo < flats[i].hi; ++j)
            if (!apart(flats[i], flats[j]))
                return ::testing::AssertionFailure()
                       << "triangles overlap at (" << flats[i].p[0][0] << ", " << flats[i].p[0][1] << ")";
    return ::testing::AssertionSuccess();
}

// The prism of the outline between z = 0 and 4, creased at the angle, subdivided: both caps are
// sound and the part passes the commit. With `alike` (an outline whose convex pieces, if any, the
// two caps share) the caps are alike and the volume is the cap's area times the height (the
// sides stay upright). Gives the top cap's area.
double check_creased_prism(const std::vector<Point2>& outline, std::uint64_t levels, double angle, bool alike) {
    const Mesh prism = *make_prism_2d(outline, 0, 4, 1);
    const Mesh r = subdivide_surface(prism, levels, true, angle, 2);
    double top = 0, bottom = 0;
    EXPECT_TRUE(flat_cap_is_sound(r, 4, 1, top));
    EXPECT_TRUE(flat_cap_is_sound(r, 0, -1, bottom));
    Scene scene;
    const auto committed = commit_part(scene, "p", r);
    EXPECT_TRUE(committed) << committed.error().text();
    if (alike) {
        EXPECT_NEAR(top, bottom, 1e-9 * top);
        EXPECT_NEAR(mesh_signed_volume(r), 4 * top, 1e-9 * top);
    }
    return top;
}

std::vector<Point2> star(std::size_t points, double inner, double outer) {
    std::vector<Point2> out;
    for (std::size_t k = 0; k < 2 * points; ++k) {
        const double a = std::numbers::pi / 2 + std::numbers::pi * static_cast<double>(k) / points;
        const double r = k % 2 ? inner : outer;
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return out;
}

TEST(Subdivide, CreasedStarCapsStayFlatAndApart) {
    // The quad at each inner corner of a star is a dart; split along its shorter diagonal it
    // gives a triangle turned over its neighbours. Held at 1 degree every corner stays put and
    // the prism is kept; at 55 the inner corners slide along their crease.
    for (std::size_t points = 5; points <= 24; ++points)
        for (const double inner : {12.0, 8.0})
            for (std::uint64_t levels = 1; levels <= 3; ++levels) {
                SCOPED_TRACE(std::to_string(points) + " points, inner radius " + std::to_string(inner) +
                             ", levels " + std::to_string(levels));
                const std::vector<Point2> outline = star(points, inner, 20);
                double prism_area = 0;
                for (std::size_t k = 0; k < outline.size(); ++k)
                    prism_area += 0.5 * cross2(outline[k], outline[(k + 1) % outline.size()]);
                EXPECT_NEAR(check_creased_prism(outline, levels, 1.0, true), prism_area, 1e-9 * prism_area);
                check_creased_prism(outline, levels, 55.0, true);
            }
}

TEST(Subdivide, CreasedRandomStarShapedOutlines) {
    std::mt19937 rng(4711);
    auto unit = [&] { return static_cast<double>(rng()) / 4294967296.0; };
    for (int shape = 0; shape < 12; ++shape) {
        const std::size_t n = 6 + rng() % 25;
        std::vector<double> angles(n);
        for (double& a : angles) a = 2 * std::numbers::pi * unit();
        std::sort(angles.begin(), angles.end());
        std::vector<Point2> outline;
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0 && angles[k] - angles[k - 1] < 1e-3) continue;
            const double r = 20 * (0.3 + 0.7 * unit());
            outline.push_back({r * std::cos(angles[k]), r * std::sin(angles[k])});
        }
        for (std::uint64_t levels = 1; levels <= 3; ++levels) {
            SCOPED_TRACE("shape " + std::to_string(shape) + ", levels " + std::to_string(levels));
            // Where the mean of the corners lies outside the star's kernel the caps are cut into
            // convex pieces, each cap its own way, and their crease vertices slide differently.
            check_creased_prism(outline, levels, 55.0, false);
        }
    }
}

TEST(Subdivide, CreasedLoftCapsStayFlatAndApart) {
    // Lofts resample their outlines, which puts corners on straight runs of the outline.
    const std::vector<Point2> cross_outline = {{-3, -10}, {3, -10}, {3, -3}, {10, -3}, {10, 3}, {3, 3},
                                               {3, 10},   {-3, 10}, {-3, 3}, {-10, 3}, {-10, -3}, {-3, -3}};
    const std::vector<Point2> l_outline = {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}};
    const struct {
        const char* name;
        std::vector<Point2> outline;
    } shapes[] = {{"star", star(5, 12, 20)}, {"cross", cross_outline}, {"L", l_outline}};
    for (const auto& s : shapes)
        for (std::uint64_t levels = 1; levels <= 3; ++levels) {
            SCOPED_TRACE(std::string(s.name) + ", levels " + std::to_string(levels));
            const LoftSection sections[] = {{0, s.outline}, {10, s.outline}};
            const Mesh loft = *make_loft(sections, 24, 1);
            const Mesh r = subdivide_surface(loft, levels, true, 55.0, 2);
            double top = 0, bottom = 0;
            EXPECT_TRUE(flat_cap_is_sound(r, 10, 1, top));
            EXPECT_TRUE(flat_cap_is_sound(r, 0, -1, bottom));
            EXPECT_NEAR(mesh_signed_volume(r), 10 * top, 1e-9 * top);
        }
}

TEST(Subdivide, CreasedCombWritesNoFlatTriangle) {
    // The straight corners of the comb's convex pieces give quads with a straight corner; cut
    // along the shorter diagonal they wrote triangles of no area.
    const std::vector<Point2> comb = {{0, 0},  {18, 0}, {18, 15}, {16, 15}, {16, 5}, {14, 5}, {14, 15},
                                      {12, 15}, {12, 5}, {10, 5},  {10, 15}, {8, 15}, {8, 5},  {6, 5},
                                      {6, 15},  {4, 15}, {4, 5},   {2, 5},   {2, 15}, {0, 15}};
    const Mesh prism = *make_prism_2d(comb, 0, 6, 1);
    for (std::uint64_t levels = 1; levels <= 2; ++levels) {
        SCOPED_TRACE(levels);
        const Mesh r = subdivide_surface(prism, levels, true, 55.0, 2);
        double top = 0, bottom = 0;
        EXPECT_TRUE(flat_cap_is_sound(r, 6, 1, top));
        EXPECT_TRUE(flat_cap_is_sound(r, 0, -1, bottom));
        EXPECT_NEAR(mesh_signed_volume(r), mesh_signed_volume(prism), 1e-9 * mesh_signed_volume(prism));
        EXPECT_EQ(mesh_stats(r).degenerate_faces, 0u);
    }
}

TEST(Decimate, EmptyAndUnchanged) {
    Mesh no_faces;
    no_faces.positions = {{0, 0, 0}};
    Mesh no_positions;
    no_positions.faces.push_back(Face{});
    EXPECT_EQ(error_of(decimate_mesh(no_faces, 0.5, std::nullopt, 1)), "decimate: empty mesh");
    EXPECT_EQ(error_of(decimate_mesh(no_positions, 0.5, std::nullopt, 1)), "decimate: empty mesh");

    Mesh cube = centred_cube();  // 12 triangles
    cube.faces[0].uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cube.smooth_angle = 30.0;
    struct Case {
        double ratio;
        std::optional<std::uint64_t> target;
    } cases[] = {{1.0, std::nullopt}, {7.0, std::nullopt}, {0.96, std::nullopt}, {0.1, 12}, {0.1, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        auto r = decimate_mesh(cube, c.ratio, c.target, 5);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->faces.size(), 6u);
        EXPECT_EQ(r->faces[0].uvs, cube.faces[0].uvs);
        EXPECT_EQ(r->faces[0].source_id, 1);
        EXPECT_EQ(r->smooth_angle, 30.0);
    }
}

TEST(Decimate, SphereStaysClosed) {
    Mesh s = test::sphere(1, 50, 50);  // 4900 triangles
    s.smooth_angle = 30.0;
    s.smooth_weighted = true;
    s.faces[3].uvs = {{0, 0}, {1, 0}, {1, 1}};
    auto r = decimate_mesh(s, 0.2, std::nullopt, 8);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(closed_outward(*r));
    EXPECT_EQ(mesh_stats(*r).non_manifold_edges, 0u);
    EXPECT_EQ(triangle_faces(*r), r->faces.size());
    EXPECT_GE(r->faces.size(), 979u);  // 980 aimed at; a collapse can remove two
    EXPECT_LE(r->faces.size(), 980u);
    for (std::size_t i = 0; i < r->faces.size(); ++i) {
        EXPECT_EQ(r->faces[i].face_id, i + 1);
        EXPECT_EQ(r->faces[i].source_id, 8);
        EXPECT_TRUE(r->faces[i].uvs.empty());
        EXPECT_EQ(r->faces[i].tags, FaceTags{"side"});
    }
    EXPECT_FALSE(r->smooth_angle.has_value());
    EXPECT_FALSE(r->smooth_weighted);
    EXPECT_NEAR(mesh_signed_volume(*r), mesh_signed_volume(s), 0.05 * mesh_signed_volume(s));

    // The same input gives the same output (no hash order reaches it).
    auto again = decimate_mesh(s, 0.2, std::nullopt, 8);
    EXPECT_EQ(again->positions, r->positions);
}

TEST(Decimate, TargetsAndRatioClamps) {
    const Mesh s = test::sphere(1, 20, 10);  // 360 triangles
    auto count = [&](double ratio, std::optional<std::uint64_t> target) {
        auto r = decimate_mesh(s, ratio, target, 1);
        EXPECT_TRUE(r.has_value());
        EXPECT_TRUE(closed_outward(*r));
        return r->faces.size();
    };
    EXPECT_EQ(count(0.01, std::nullopt), count(0.05, std::nullopt));
    EXPECT_LE(count(0.05, std::nullopt), 18u);
    EXPECT_EQ(count(0.5, 100), count(0.9, 100));  // the target wins over the ratio
    EXPECT_LE(count(0.5, 100), 100u);
    // Targets below 4 (and a NaN ratio) aim at 4: a closed mesh stops at a tetrahedron or above.
    EXPECT_GE(count(0.5, 1), 4u);
    EXPECT_EQ(count(std::nan(""), std::nullopt), count(0.5, 4));
}

TEST(Decimate, OpenGridKeepsBoundaryEdges) {
    Mesh grid;
    const int n = 12;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) grid.positions.push_back({double(i), double(j), 0.1 * std::sin(i + 2.0 * j)});
    auto id = [&](int i, int j) { return static_cast<std::size_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) push_face(grid, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}, 1);
    auto r = decimate_mesh(grid, 0.1, std::nullopt, 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_LE(r->faces.size(), 30u);
    // Boundary edges are never collapsed (an interior edge between two boundary vertices may
    // be, which can pinch the sheet at a vertex), so no edge ends up shared by three faces.
    const MeshStats st = mesh_stats(*r);
    EXPECT_GT(st.boundary_edges, 0u);
    EXPECT_EQ(st.non_manifold_edges, 0u);
    EXPECT_TRUE(st.consistent_winding);
}

TEST(Decimate, CollapseEvaluation) {
    // Corner (0,0,0) of the planes x=0, y=0, z=0 and corner (1,0,0) of y=0, z=0, x=1: the quadric
    // x² + (x−1)² + 2y² + 2z² has its minimum 0.5 at the midpoint, which is taken first.
    Quadric q;
    q.q = {2, 0, 0, -1, 2, 0, 0, 2, 0, 1};
    const CollapseTarget t = evaluate_collapse(q, {0, 0, 0}, {1, 0, 0}, 1e-8, 0.25);
    EXPECT_EQ(t.position, (Vec3{0.5, 0, 0}));
    EXPECT_DOUBLE_EQ(t.cost, 0.5 + 1e-10);

    // The minimiser (3, 0, 0) of (x−3)² lies beyond the edge's box plus slack: the better end wins.
    Quadric far;
    far.q = {1, 0, 0, -3, 1, 0, 0, 1, 0, 9};
    const CollapseTarget u = evaluate_collapse(far, {0, 0, 0}, {1, 0, 0}, 1e-8, 0.25);
    EXPECT_EQ(u.position, (Vec3{1, 0, 0}));
    EXPECT_DOUBLE_EQ(u.cost, 4.0 + 1e-10);
    const CollapseTarget w = evaluate_collapse(far, {0, 0, 0}, {1, 0, 0}, 1e-8, 2.5);
    EXPECT_EQ(w.position, (Vec3{3, 0, 0}));
}

// Every result pinned: the fingerprints were recorded from a plain lazy-deletion priority queue
// implementation of the same collapse order, so any change in order, cost, position or output
// shows here. (The soups whose quads are darts or have a straight corner were pinned again when
// such quads came to be cut through that corner.)
TEST(Decimate, PinnedResults) {
    struct Pinned {
        const char* name;
        std::size_t faces_in, faces_out;
        std::uint64_t fingerprint;
    };
    static const Pinned pinned[] = {
        {"bumpy torus 0.1", 9600, 960, 0x6377ee4ae8dad9c3ull},
        {"bumpy torus to 2000", 9600, 2000, 0x5cc61f425916f42aull},
        {"large bumpy torus 0.1", 57600, 5760, 0xab011fb7cb0c6439ull},
        {"even torus 0.2", 512, 204, 0x2e8f4fc3169763e1ull},
        {"even torus 0.05", 512, 50, 0x831d1e74e7ae7d90ull},
        {"sphere", 800, 380, 0xd579f70cc4bf132dull},
        {"box minus cylinder 0.5", 112, 56, 0xc23293d2a250f8b8ull},
        {"box minus cylinder 0.2", 112, 22, 0xea2177e1e8dd0863ull},
        {"open grid", 400, 80, 0x720865a64103c38dull},
        {"fin, duplicate and degenerate faces", 454, 168, 0xc0a5f6f9558bf1b0ull},
        {"zero-area triangles and a NaN", 480, 288, 0x95fdc24e144882fbull},
        {"huge and infinite corners", 288, 172, 0xacc4e910854566c6ull},
        {"quantised", 488, 92, 0x233ff93ff7011047ull},
        {"materials and tags", 801, 480, 0x029185976455c71cull},
        {"soup 1 0.5", 50, 32, 0xe00f4ce681d0f64aull},
        {"soup 1 0.05", 50, 10, 0xa2d0c9f8d6a85e59ull},
        {"soup 2 0.5", 49, 35, 0x9aa4c9eea84555c9ull},
        {"soup 2 0.05", 49, 15, 0x6b1aa45cff8a2377ull},
        {"soup 3 0.5", 31, 21, 0x4e9b9b819e42efd9ull},
        {"soup 3 0.05", 31, 15, 0x46156b9df900a781ull},
        {"soup 4 0.5", 137, 102, 0xccb1a61f25e48ab2ull},
        {"soup 4 0.05", 137, 102, 0xccb1a61f25e48ab2ull},
        {"soup 5 0.5", 54, 42, 0x94fd3f8c32dbf816ull},
        {"soup 5 0.05", 54, 12, 0x3dc6b1d1468d5178ull},
        {"soup 6 0.5", 40, 30, 0x1c33100411d2a2a8ull},
        {"soup 6 0.05", 40, 24, 0x69511b15507c4323ull},
        {"soup 7 0.5", 91, 73, 0x1c268bb165b3ebb9ull},
        {"soup 7 0.05", 91, 31, 0x8c9ba1a59c168785ull},
        {"soup 8 0.5", 75, 68, 0xf67dc606b05ed19dull},
        {"soup 8 0.05", 75, 68, 0xf67dc606b05ed19dull},
        {"soup 9 0.5", 32, 26, 0x0863ffbfb646d842ull},
        {"soup 9 0.05", 32, 12, 0x1a42f6d63729e04dull},
        {"soup 10 0.5", 107, 92, 0x9ff3ec67b4da4e80ull},
        {"soup 10 0.05", 107, 20, 0x6271467a3bc5d4c6ull},
        {"soup 11 0.5", 70, 58, 0xcdc88adfd6fbed08ull},
        {"soup 11 0.05", 70, 24, 0x34cdc90d054b1c5dull},
        {"soup 12 0.5", 13, 8, 0x0ae4200bb96fccf8ull},
        {"soup 12 0.05", 13, 8, 0x0ae4200bb96fccf8ull},
        {"soup 13 0.5", 119, 101, 0x038b4900ee4ad93aull},
        {"soup 13 0.05", 119, 35, 0xe96608da56e268e5ull},
        {"soup 14 0.5", 74, 65, 0xa775871a508371c2ull},
        {"soup 14 0.05", 74, 17, 0x06d83e536296d217ull},
        {"soup 15 0.5", 35, 29, 0x35e9b2c3d1a55fb9ull},
        {"soup 15 0.05", 35, 19, 0x2d6bc8eeea911a60ull},
        {"soup 16 0.5", 98, 40, 0x9886f1283b6c1a1dull},
        {"soup 16 0.05", 98, 40, 0x9886f1283b6c1a1dull},
        {"soup 17 0.5", 28, 20, 0xc0ce81eccbfad0e6ull},
        {"soup 17 0.05", 28, 20, 0xc0ce81eccbfad0e6ull},
        {"soup 18 0.5", 48, 32, 0xa03e5384dbb03f7full},
        {"soup 18 0.05", 48, 4, 0xbffc642291aa30f4ull},
        {"soup 19 0.5", 55, 38, 0xbabf2a6a0d641894ull},
        {"soup 19 0.05", 55, 36, 0x555b6c4f1b46c29eull},
        {"soup 20 0.5", 37, 24, 0xf53361526e252162ull},
        {"soup 20 0.05", 37, 24, 0xf53361526e252162ull},
        {"soup 21 0.5", 81, 63, 0x12daa914ca6ca96aull},
        {"soup 21 0.05", 81, 23, 0x043f60db0a6b4f93ull},
        {"soup 22 0.5", 54, 41, 0x828112402abf061dull},
        {"soup 22 0.05", 54, 13, 0xc21584b4f17a2eb0ull},
        {"soup 23 0.5", 35, 28, 0x19411f33fa206b05ull},
        {"soup 23 0.05", 35, 14, 0x1e6323b475352998ull},
        {"soup 24 0.5", 122, 99, 0x36e07355a5e1f21dull},
        {"soup 24 0.05", 122, 99, 0x36e07355a5e1f21dull},
        {"soup 25 0.5", 67, 56, 0x692ca7af7e2b0b23ull},
        {"soup 25 0.05", 67, 18, 0x7df655a674ce97a6ull},
        {"soup 26 0.5", 31, 25, 0x179e43b52140c21eull},
        {"soup 26 0.05", 31, 13, 0xf96608508cfcac98ull},
        {"soup 27 0.5", 109, 93, 0xdeeb827ea010c8c6ull},
        {"soup 27 0.05", 109, 17, 0xae00dac9f6809201ull},
        {"soup 28 0.5", 60, 55, 0xcc441e245c717d60ull},
        {"soup 28 0.05", 60, 55, 0xcc441e245c717d60ull},
        {"soup 29 0.5", 28, 25, 0x99691e2d3392cac0ull},
        {"soup 29 0.05", 28, 7, 0xc4792e8297544058ull},
        {"soup 30 0.5", 111, 97, 0x61173a6b212a733aull},
        {"soup 30 0.05", 111, 17, 0xdd6a62f757d1a912ull},
        {"soup 31 0.5", 71, 63, 0xca39c5f302c751a3ull},
        {"soup 31 0.05", 71, 11, 0x46e178b1c88dc5f2ull},
        {"soup 32 0.5", 146, 64, 0x183917085bc0829cull},
        {"soup 32 0.05", 146, 64, 0x183917085bc0829cull},
        {"soup 33 0.5", 25, 15, 0x4f8f14d351261c50ull},
        {"soup 33 0.05", 25, 15, 0x4f8f14d351261c50ull},
        {"soup 34 0.5", 29, 17, 0x091fa3c1e4650a57ull},
        {"soup 34 0.05", 29, 17, 0x091fa3c1e4650a57ull},
        {"soup 35 0.5", 51, 32, 0x750df5fafbbbbf0eull},
        {"soup 35 0.05", 51, 16, 0xe57582e7fa2bef66ull},
        {"soup 36 0.5", 84, 60, 0xaf3a8a85ba99bed3ull},
        {"soup 36 0.05", 84, 60, 0xaf3a8a85ba99bed3ull},
        {"soup 37 0.5", 26, 18, 0x41b5eae36e4cd9eeull},
        {"soup 37 0.05", 26, 14, 0xbb819ccb22df3511ull},
        {"soup 38 0.5", 75, 59, 0x7551a10fff92c9c4ull},
        {"soup 38 0.05", 75, 23, 0x99e12d35f4d4399bull},
        {"soup 39 0.5", 50, 38, 0xaa42573c3fe8b581ull},
        {"soup 39 0.05", 50, 18, 0xe0ea55fef0b2e89dull},
        {"soup 40 0.5", 22, 17, 0x1d70111909c73c05ull},
        {"soup 40 0.05", 22, 17, 0x1d70111909c73c05ull},
    };
    const std::vector<test::DecimateCase> cases = test::decimate_cases();
    ASSERT_EQ(cases.size(), std::size(pinned));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const test::DecimateCase& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.name, pinned[i].name);
        EXPECT_EQ(c.mesh.faces.size(), pinned[i].faces_in);
        auto r = decimate_mesh(c.mesh, c.ratio, c.target, 7);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->faces.size(), pinned[i].faces_out);
        EXPECT_EQ(test::fingerprint(*r), pinned[i].fingerprint);
    }
}

TEST(Remesh, BoxBecomesClosedQuads) {
    Mesh b = box({0, 0, 0}, {2, 1, 1});
    b.smooth_angle = 25.0;
    b.materials = {default_material()};
    auto r = voxel_remesh(b, 0, 12);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(closed_outward(*r));
    const MeshStats st = mesh_stats(*r);
    EXPECT_EQ(st.non_manifold_edges, 0u);
    EXPECT_EQ(st.components, 1u);
    EXPECT_NEAR(st.signed_volume, 2.0, 0.02);
    for (std::size_t i = 0; i < r->faces.size(); ++i) {
        const Face& f = r->faces[i];
        EXPECT_EQ(f.vertex_indices.size(), 4u);
        EXPECT_EQ(f.tags, FaceTags{"remesh"});
        EXPECT_EQ(f.source_id, 12);
        EXPECT_EQ(f.material_index, 0);
        EXPECT_EQ(f.face_id, i + 1);
    }
    EXPECT_EQ(r->next_face_id, r->faces.size() + 1);
    EXPECT_EQ(r->smooth_angle, 25.0);
    EXPECT_EQ(r->materials.size(), 1u);
}

TEST(Remesh, Errors) {
    Mesh no_faces;
    no_faces.positions = {{0, 0, 0}};
    EXPECT_EQ(error_of(voxel_remesh(no_faces, 0, 1)), "remesh: empty mesh");
    EXPECT_EQ(error_of(voxel_remesh(Mesh{}, 0.1, 1)), "remesh: empty mesh");
    // A sheet thinner than the rows' offset from the lattice: no row passes through it.
    EXPECT_EQ(error_of(voxel_remesh(box({0, 0, 0}, {1, 1e-9, 1}), 0.5, 1)),
              "remesh produced empty surface (voxel_size may be too large)");
}

TEST(Remesh, VoxelSize) {
    const Vec3 e{3, 4, 12};  // diagonal 13
    struct Case {
        double asked, used;
    } cases[] = {
        {0, 13.0 / 28}, {-1, 13.0 / 28}, {1e-6, 13.0 / 28}, {std::nan(""), 13.0 / 28},
        {INFINITY, 13.0 / 28}, {0.5, 0.5}, {0.01, 12.0 / 128}, {100, 26},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(remesh_voxel_size(e, c.asked), c.used) << c.asked;
    EXPECT_DOUBLE_EQ(remesh_voxel_size({0, 0, 0}, 0), 1e-4 / 28);
}

TEST(Remesh, DirtyInputs) {
    // Two overlapping boxes come back as one shell.
    auto two = voxel_remesh(test::combined(box({0, 0, 0}, {2, 1, 1}), box({1, 0.5, 0.5}, {3, 2, 2})), 0, 1);
    ASSERT_TRUE(two.has_value());
    EXPECT_TRUE(closed_outward(*two));
    EXPECT_EQ(mesh_stats(*two).components, 1u);

    // An inverted input fills like its outward twin.
    const Mesh quads = test::sphere(1);
    Mesh outward;
    outward.positions = quads.positions;
    for (std::size_t f = 0; f < quads.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(quads, f)) push_face(outward, {t[0], t[1], t[2]}, 1);
    Mesh inverted = outward;
    flip_faces(inverted);
    auto a = voxel_remesh(outward, 0, 1), b = voxel_remesh(inverted, 0, 1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->positions.size(), b->positions.size());
    for (std::size_t v = 0; v < a->positions.size(); ++v) EXPECT_LT(length(a->positions[v] - b->positions[v]), 1e-12);
    ASSERT_EQ(a->faces.size(), b->faces.size());
    for (std::size_t f = 0; f < a->faces.size(); ++f) EXPECT_EQ(a->faces[f].vertex_indices, b->faces[f].vertex_indices);
    EXPECT_TRUE(closed_outward(*b));

    // Boxes that touch only along an edge: the diagonal samples are joined, so no edge is shared
    // by four faces.
    auto edge = voxel_remesh(test::combined(box({0, 0, 0}, {1, 1, 1}), box({1, 1, 0}, {2, 2, 1})), 0.1, 1);
    ASSERT_TRUE(edge.has_value());
    EXPECT_TRUE(closed_outward(*edge));
    EXPECT_EQ(mesh_stats(*edge).non_manifold_edges, 0u);
}

TEST(SurfaceOps, ClosedInClosedOut) {
    for (const Input& in : closed_inputs()) {
        SCOPED_TRACE(in.name);
        ASSERT_TRUE(closed_outward(in.mesh));
        const double volume = mesh_signed_volume(in.mesh);
        for (std::uint64_t levels : {1, 2})
            for (bool crease : {false, true}) EXPECT_TRUE(closed_outward(subdivide_surface(in.mesh, levels, crease, 40, 3)));
        for (double ratio : {0.5, 0.2}) {
            auto r = decimate_mesh(in.mesh, ratio, std::nullopt, 3);
            ASSERT_TRUE(r.has_value());
            EXPECT_TRUE(closed_outward(*r)) << ratio;
            EXPECT_EQ(mesh_stats(*r).non_manifold_edges, 0u);
        }
        for (double size : {0.0, 0.15}) {
            auto r = voxel_remesh(in.mesh, size, 3);
            ASSERT_TRUE(r.has_value());
            EXPECT_TRUE(closed_outward(*r)) << size;
            EXPECT_NEAR(mesh_signed_volume(*r), volume, 0.05 * volume) << size;
        }
    }
}

} // namespace
} // namespace plexa
