/*
 * Builds small meshes by hand and compares what mesh_stats reports with figures worked out from
 * their faces. The table test packs the topology counters into one comparable value, so a wrong
 * counter shows up beside the others. Later tests cover measures, the bounding box, degenerate
 * triangles, tag counts and the JSON text made from the same result. The expected figures rely on
 * the vertex numbering and face order of the shared cube builder, where face 1 is the top.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_meshes.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/volume.hpp"

using namespace plexa;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The counters that decide validity, in one line so a table reads at a glance.
struct Topology {
    std::uint64_t verts, edges, faces;
    std::int64_t euler, genus;
    bool watertight, consistent;
    std::uint64_t non_manifold, boundary, degenerate, components;
    // Comparing all fields together means one EXPECT_EQ checks a whole table row.
    bool operator==(const Topology&) const = default;
};

// The values are filled in by position, and so are the rows of the table below. Many fields share
// an integer type, so a changed order in the struct would still compile and compare the wrong
// counters.
Topology topology(const MeshStats& s) {
    return {s.verts,  s.edges,      s.faces,  s.euler,
            s.genus,  s.watertight, s.consistent_winding, s.non_manifold_edges,
            s.boundary_edges, s.degenerate_faces, s.components};
}

// Lives in the same namespace as Topology so that gtest finds it by argument lookup and prints a
// failed row as text instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Topology& t) {
    return o << "V" << t.verts << " E" << t.edges << " F" << t.faces << " euler " << t.euler << " g" << t.genus
             << " WT" << t.watertight << " CW" << t.consistent << " NM" << t.non_manifold << " B" << t.boundary
             << " D" << t.degenerate << " C" << t.components;
}

// The first cube ends at x = 1 and the second starts at x = 3, so they share no positions and
// count as two components.
Mesh two_cubes() {
    Mesh m = test::unit_cube();
    append_mesh(m, test::unit_cube(1.0, {3, 0, 0}));
    return m;
}

} // namespace

TEST(MeshStats, TopologyTable) {
    struct Case {
        const char* name;
        Mesh mesh;
        Topology expect;
    };
    Mesh flipped = test::unit_cube();
    flip_faces(flipped);
    // Reversing the top makes its four edges run the same way in both neighbouring faces. Each
    // edge still has two faces, so the boundary and non-manifold counts stay 0 while watertight
    // and consistent both fail.
    Mesh one_reversed = test::unit_cube();
    flip_face(one_reversed.faces[1]);
    Mesh open = test::unit_cube();
    // Without the top, its four edges keep one face each: 4 boundary edges, and euler is 8 - 12 +
    // 5 = 1.
    open.faces.erase(open.faces.begin() + 1);
    Mesh extra = test::unit_cube();
    // A position no face uses still counts as a vertex, so euler rises to 9 - 12 + 6 = 3, but it
    // adds no component.
    extra.positions.push_back({9, 9, 9});
    Mesh two_corner = test::unit_cube();
    // A face {0, 1} walks the cube edge 0-1 there and back. That edge then has four uses instead
    // of two, so it turns non-manifold, while the edge count stays 12.
    push_face(two_corner, {0, 1}, 1);
    Mesh repeat4;  // (a, a, b, c): three sides, not collapsed; one of its two triangles is flat
    repeat4.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(repeat4, {0, 0, 1, 2}, 1);
    Mesh repeat3;  // (a, a, b): two sides, collapsed
    repeat3.positions = repeat4.positions;
    // Both faces walk the one edge 0-1 in each direction, four uses in all. It is therefore
    // non-manifold rather than boundary, and euler is 3 - 1 + 2 = 4.
    push_face(repeat3, {0, 0, 1}, 1);
    push_face(repeat3, {1, 0, 0}, 1);
    Mesh nan_vertex = test::unit_cube();
    // The edge counters come out as for the sound cube; the bad coordinate shows here as the loss
    // of watertight.
    nan_vertex.positions[7] = {kNaN, 1, 1};
    Mesh sheet;  // two coincident faces of opposite orientation: closed, volume 0
    sheet.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    push_face(sheet, {0, 1, 2, 3}, 1);
    push_face(sheet, {3, 2, 1, 0}, 1);

    std::vector<Case> cases;
    // No edge contradicts another, so winding is consistent, yet a mesh with no faces does not
    // count as watertight.
    cases.push_back({"empty", Mesh{}, {0, 0, 0, 0, 0, false, true, 0, 0, 0, 0}});
    cases.push_back({"cube", test::unit_cube(), {8, 12, 6, 2, 0, true, true, 0, 0, 0, 1}});
    cases.push_back({"flipped cube", flipped, {8, 12, 6, 2, 0, true, true, 0, 0, 0, 1}});
    cases.push_back({"one face reversed", one_reversed, {8, 12, 6, 2, 0, false, false, 0, 0, 0, 1}});
    cases.push_back({"open box", open, {8, 12, 5, 1, 0, false, true, 0, 4, 0, 1}});
    // 16 × 8 quads have four sides each, shared in pairs: 128 * 4 / 2 = 256 edges. Euler is 128 -
    // 256 + 128 = 0, which for one component gives genus 1.
    cases.push_back({"torus", test::torus(), {128, 256, 128, 0, 1, true, true, 0, 0, 0, 1}});
    cases.push_back({"two cubes", two_cubes(), {16, 24, 12, 4, 0, true, true, 0, 0, 0, 2}});
    cases.push_back({"unused position", extra, {9, 12, 6, 3, 0, true, true, 0, 0, 0, 1}});
    cases.push_back({"two-corner face", two_corner, {8, 12, 7, 3, 0, false, false, 1, 0, 1, 1}});
    cases.push_back({"repeated corner (a,a,b,c)", repeat4, {3, 3, 1, 1, 0, false, true, 0, 3, 1, 1}});
    cases.push_back({"repeated corner (a,a,b)", repeat3, {3, 1, 2, 4, 0, false, false, 1, 0, 2, 1}});
    cases.push_back({"NaN position", nan_vertex, {8, 12, 6, 2, 0, false, true, 0, 0, 0, 1}});
    cases.push_back({"coincident sheet", sheet, {4, 4, 2, 2, 0, true, true, 0, 0, 0, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(topology(mesh_stats(c.mesh)), c.expect);
    }
}

// The signed volume carries the orientation: turning the faces inward changes 1 to -1 while the
// plain volume stays 1.
TEST(MeshStats, CubeMeasures) {
    const MeshStats s = mesh_stats(test::unit_cube());
    EXPECT_EQ(s.tris, 12u);
    EXPECT_EQ(s.signed_volume, 1.0);
    EXPECT_EQ(s.volume, 1.0);
    EXPECT_EQ(s.surface_area, 6.0);
    EXPECT_EQ(s.bbox_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(s.bbox_max, (Vec3{1, 1, 1}));
    EXPECT_EQ(s.size, (Vec3{1, 1, 1}));
    EXPECT_EQ(s.tags.size(), 6u);
    EXPECT_EQ(s.tags.at("top"), 1u);

    Mesh flipped = test::unit_cube();
    flip_faces(flipped);
    const MeshStats f = mesh_stats(flipped);
    EXPECT_EQ(f.signed_volume, -1.0);
    EXPECT_EQ(f.volume, 1.0);
    EXPECT_EQ(mesh_signed_volume(flipped), -1.0);
    orient_outward(flipped);
    EXPECT_EQ(mesh_stats(flipped).signed_volume, 1.0);
    orient_outward(flipped);  // already outward: unchanged
    EXPECT_EQ(mesh_signed_volume(flipped), 1.0);

    Mesh t = test::torus();
    EXPECT_GT(mesh_stats(t).signed_volume, 0);
    // The torus has rounded coordinates, so exact equality holds only if both functions arrive at
    // the same floating-point sum. Adding the terms in another order in one of them could break
    // this.
    EXPECT_EQ(mesh_stats(t).signed_volume, mesh_signed_volume(t));
}

TEST(MeshStats, NonFinitePositionsAndBoundingBox) {
    Mesh m = test::unit_cube();
    m.positions[7] = {kNaN, 1, 2};
    // No face uses this position, yet it counts in nan_verts, which includes infinities, and it
    // stretches the box.
    m.positions.push_back({-std::numeric_limits<double>::infinity(), 0, 0});
    const MeshStats s = mesh_stats(m);
    EXPECT_EQ(s.nan_verts, 2u);
    EXPECT_EQ(s.bbox_min[0], -std::numeric_limits<double>::infinity());  // infinities are kept
    EXPECT_EQ(s.bbox_max[0], 1.0);
    EXPECT_EQ(s.bbox_max[2], 2.0);  // y and z of the NaN position still count

    // No position has a usable x, so the whole box falls back to zero, even though y and z run
    // from 1 to 2.
    Mesh all_nan;
    all_nan.positions = {{kNaN, 1, 1}, {kNaN, 2, 2}};
    const MeshStats n = mesh_stats(all_nan);
    EXPECT_EQ(n.bbox_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(n.bbox_max, (Vec3{0, 0, 0}));
    EXPECT_EQ(n.size, (Vec3{0, 0, 0}));
}

TEST(MeshStats, SliverCountsAsDegenerateButStaysWatertight) {
    // A closed tetrahedron whose base is a sliver of area 1e-13.
    Mesh t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {0.5, 2e-13, 0}, {0.5, 0.5, 1}};
    push_face(t, {0, 2, 1}, 1);  // sliver, area 1e-13
    push_face(t, {0, 1, 3}, 1);
    push_face(t, {1, 2, 3}, 1);
    push_face(t, {2, 0, 3}, 1);
    // Degeneracy is judged by area and watertightness by edges. Each of the six edges is still
    // used once in each direction, so the sliver does not open the solid.
    const MeshStats st = mesh_stats(t);
    EXPECT_EQ(st.degenerate_faces, 1u);
    EXPECT_TRUE(st.watertight);
}

TEST(MeshStats, DegenerateCountsTheTrianglesAPolygonIsWrittenAs) {
    // A pentagon of area 2 whose first corner is straight but for 7.5e-13: it is written round
    // that corner, without the sliver an ear there would be, so nothing degenerate is counted.
    Mesh p;
    // The triangles round the first corner have areas 0.5, 1 and 0.5. An ear at that corner,
    // between (0,0) and (2,0), would have area 7.5e-13.
    p.positions = {{1, -0.75e-12, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    push_face(p, {0, 1, 2, 3, 4}, 1);
    EXPECT_EQ(mesh_stats(p).degenerate_faces, 0u);
    // A quad of no area writes two flat triangles; a pentagon of no area writes none and counts once.
    Mesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    push_face(flat, {0, 1, 2, 3}, 1);
    push_face(flat, {0, 1, 2, 3, 4}, 1);
    EXPECT_EQ(mesh_stats(flat).degenerate_faces, 3u);
}

TEST(MeshStats, TagsInByteOrder) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(m, {0, 1, 2}, 1, "top");
    push_face(m, {0, 1, 2}, 1, "top");
    push_face(m, {0, 1, 2}, 1, "Top");
    const MeshStats s = mesh_stats(m);
    ASSERT_EQ(s.tags.size(), 2u);
    // Upper-case T is a smaller byte than lower-case t, so "Top" comes first and is counted apart
    // from "top".
    EXPECT_EQ(s.tags.begin()->first, "Top");
    EXPECT_EQ(s.tags.at("top"), 2u);
}

TEST(MeshStats, Json) {
    Mesh m = test::unit_cube();
    m.positions[7] = {1, 1, 1};
    // The full string is compared, which pins the key order, the absence of spaces, the ".0" on
    // whole doubles and the sorted tags.
    const std::string cube = mesh_stats_json(mesh_stats(m));
    EXPECT_EQ(cube,
              "{\"verts\":8,\"edges\":12,\"faces\":6,\"tris\":12,\"euler\":2,\"genus\":0,\"watertight\":true,"
              "\"consistent_winding\":true,\"non_manifold_edges\":0,\"boundary_edges\":0,\"degenerate_faces\":0,"
              "\"nan_verts\":0,\"components\":1,\"signed_volume\":1.0,\"volume\":1.0,\"surface_area\":6.0,"
              "\"bbox_min\":[0.0,0.0,0.0],\"bbox_max\":[1.0,1.0,1.0],\"size\":[1.0,1.0,1.0],"
              "\"tags\":{\"back\":1,\"bottom\":1,\"front\":1,\"left\":1,\"right\":1,\"top\":1}}");
    // Filled by hand to reach values a cube does not give: JSON has no NaN, so null is written,
    // and a quote inside a tag must be escaped.
    MeshStats odd;
    odd.signed_volume = kNaN;
    odd.euler = -3;
    odd.tags["a\"b"] = 1;
    const std::string j = mesh_stats_json(odd);
    EXPECT_NE(j.find("\"euler\":-3,"), std::string::npos);
    EXPECT_NE(j.find("\"signed_volume\":null,"), std::string::npos);
    EXPECT_NE(j.find("\"tags\":{\"a\\\"b\":1}}"), std::string::npos);
    EXPECT_TRUE(mesh_stats_json(mesh_stats(Mesh{})).ends_with(",\"tags\":{}}"));
}
