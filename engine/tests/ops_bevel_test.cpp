// Edge bevels: the generic chamfer with its strips and corner patches, the rim rebuild of
// layered prisms, the prism-corner path, and the choice between them with its note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "boolean_meshes.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/edge_map.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/ops/bevel.hpp"
#include "plexa-core/ops/bevel_rims.hpp"
#include "plexa-core/ops/chamfer.hpp"
#include "plexa-core/ops/prism_profile.hpp"
#include "plexa-core/export/obj_stl_writer.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/import/stl_reader.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using Poly = std::vector<Point2>;
using EdgeList = std::vector<std::pair<std::size_t, std::size_t>>;
using test::error_of;
using test::tagged;

EdgeSelector edges(std::string_view text) { return *parse_edge_selector(text); }

bool has_position(const Mesh& m, const Vec3& p) {
    return std::any_of(m.positions.begin(), m.positions.end(),
                       [&](const Vec3& q) { return length(q - p) < 1e-12; });
}

EdgeList all_edges(const Mesh& m) {
    EdgeList out;
    for (const auto& [key, faces] : edge_face_map(m.faces).edge_faces) out.push_back({key.a, key.b});
    std::sort(out.begin(), out.end());
    return out;
}

// A layered prism: one loop per height (all of the same point count), quads between them.
Mesh stack(const std::vector<Poly>& loops, const std::vector<double>& heights) {
    Mesh m;
    const std::size_t n = loops[0].size();
    for (std::size_t k = 0; k < loops.size(); ++k)
        for (const Point2& p : loops[k]) m.positions.push_back({p[0], p[1], heights[k]});
    VertexIndices bottom, top;
    for (std::size_t i = n; i-- > 0;) bottom.push_back(i);
    push_face(m, bottom, 1, "bottom");
    for (std::size_t k = 0; k + 1 < loops.size(); ++k)
        for (std::size_t i = 0; i < n; ++i)
            push_face(m, {k * n + i, k * n + (i + 1) % n, (k + 1) * n + (i + 1) % n, (k + 1) * n + i}, 1, "side");
    for (std::size_t i = 0; i < n; ++i) top.push_back((loops.size() - 1) * n + i);
    push_face(m, top, 1, "top");
    return m;
}

Poly square(double side) { return {{0, 0}, {side, 0}, {side, side}, {0, side}}; }

// A 32-sided cylinder whose last side quad has its own copies of the seam vertices: the two
// seam edges have one face each, so the vertical selector matches them although every outline
// corner is flatter than 160 degrees.
Mesh cylinder_with_open_seam() {
    Mesh m = test::cylinder(1, 0, 1, 32);
    const std::size_t n = 32, a = m.positions.size();
    m.positions.push_back(m.positions[0]);
    m.positions.push_back(m.positions[n]);
    m.faces.back().vertex_indices = {n - 1, a, a + 1, 2 * n - 1};
    return m;
}

TEST(GenericChamfer, EveryEdgeOfABox) {
    Mesh cube = test::unit_cube();
    cube.materials = {default_material(), Material{"red", {1, 0, 0, 1}, 0, 0.5f}};
    for (Face& f : cube.faces) {
        f.material_index = 1;
        f.uvs.assign(4, Uv{0, 0});
    }
    const Mesh out = bevel_generic_chamfer(cube, all_edges(cube), 0.1, 6);
    EXPECT_TRUE(test::closed_outward(out));
    ASSERT_EQ(out.faces.size(), 26u);
    EXPECT_EQ(tagged(out, "bevel"), 12u);
    EXPECT_EQ(tagged(out, "bevel_corner"), 8u);
    EXPECT_EQ(out.materials.size(), 2u);
    std::vector<std::uint64_t> new_ids;
    for (const Face& f : out.faces) {
        EXPECT_EQ(f.source_id, 6);
        EXPECT_TRUE(f.uvs.empty());
        const bool made = face_has_tag(f, "bevel") || face_has_tag(f, "bevel_corner");
        EXPECT_EQ(f.vertex_indices.size(), face_has_tag(f, "bevel_corner") ? 3u : 4u);
        EXPECT_EQ(f.material_index, made ? 0 : 1);
        if (made) new_ids.push_back(f.face_id);
    }
    std::sort(new_ids.begin(), new_ids.end());
    for (std::size_t i = 0; i < new_ids.size(); ++i) EXPECT_EQ(new_ids[i], i + 1);
    EXPECT_EQ(out.next_face_id, 21u);
    // Rebuilt faces keep their ids and tags; the top's copy of (0, 0, 1) moved along both edges.
    EXPECT_EQ(std::count_if(out.faces.begin(), out.faces.end(),
                            [](const Face& f) { return f.face_id == 2 && face_has_tag(f, "top"); }),
              1);
    EXPECT_TRUE(has_position(out, {0.1, 0.1, 1}));
    EXPECT_TRUE(has_position(out, {0, 0.1, 0.9}));
    // Setbacks stop at 0.35 of an edge.
    const Mesh wide = bevel_generic_chamfer(cube, all_edges(cube), 5, 1);
    EXPECT_TRUE(test::closed_outward(wide));
    EXPECT_TRUE(has_position(wide, {0.35, 0.35, 1}));
}

