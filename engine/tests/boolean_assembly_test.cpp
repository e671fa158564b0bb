// Splitting-pass cuts, result assembly and the repair cascade.
#include <gtest/gtest.h>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/assembly.hpp"
#include "plexa-core/boolean/repair.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

// The unit cube as 12 triangles (the soup triangulation of its quads).
Mesh triangle_cube() {
    const Mesh q = test::unit_cube();
    Mesh m;
    m.positions = q.positions;
    for (std::size_t f = 0; f < q.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(q, f)) push_face(m, {t[0], t[1], t[2]}, 1);
    return m;
}

// Index of the triangle of `m` that uses the directed edge a→b.
std::size_t face_with_edge(const Mesh& m, std::size_t a, std::size_t b) {
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        const auto& v = m.faces[f].vertex_indices;
        for (int k = 0; k < 3; ++k)
            if (v[k] == a && v[(k + 1) % 3] == b) return f;
    }
    return m.faces.size();
}

// Splits the triangle using directed edge a→b at a new vertex p (a T-junction unless the
// neighbour across a–b is split too).
std::size_t split_edge_of_one_face(Mesh& m, std::size_t a, std::size_t b, Vec3 p) {
    const std::size_t f = face_with_edge(m, a, b);
    const auto v = m.faces[f].vertex_indices;
    int k = 0;
    while (v[k] != a) ++k;
    const std::size_t c = v[(k + 2) % 3];
    const std::size_t mid = m.positions.size();
    m.positions.push_back(p);
    m.faces[f].vertex_indices = {a, mid, c};
    push_face(m, {mid, b, c}, 1);
    return mid;
}

TEST(BooleanAssembly, CoincidentFacesCancelByWindingParity) {
    struct Case {
        const char* name;
        std::vector<VertexIndices> faces;
        std::vector<VertexIndices> expected;
    } cases[] = {
        {"opposite pair cancels", {{0, 1, 2}, {2, 1, 0}}, {}},
        {"majority winding survives", {{1, 2, 0}, {0, 2, 1}, {2, 0, 1}}, {{0, 1, 2}}},
        {"duplicate keeps one", {{0, 2, 1}, {1, 0, 2}}, {{0, 2, 1}}},
        {"sorted by vertex triple, quads dropped", {{3, 4, 5}, {0, 1, 2, 3}, {2, 0, 1}}, {{0, 1, 2}, {3, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        m.positions.resize(6);
        for (const auto& f : c.faces) push_face(m, f, 1);
        cancel_coincident_faces(m);
        ASSERT_EQ(m.faces.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(m.faces[i].vertex_indices, c.expected[i]);
    }
    // The survivor of a group is the one that stood first.
    Mesh m;
    m.positions.resize(3);
    push_face(m, {0, 1, 2}, 1, "first");
    push_face(m, {1, 2, 0}, 1, "second");
    cancel_coincident_faces(m);
    ASSERT_EQ(m.faces.size(), 1u);
    EXPECT_EQ(m.faces[0].tags, (FaceTags{"first"}));
}

TEST(BooleanAssembly, EmptyFragmentListCountsOneUnpairedEdge) {
    const AssembledResult r = assemble_boolean_result({}, {}, 1);
    EXPECT_TRUE(r.mesh.faces.empty());
    EXPECT_EQ(r.unpaired_edges, 1u);
    EXPECT_EQ(count_unpaired_edges(triangle_cube().faces), 0u);
}

TEST(BooleanAssembly, FlatVerticesCollapseAwayOnAClosedResult) {
    // A cube whose top is a 4×4 grid of vertices (18 triangles): 28 faces in all.
    Mesh m = triangle_cube();
    std::erase_if(m.faces, [&](const Face& f) {
        for (std::size_t v : f.vertex_indices)
            if (m.positions[v][2] != 1.0) return false;
        return true;
    });
    auto grid = [&](int i, int j) -> std::size_t {
        const Vec3 p{i / 3.0, j / 3.0, 1.0};
        for (std::size_t v = 0; v < m.positions.size(); ++v)
            if (m.positions[v] == p) return v;
        m.positions.push_back(p);
        return m.positions.size() - 1;
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            push_face(m, {grid(i, j), grid(i + 1, j), grid(i + 1, j + 1)}, 1);
            push_face(m, {grid(i, j), grid(i + 1, j + 1), grid(i, j + 1)}, 1);
        }
    // The rim vertices of the grid break the side faces' edges into T-junctions; split the side
    // triangles there so that the mesh is closed before the collapse.
    ASSERT_NE(count_unpaired_edges(m.faces), 0u);
    resolve_t_junctions(m, 1e-5);
    ASSERT_EQ(count_unpaired_edges(m.faces), 0u);
    ASSERT_GT(m.faces.size(), 24u);
    const double volume = mesh_signed_volume(m);
    collapse_flat_vertices(m);
    EXPECT_EQ(count_unpaired_edges(m.faces), 0u);
    EXPECT_NEAR(mesh_signed_volume(m), volume, 1e-12);
    EXPECT_LT(m.faces.size(), 28u);
    for (const Vec3& p : m.positions) {
        const bool interior = p[2] == 1.0 && p[0] > 0 && p[0] < 1 && p[1] > 0 && p[1] < 1;
        EXPECT_FALSE(interior) << p[0] << "," << p[1];
    }
}

TEST(BooleanRepair, TJunctionSplitsWithinTheTolerance) {
    struct Case {
        double off;     // distance of the junction vertex from the edge's line
        bool at_1e5;    // resolve_t_junctions at 1e-5 closes it
        bool repaired;  // the whole cascade closes it
    } cases[] = {{0.0, true, true}, {0.5e-5, true, true}, {1e-5, false, true}, {1.5e-5, false, true}, {1e-3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        Mesh m = triangle_cube();
        // The top triangle along the front top edge 4→5 gets a vertex; the front one does not.
        split_edge_of_one_face(m, 4, 5, {0.5, -c.off, 1});
        ASSERT_GT(count_unpaired_edges(m.faces), 0u);
        Mesh once = m;
        resolve_t_junctions(once, 1e-5);
        EXPECT_EQ(count_unpaired_edges(once.faces) == 0, c.at_1e5);
        const std::size_t positions = m.positions.size();
        EXPECT_EQ(repair_boolean_result(m) == 0, c.repaired);
        if (c.off == 0.0) {
            EXPECT_EQ(m.positions.size(), positions);  // closed at once: no vertex compaction
        }
    }
}

TEST(BooleanRepair, SliverFlapsOffOverSharedEdgesAreRemoved) {
    // One sliver on a closed mesh whose edge 4–5 is split on both sides at m: the sliver
    // (4, m, 5) has one open edge and two edges used three times.
    Mesh single = triangle_cube();
    const std::size_t m = split_edge_of_one_face(single, 4, 5, {0.5, 0, 1});
    const std::size_t front = face_with_edge(single, 5, 4);
    const auto fv = single.faces[front].vertex_indices;
    int k = 0;
    while (fv[k] != 5) ++k;
    single.faces[front].vertex_indices = {5, m, fv[(k + 2) % 3]};
    push_face(single, {m, 4, fv[(k + 2) % 3]}, 1);
    ASSERT_EQ(count_unpaired_edges(single.faces), 0u);
    const std::size_t closed_faces = single.faces.size();
    push_face(single, {4, m, 5}, 1);
    EXPECT_EQ(repair_boolean_result(single), 0u);
    EXPECT_EQ(single.faces.size(), closed_faces);

    // A sliver whose two short edges are open and whose long edge is the over-shared 4–5.
    Mesh flap = triangle_cube();
    flap.positions.push_back({0.5, -1e-4, 1});
    push_face(flap, {4, 8, 5}, 1);
    EXPECT_TRUE(is_sliver_triangle(flap.positions, flap.faces, 12));
    EXPECT_FALSE(is_sliver_triangle(flap.positions, flap.faces, 0));
    EXPECT_EQ(repair_boolean_result(flap), 0u);
    EXPECT_EQ(flap.faces.size(), 12u);
    EXPECT_EQ(flap.positions.size(), 8u);  // the flap's vertex is compacted away
}

TEST(BooleanRepair, BoundaryVerticesAndKdTree) {
    Mesh open = triangle_cube();
    open.faces.erase(open.faces.begin() + 2, open.faces.begin() + 4);  // the top square
    EXPECT_EQ(unpaired_edge_vertices(open.faces), (std::vector<std::size_t>{4, 5, 6, 7}));
    std::vector<Vec3> pts;
    std::vector<std::size_t> all;
    for (int i = 0; i < 40; ++i) {
        pts.push_back({double(i), double(i % 7), 0});
        all.push_back(static_cast<std::size_t>(i));
    }
    const VertexKdTree tree = build_vertex_kdtree(pts, all);
    for (const KdNode& n : tree.nodes) EXPECT_LE(n.count, 8u);
    std::vector<std::size_t> found;
    query_vertex_kdtree(tree, {10, -1, -1}, {12, 9, 1}, found);
    for (std::size_t v : {10u, 11u, 12u}) EXPECT_NE(std::find(found.begin(), found.end(), v), found.end());
    EXPECT_TRUE(build_vertex_kdtree(pts, {}).nodes.empty());
}

TEST(BooleanSplitPass, CutsMergeAlongOnePlaneAndLine) {
    std::vector<CutRecord> cuts;
    record_cut(cuts, {0, 0, -1}, -1, {1, 0, 0}, 0, 1, {0, 0, 1}, {1, 0, 1});
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].plane_normal, (Vec3{0, 0, 1}));  // canonical sign
    EXPECT_EQ(cuts[0].plane_offset, 1);
    // The same line walked backwards over [1.5, 0.9] joins the record, as [0.9, 1.5].
    record_cut(cuts, {0, 0, 1}, 1, {-1, 0, 0}, -1.5, -0.9, {0.9, 0, 1}, {1.5, 0, 1});
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].t_max, 1.5);
    EXPECT_EQ(cuts[0].box_max[0], 1.5);
    // A range beyond 1e-4 of the record, or another plane, makes a new record.
    record_cut(cuts, {0, 0, 1}, 1, {1, 0, 0}, 1.6, 2, {1.6, 0, 1}, {2, 0, 1});
    record_cut(cuts, {0, 0, 1}, 1.1, {1, 0, 0}, 0, 1, {0, 0, 1.1}, {1, 0, 1.1});
    EXPECT_EQ(cuts.size(), 3u);
}

TEST(BooleanSplitPass, KeepRule) {
    using C = PieceClass;
    struct Case {
        BooleanOp op;
        bool first;
        C cls;
        std::optional<bool> kept;
    } cases[] = {
        {BooleanOp::Union, true, C::Outside, false},        {BooleanOp::Union, true, C::CoplanarSame, false},
        {BooleanOp::Union, false, C::CoplanarSame, {}},     {BooleanOp::Union, true, C::CoplanarOpposite, {}},
        {BooleanOp::Intersection, true, C::Inside, false},  {BooleanOp::Intersection, false, C::CoplanarSame, {}},
        {BooleanOp::Difference, true, C::CoplanarOpposite, false}, {BooleanOp::Difference, false, C::Inside, true},
        {BooleanOp::Difference, false, C::Outside, {}},     {BooleanOp::Difference, true, C::Inside, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(keep_piece(c.op, c.first, c.cls), c.kept);
}

TEST(BooleanSplitPass, TriangleCutIntoATriangleAndAQuad) {
    // A triangle in z = 0 cut by a box's face x = 0.5: corner a alone on one side. The face's
    // diagonal meets z = 0 beyond the triangle, so one face triangle makes the whole cut.
    const auto own = std::vector<SoupTriangle>{*make_soup_triangle({0, 0, 0}, {2, -1, 0}, {2, 1, 0})};
    TagSets sets;
    const auto other = build_triangle_soup(test::box({0.5, -2, -1}, {3, 2, 2}), std::nullopt, {}, sets);
    const TriangleBvh tree = build_triangle_bvh(other);
    // Union keeps the outside piece (the small triangle); intersection the inside quad as two.
    EXPECT_EQ(classify_operand_fragments(own, other, tree, BooleanOp::Union, true).size(), 1u);
    EXPECT_EQ(classify_operand_fragments(own, other, tree, BooleanOp::Intersection, true).size(), 2u);
    // The tool's inside pieces of a difference come reversed.
    const auto cut = classify_operand_fragments(own, other, tree, BooleanOp::Difference, false);
    ASSERT_EQ(cut.size(), 2u);
    for (const auto& f : cut) EXPECT_LT(cross(f.corners[1] - f.corners[0], f.corners[2] - f.corners[0])[2], 0);
}

} // namespace
} // namespace plexa