TEST(GenericChamfer, PartialSelectionsAndSmallWidths) {
    const Mesh cube = test::unit_cube();
    // One edge: both faces along it move their copies along their other edge, so the edge's
    // strip becomes a real chamfer face; the left face (no selected edge at vertex 0) moves its
    // copy towards its centroid.
    const Mesh one = bevel_generic_chamfer(cube, EdgeList{{0, 1}}, 0.1, 1);
    EXPECT_TRUE(test::closed_outward(one));
    EXPECT_TRUE(has_position(one, {0, 0.1, 0}));      // bottom face, along its edge 0-2
    EXPECT_TRUE(has_position(one, {0, 0, 0.1}));      // front face, along its edge 0-4
    const double k = 0.1 / std::sqrt(0.5);
    EXPECT_TRUE(has_position(one, {0, 0.5 * k, 0.5 * k}));  // left face, towards (0, .5, .5)
    std::size_t chamfer_faces = 0;
    for (std::size_t f = 0; f < one.faces.size(); ++f)
        if (face_has_tag(one.faces[f], "bevel") && face_area(one, f) > 0.05) ++chamfer_faces;
    EXPECT_EQ(chamfer_faces, 1u);
    EXPECT_LT(mesh_signed_volume(one), 1);

    // So small a width that a selected corner would barely move: a tenth towards the centroid.
    const Mesh tiny = bevel_generic_chamfer(cube, all_edges(cube), 2e-7, 1);
    EXPECT_TRUE(test::closed_outward(tiny));
    EXPECT_TRUE(has_position(tiny, {0.05, 0.05, 1}));

    // An open box: its rim edges have one face (no strips) and its rim corners two (no patches).
    Mesh open = test::unit_cube();
    open.faces.erase(open.faces.begin() + 1);
    const Mesh rim = bevel_generic_chamfer(open, EdgeList{{4, 5}, {5, 7}, {6, 7}, {4, 6}}, 0.1, 1);
    EXPECT_EQ(rim.faces.size(), 5u);
    EXPECT_EQ(tagged(rim, "bevel") + tagged(rim, "bevel_corner"), 0u);
}

// Outlines with reflex corners, as prisms whose caps are single polygons (as extrude2d makes them).
const Poly kL{{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}};
const Poly kU{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
const Poly kT{{0, 0}, {10, 0}, {10, 20}, {20, 20}, {20, 30}, {-10, 30}, {-10, 20}, {0, 20}};
const Poly kStar{{10, 0},   {3.64, 2.645},  {3.09, 9.51},   {-1.39, 4.28}, {-8.09, 5.88},
                 {-4.5, 0}, {-8.09, -5.88}, {-1.39, -4.28}, {3.09, -9.51}, {3.64, -2.645}};
// A slot 1 wide cut 15 deep into a square: its bottom is a reflex corner of almost 360 degrees.
const Poly kSlot{{0, 0}, {20, 0}, {20, 20}, {10.5, 20}, {10, 5}, {9.5, 20}, {0, 20}};
// A spike whose sharp tip does not see the mean of the outline's corners.
const Poly kSpike{{0, 0}, {10, 0}, {10, 5}, {40, 9}, {10, 8}, {10, 40}, {0, 40}};

// The strict checks of a part commit: closed, consistently wound, of real volume, and no faces
// passing through each other. "" when they pass.
std::string strict_refusal(Mesh mesh) {
    Scene scene;
    auto r = commit_part(scene, "p", std::move(mesh));
    return r ? std::string() : r.error().text();
}

TEST(GenericChamfer, ReflexCornersMoveIntoTheirFace) {
    // Every corner of the L's top face goes where the lines of its two edges cross once both are
    // moved 1 into the face: the reflex corner (10, 10) to (9, 9), the convex ones as before.
    const Mesh l = *make_prism_2d(kL, 0, 20, 1);
    const Mesh out = bevel_generic_chamfer(l, all_edges(l), 1, 1);
    EXPECT_EQ(strict_refusal(out), "");
    const auto top = std::find_if(out.faces.begin(), out.faces.end(),
                                  [](const Face& f) { return face_has_tag(f, "top"); });
    ASSERT_NE(top, out.faces.end());
    const std::vector<Vec3> expected{{1, 1, 20}, {39, 1, 20}, {39, 9, 20},
                                     {9, 9, 20}, {9, 39, 20}, {1, 39, 20}};
    ASSERT_EQ(top->vertex_indices.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_LT(length(out.positions[top->vertex_indices[k]] - expected[k]), 1e-12) << k;
}

TEST(GenericChamfer, ConcavePrismsStayClosedSolids) {
    using Pick = bool (*)(const Vec3&, const Vec3&, double);
    const struct {
        const char* name;
        Pick pick;
    } selections[] = {
        {"all edges", [](const Vec3&, const Vec3&, double) { return true; }},
        {"vertical edges", [](const Vec3& a, const Vec3& b, double) { return a[0] == b[0] && a[1] == b[1]; }},
        {"top edges", [](const Vec3& a, const Vec3& b, double h) { return a[2] == h && b[2] == h; }},
        {"edges at (10, 10)",
         [](const Vec3& a, const Vec3& b, double) {
             return (a[0] == 10 && a[1] == 10) || (b[0] == 10 && b[1] == 10);
         }},
    };
    const struct {
        const char* name;
        Poly outline;
        double height, width;
    } parts[] = {
        {"L", kL, 20, 1},        {"thin L", kL, 0.5, 0.1}, {"U", kU, 20, 1},        {"T", kT, 20, 1},
        {"star", kStar, 5, 0.5}, {"slot", kSlot, 8, 1},    {"spike", kSpike, 8, 1},
    };
    for (const auto& part : parts)
        for (const auto& sel : selections) {
            SCOPED_TRACE(std::string(part.name) + ", " + sel.name);
            const Mesh m = *make_prism_2d(part.outline, 0, part.height, 1);
            EdgeList picked;
            double prisms = 0; // volume of the chamfer prisms of the picked edges
            for (const auto& [a, b] : all_edges(m))
                if (sel.pick(m.positions[a], m.positions[b], part.height)) {
                    picked.push_back({a, b});
                    prisms += 0.5 * part.width * part.width * length(m.positions[a] - m.positions[b]);
                }
            if (picked.empty()) continue;
            const Mesh out = bevel_generic_chamfer(m, picked, part.width, 1);
            EXPECT_EQ(strict_refusal(out), "");
            EXPECT_LE(std::abs(mesh_signed_volume(out) - mesh_signed_volume(m)), prisms);
        }
}

// Chamfers of whole parts, checked apart from the commit as well: closed and outward, every
// position within the input's box.
::testing::AssertionResult sound_within(const Mesh& out, const Mesh& in) {
    if (auto closed = test::closed_outward(out); !closed) return closed;
    const BoundingBox box = bounding_box(in.positions);
    for (const Vec3& p : out.positions)
        for (int a = 0; a < 3; ++a)
            if (p[a] < box.min[a] - 1e-9 || p[a] > box.max[a] + 1e-9)
                return ::testing::AssertionFailure() << "(" << p[0] << ", " << p[1] << ", " << p[2] << ") is out of the part";
    return ::testing::AssertionSuccess();
}

// The bevel as a script runs it: the result committed under the strict checks ("" when it is).
std::string run_mm(Scene& scene, const std::string& body) { return test::run_on(scene, "units(\"mm\")\n" + body); }

double area_tagged(const Mesh& m, std::string_view tag) {
    double a = 0;
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        if (face_has_tag(m.faces[f], tag)) a += face_area(m, f);
    return a;
}

TEST(GenericChamfer, FlatFacesOfSeveralTriangles) {
    // The caps of a plate with a slot are triangles; the copies follow the caps' outline and
    // slot, not the triangles' diagonals. Each cap loses a 45-degree band of w²/2 per mm of its
    // rims (outline 140, slot 46); at the vertical edges the outline's cuts and the slot's fills
    // cancel. The top keeps the outline shrunk by w less the slot grown by w.
    for (double w : {0.8, 0.3}) {
        SCOPED_TRACE(w);
        Scene scene;
        ASSERT_EQ(run_mm(scene, "s = extrude2d([(-20,-15),(20,-15),(20,15),(-20,15)], 0, 5, "
                                "holes=[[(-10,-8.5),(10,-8.5),(10,-5.5),(-10,-5.5)]])\nc = s | bevel(sharp, " +
                                    format_plain(w) + ")"),
                  "");
        const Mesh& c = *scene.parts.at("c");
        EXPECT_TRUE(sound_within(c, *scene.parts.at("s")));
        EXPECT_NEAR(mesh_signed_volume(c), 5700 - 186 * w * w, 1e-9);
        EXPECT_NEAR(area_tagged(c, "top"), (40 - 2 * w) * (30 - 2 * w) - (20 + 2 * w) * (3 + 2 * w), 1e-9);
        // The same plate read back from an STL (every face a triangle) gets the same chamfer.
        const Mesh read = *read_stl(encode_binary_stl(*scene.parts.at("s")));
        const auto again = bevel_edges(read, edges("sharp"), w, 1, 2);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(strict_refusal(clone_mesh(again->mesh)), "");
        EXPECT_NEAR(mesh_signed_volume(again->mesh), 5700 - 186 * w * w, 1e-9);
    }
}

TEST(GenericChamfer, OneSolidOneChamferHoweverBuilt) {
    // A star plate with a round hole, by a boolean and with the hole in the outline: one solid,
    // so one chamfer, or one refusal.
    Poly star, hole;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 8 : 20, a = std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    const Mesh cutter = test::cylinder(3, -5, 10, 32);
    for (int j = 0; j < 32; ++j) hole.push_back({cutter.positions[j][0], cutter.positions[j][1]});
    const Mesh holed = *make_extrude2d(star, std::vector<Poly>{hole}, 0, 5, 1);
    const Mesh cut = *boolean_mesh(*make_extrude2d(star, {}, 0, 5, 1), cutter, BooleanOp::Difference, std::nullopt, 1);
    ASSERT_NEAR(mesh_signed_volume(cut), mesh_signed_volume(holed), 1e-9);
    for (double w : {0.5, 1.2, 1.5, 3.0}) {
        SCOPED_TRACE(w);
        const auto a = bevel_edges(holed, edges("sharp"), w, 1, 2);
        const auto b = bevel_edges(cut, edges("sharp"), w, 1, 2);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) {
            EXPECT_EQ(a.error(), b.error());
            EXPECT_NE(a.error().find("is too large for the part"), std::string::npos) << a.error();
            continue;
        }
        EXPECT_EQ(strict_refusal(clone_mesh(a->mesh)), "");
        EXPECT_EQ(strict_refusal(clone_mesh(b->mesh)), "");
        EXPECT_NEAR(mesh_signed_volume(a->mesh), mesh_signed_volume(b->mesh), 1e-7);
        EXPECT_LT(mesh_signed_volume(a->mesh), mesh_signed_volume(holed));
    }
}

bool in_notch(const Vec3& p) { return p[0] > 10 + 1e-9 && p[1] > 10 + 1e-9; }

TEST(GenericChamfer, StraightAndNearlyStraightCorners) {
    auto chamfer = [](const Poly& outline, double height, double w) {
        const Mesh m = *make_prism_2d(outline, 0, height, 1);  // as extrude2d without holes
        auto r = bevel_edges(m, edges("sharp"), w, 1, 2);
        EXPECT_TRUE(r) << r.error();
        if (!r) return Mesh{};
        EXPECT_EQ(strict_refusal(clone_mesh(r->mesh)), "");
        EXPECT_TRUE(sound_within(r->mesh, m));
        return std::move(r->mesh);
    };
    // A point on a straight edge changes nothing: its copy sits on the edge's offset line, in a
    // concave face (it went into the L's notch) and in a convex one (it dented the square).
    const struct {
        const char* name;
        Poly with_point, without;
        double width;
    } straight[] = {
        {"L", {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 25}, {10, 40}, {0, 40}}, kL, 0.5},
        {"square", {{0, 0}, {20, 0}, {20, 10}, {20, 20}, {0, 20}}, square(20), 0.05},
    };
    for (const auto& c : straight) {
        SCOPED_TRACE(c.name);
        const Mesh a = chamfer(c.with_point, 20, c.width), b = chamfer(c.without, 20, c.width);
        EXPECT_NEAR(mesh_signed_volume(a), mesh_signed_volume(b), 1e-9);
        if (c.without == kL) { EXPECT_TRUE(std::none_of(a.positions.begin(), a.positions.end(), in_notch)); }
    }
    // A reflex corner 0.1 degrees from straight beside a 1 mm edge: no spike out of the part.
    for (double w : {0.5, 2.0}) {
        SCOPED_TRACE(w);
        chamfer({{0, 0}, {1, 0.001745}, {31, 0}, {31, 20}, {0, 20}}, 10, w);
    }
    // A loft resamples the L along its outline: many straight points, none may reach the notch.
    const LoftSection sections[] = {{0, kL}, {20, kL}};
    const Mesh loft = *make_loft(sections, 24, 1);
    const auto r = bevel_edges(loft, edges("sharp"), 0.3, 1, 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(strict_refusal(clone_mesh(r->mesh)), "");
    EXPECT_TRUE(std::none_of(r->mesh.positions.begin(), r->mesh.positions.end(), in_notch));
    EXPECT_TRUE(sound_within(r->mesh, loft));
}

TEST(GenericChamfer, RoundPartsWithANotch) {
    // A boolean notch or groove in a cylinder: the rim's band closes beside it.
    const struct {
        const char* script;
        double width;
    } cases[] = {
        {"cyl(15, 14, segs=72, z0=0) | cut(box(3, 3, 20, at=(15, 0, 7))) | bevel(top_rim, 1)", 1},
        {"cyl(15, 14, segs=72, z0=0) | cut(box(3, 3, 20, at=(15, 0, 7))) | bevel(outer_rim, 1)", 1},
        {"cyl(15, 14, segs=72, z0=0) | cut(box(3, 3, 20, at=(15, 0, 7))) | bevel(all, 1)", 1},
        {"cyl(15, 14, segs=24, z0=0) | cut(box(3, 3, 20, at=(15, 0, 7))) | bevel(top_rim, 1)", 1},
        {"cyl(15, 14, segs=72, z0=0) | cut(box(1.5, 40, 1.5, at=(0, 0, 14))) | bevel(top_rim, 0.5)", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::string script = c.script;
        const std::string input = script.substr(0, script.rfind(" | bevel"));
        Scene scene;
        ASSERT_EQ(run_mm(scene, "s = " + input + "\nc = s | " + script.substr(script.rfind("bevel"))), "");
        const Mesh &s = *scene.parts.at("s"), &out = *scene.parts.at("c");
        EXPECT_TRUE(sound_within(out, s));
        // Less than the part, by no more than a w x w prism along every edge of the part.
        double edge_length = 0;
        for (const auto& [key, faces] : edge_face_map(s.faces).edge_faces)
            edge_length += length(s.positions[key.a] - s.positions[key.b]);
        EXPECT_LT(mesh_signed_volume(out), mesh_signed_volume(s) - 1);
        EXPECT_GT(mesh_signed_volume(out), mesh_signed_volume(s) - c.width * c.width * edge_length);
    }
}

TEST(GenericChamfer, TooWideForThePart) {
    const Poly comb{{0, 0},   {18, 0}, {18, 15}, {16, 15}, {16, 5}, {14, 5}, {14, 15}, {12, 15}, {12, 5}, {10, 5},
                    {10, 15}, {8, 15}, {8, 5},   {6, 5},   {6, 15}, {4, 15}, {4, 5},   {2, 5},   {2, 15}, {0, 15}};
    // A round hole 0.8 from the sides of a comb's tooth: 0.5 from both sides meets.
    Poly hole;
    for (int j = 0; j < 16; ++j)
        hole.push_back({8 + std::cos(-j * std::numbers::pi / 8), 10 + std::sin(-j * std::numbers::pi / 8)});
    const Poly wide_teeth{{0, 0}, {16, 0}, {16, 15}, {12.2, 15}, {12.2, 4}, {9.8, 4}, {9.8, 15}, {6.2, 15},
                          {6.2, 4},  {3.8, 4}, {3.8, 15}, {0, 15}};
    // A pocket 1.2 wide: its floor's copies and its walls' all stop at 0.35 of their edges, on one
    // line, so the corner patches have no area.
    const Mesh pocket = *boolean_mesh(make_box(20, 20, 10, 1), test::box({-0.6, -0.6, 0}, {0.6, 0.6, 6}),
                                      BooleanOp::Difference, std::nullopt, 1);
    const struct {
        const char* name;
        Mesh mesh;
        const char* selector;
        double width;
    } parts[] = {{"L", *make_prism_2d(kL, 0, 20, 1), "sharp", 50},
                 {"comb", *make_prism_2d(comb, 0, 6, 1), "sharp", 50},
                 {"star", *make_prism_2d(kStar, 0, 5, 1), "sharp", 50},
                 {"hole in a tooth", *make_extrude2d(wide_teeth, std::vector<Poly>{hole}, 0, 6, 1), "sharp", 0.5},
                 {"narrow pocket", pocket, "vertical", 1}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        const Mesh& m = part.mesh;
        const std::string text = error_of(bevel_edges(m, edges(part.selector), part.width, 1, 2));
        const std::string head =
            "bevel: width " + format_plain(part.width) + " is too large for the part (at most ";
        ASSERT_EQ(text.substr(0, head.size()), head);
        ASSERT_EQ(text.substr(text.size() - 6), " fits)");
        // The width named fits: the part commits.
        const double fits = std::stod(text.substr(head.size()));
        EXPECT_GT(fits, 0);
        const auto r = bevel_edges(m, edges(part.selector), fits, 1, 2);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(strict_refusal(clone_mesh(r->mesh)), "");
        EXPECT_TRUE(sound_within(r->mesh, m));
    }
}

TEST(RimRebuild, OffsetsOfAProfile) {
    EXPECT_DOUBLE_EQ(max_inward_offset(square(10)), 4.5);
    EXPECT_EQ(max_inward_offset(Poly{{0, 0}, {1, 0}}), 0);
    EXPECT_EQ(inset_profile(square(10), 1), (Poly{{1, 1}, {9, 1}, {9, 9}, {1, 9}}));
    EXPECT_EQ(inset_profile(square(10), 1e-10), square(10));
    // A thin notch limits the offset by the distance across it.
    const Poly notch{{0, 0}, {10, 0}, {10, 10}, {5.5, 10}, {5.5, 2}, {4.5, 2}, {4.5, 10}, {0, 10}};
    EXPECT_LT(max_inward_offset(notch), 1);
}

TEST(RimRebuild, RoundsAndChamfersRims) {
    const Mesh box = stack({square(10), square(10)}, {0, 4});
    const BoundingBox bb = bounding_box(box.positions);
    const EdgeFaces ef = edge_face_map(box.faces).edge_faces;

    // Both rims with radius min(1, 0.45 x 4, 4.5) = 1 in three segments.
    const auto outer = bevel_rims(box, ef, bb, EdgeSelectorKind::OuterRim, 1, 3, 4);
    ASSERT_TRUE(outer);
    EXPECT_TRUE(test::closed_outward(*outer));
    EXPECT_EQ(outer->faces.size(), 2u + 7 * 4);
    EXPECT_EQ(outer->faces.front().tags[0], "bottom");
    EXPECT_EQ(outer->faces.back().tags[0], "top");
    EXPECT_NEAR(face_area(*outer, 0), 64, 1e-9);
    EXPECT_NEAR(face_area(*outer, outer->faces.size() - 1), 64, 1e-9);
    EXPECT_EQ(tagged(*outer, "side"), 4u);
    EXPECT_EQ(tagged(*outer, "bevel"), 24u);
    EXPECT_EQ(bounding_box(outer->positions).min, bb.min);
    EXPECT_EQ(bounding_box(outer->positions).max, bb.max);
    for (const Face& f : outer->faces) EXPECT_EQ(f.source_id, 4);

    // Top rim in one segment: a chamfer of depth min(3, 0.9 x 4, 4.5) = 3.
    const auto top = bevel_rims(box, ef, bb, EdgeSelectorKind::TopRim, 3, 1, 1);
    ASSERT_TRUE(top);
    EXPECT_TRUE(test::closed_outward(*top));
    EXPECT_EQ(top->faces.size(), 10u);
    EXPECT_NEAR(face_area(*top, top->faces.size() - 1), 16, 1e-9);
    EXPECT_EQ(tagged(*top, "side"), 4u);
    EXPECT_NEAR(bounding_box(top->positions).max[2], 4, 1e-12);

    // A bottom rim on a three-layer stack: the middle layer stays, its faces "side".
    const Mesh three = stack({square(10), square(10), square(10)}, {0, 1, 4});
    const auto bottom = bevel_rims(three, edge_face_map(three.faces).edge_faces, bounding_box(three.positions),
                                   EdgeSelectorKind::BottomRim, 2, 2, 1);
    ASSERT_TRUE(bottom);
    EXPECT_TRUE(test::closed_outward(*bottom));
    EXPECT_NEAR(face_area(*bottom, 0), 100 - 4 * 10 * 0.9 + 4 * 0.9 * 0.9, 1e-9);  // radius 0.9 x 1

    // A tapered two-layer prism is not rounded: its two contours come back, sides "bevel".
    const Mesh taper = stack({square(10), Poly{{2, 2}, {8, 2}, {8, 8}, {2, 8}}}, {0, 4});
    const auto tapered = bevel_rims(taper, edge_face_map(taper.faces).edge_faces, bounding_box(taper.positions),
                                    EdgeSelectorKind::OuterRim, 1, 3, 1);
    ASSERT_TRUE(tapered);
    EXPECT_EQ(tapered->positions, taper.positions);
    EXPECT_EQ(tagged(*tapered, "bevel"), 4u);
}

TEST(RimRebuild, DoesNotApply) {
    Mesh split_top = test::unit_cube();
    split_top.faces.erase(split_top.faces.begin() + 1);
    split_top.positions.push_back({0.5, 0, 1});
    split_top.positions.push_back({0.5, 1, 1});
    push_face(split_top, {4, 8, 9, 6}, 1);
    push_face(split_top, {8, 5, 7, 9}, 1);
    Mesh bent = stack({square(10), square(10), square(10)}, {0, 1, 4});
    bent.positions[5][2] = 1.5;  // the middle loop is not horizontal
    const struct {
        const char* name;
        Mesh mesh;
    } cases[] = {
        {"two top faces", split_top},
        {"triangle sides", test::sphere(1)},
        {"loop not horizontal", bent},
        {"flat", stack({square(1), square(1)}, {0, 0})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(bevel_rims(c.mesh, edge_face_map(c.mesh.faces).edge_faces, bounding_box(c.mesh.positions),
                                EdgeSelectorKind::OuterRim, 0.1, 2, 1))
            << c.name;
}

TEST(Bevel, PrismCorners) {
    Mesh box = make_box(10, 6, 4, 1);
    box.materials = {Material{"oak", {0.7f, 0.5f, 0.3f, 1}, 0, 0.6f}};
    const auto cut = bevel_edges(box, edges("vertical"), 1, 1, 3);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_FALSE(cut->note);
    EXPECT_TRUE(test::closed_outward(cut->mesh));
    EXPECT_EQ(cut->mesh.faces.size(), 8u + 2);
    EXPECT_NEAR(mesh_signed_volume(cut->mesh), (60 - 4 * 0.5) * 4, 1e-9);
    ASSERT_EQ(cut->mesh.materials.size(), 1u);
    EXPECT_EQ(cut->mesh.materials[0].name, "oak");
    for (const Face& f : cut->mesh.faces) {
        EXPECT_TRUE(face_has_tag(f, "bevel"));
        EXPECT_EQ(f.tags.size(), 2u);  // the constructor's tag and "bevel"
        EXPECT_EQ(f.source_id, 3);
    }

    // Rounded: segs + 1 points per corner, all on the arc of radius s tan 45° = s.
    const auto round = bevel_edges(box, edges("vertical"), 1, 4, 3);
    ASSERT_TRUE(round) << round.error();
    EXPECT_FALSE(round->note);
    const auto profile = find_prism_profile(round->mesh);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->outline.size(), 20u);
    for (const Point2& p : profile->outline)
        if (p[0] > 4 && p[1] > 2) { EXPECT_NEAR(std::hypot(p[0] - 4, p[1] - 2), 1, 1e-12); }

    // A thin prism: the setback stops at 0.45 of the short edge.
    const auto thin = bevel_edges(make_box(10, 1, 1, 1), edges("vertical"), 5, 1, 1);
    ASSERT_TRUE(thin);
    EXPECT_TRUE(has_position(thin->mesh, {5 - 0.45, 0.5, 0.5}));

    // Holes keep their corners.
    const Poly hole{{4, 4}, {4, 6}, {6, 6}, {6, 4}};
    const Mesh plate = *make_extrude2d(square(10), std::vector<Poly>{hole}, 0, 2, 1);
    const auto holed = bevel_edges(plate, edges("vertical"), 1, 2, 1);
    ASSERT_TRUE(holed);
    EXPECT_FALSE(holed->note);
    const auto kept = find_prism_profile(holed->mesh);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->holes.size(), 1u);
    EXPECT_EQ(kept->holes[0].size(), 4u);
    EXPECT_EQ(kept->outline.size(), 12u);
}

TEST(Bevel, StrategyChoiceAndNote) {
    const Mesh cube = make_box(2, 2, 2, 1);
    const Mesh tunnel = *boolean_mesh(cube, test::box({-2, -0.5, -0.5}, {2, 0.5, 0.5}), BooleanOp::Difference,
                                      std::nullopt, 1);
    const std::string note3 = "bevel: segs=3 is only supported on prism/rim edges; fell back to 1-segment chamfer";
    const Poly corner_hole{{8.5, 8.5}, {8.5, 9.5}, {9.5, 9.5}, {9.5, 8.5}};  // pokes out of a corner cut at 3
    const struct {
        const char* name;
        Mesh mesh;
        const char* selector;
        double width;
        std::uint64_t segs;
        std::optional<std::string> note;
        std::size_t faces;  // 0: not compared
        bool closed_input = true;
    } cases[] = {
        {"generic, one segment", cube, "all", 0.2, 1, std::nullopt, 26},
        {"segment count 0 is 1", cube, "all", 0.2, 0, std::nullopt, 26},
        {"generic with a note", cube, "sharp", 0.2, 3, note3, 26},
        {"20 segments act as 8", cube, "all", 0.2, 20,
         "bevel: segs=8 is only supported on prism/rim edges; fell back to 1-segment chamfer", 26},
        {"corners flatter than 160 degrees", cylinder_with_open_seam(), "vertical", 0.05, 3, note3, 0, false},
        {"rim of a boolean result", tunnel, "outer_rim", 0.05, 3, note3, 0},
        {"rim of a box", cube, "top_rim", 0.2, 3, std::nullopt, 2 + 4 * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = bevel_edges(c.mesh, edges(c.selector), c.width, c.segs, 1);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->note, c.note);
        if (c.closed_input) { EXPECT_TRUE(test::closed_outward(r->mesh)); }
        if (c.faces) { EXPECT_EQ(r->mesh.faces.size(), c.faces); }
        if (c.note) { EXPECT_GT(tagged(r->mesh, "bevel"), 0u); }
    }
    // Where the cut outline crosses a hole the prism path does not apply, and the chamfer does
    // not fit either: its corner would reach into the hole.
    const Mesh plate = *make_extrude2d(square(10), std::vector<Poly>{corner_hole}, 0, 2, 1);
    EXPECT_EQ(error_of(bevel_edges(plate, edges("vertical"), 3, 2, 1)),
              "bevel: width 3 is too large for the part (at most 0.357 fits)");
}

TEST(Bevel, WidthAndSelection) {
    Mesh cube = test::unit_cube();
    cube.faces[0].uvs.assign(4, Uv{0.25f, 0.75f});
    // A width at or below 1e-7 returns an unchanged copy, even when nothing would match.
    for (double w : {0.0, 1e-7, -3.0}) {
        const auto same = bevel_edges(cube, edges("boundary"), w, 3, 9);
        ASSERT_TRUE(same) << same.error();
        EXPECT_FALSE(same->note);
        EXPECT_EQ(same->mesh.positions, cube.positions);
        ASSERT_EQ(same->mesh.faces.size(), 6u);
        EXPECT_EQ(same->mesh.faces[0].uvs, cube.faces[0].uvs);
        EXPECT_EQ(same->mesh.faces[0].source_id, 1);
    }
    EXPECT_EQ(error_of(bevel_edges(cube, edges("boundary"), 0.1, 1, 1)), "bevel: edge selector matched 0 edges");
    EXPECT_EQ(error_of(bevel_edges(cube, edges("all"), std::numeric_limits<double>::quiet_NaN(), 1, 1)),
              "bevel: width must be finite (got NaN)");
    EXPECT_EQ(error_of(bevel_edges(cube, edges("all"), -std::numeric_limits<double>::infinity(), 1, 1)),
              "bevel: width must be finite (got -inf)");
}

} // namespace
} // namespace plexa
