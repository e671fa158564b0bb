/*
 * Tests how a mesh enters a scene and what can be done with it there. A commit checks the face
 * budget first, turns a closed inside-out mesh outward, and in strict mode refuses anything that
 * is not a sound closed solid; a refusal leaves the scene as it was. A stored part replaces its
 * namesake, clears the scalar of that name and becomes the last part. Removal and export depend on
 * that last part, and the remaining tests cover error texts and source ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core_meshes.hpp"
#include "plexa-core/scene.hpp"

using namespace plexa;

namespace {

// All faces share the same three positions, so large face counts stay cheap. The result is not a
// closed solid, so a strict scene would refuse it even within the budget.
Mesh triangle_soup(std::size_t faces) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces.reserve(faces);
    for (std::size_t i = 0; i < faces; ++i) push_face(m, {0, 1, 2}, 1);
    return m;
}

Mesh inward_cube() {
    Mesh m = test::unit_cube();
    flip_faces(m);
    return m;
}

Mesh open_box() {
    Mesh m = test::unit_cube();
    m.faces.erase(m.faces.begin() + 1);
    return m;
}

// Takes the mesh by value, so table rows passed to it stay intact for a second commit. Success
// comes back as text too, so an unexpected commit shows up as a readable mismatch.
std::string commit_error(Scene& scene, const char* name, Mesh mesh) {
    auto r = commit_part(scene, name, std::move(mesh));
    return r ? std::string("(committed)") : r.error().text();
}

Scene lenient() {
    Scene s;
    s.strict = false;
    return s;
}

} // namespace

TEST(SceneCommit, FaceBudget) {
    Scene scene = lenient();
    // The limit is inclusive: 200000 faces pass and 200001 do not. It holds even in a lenient
    // scene, and a budget of 0 switches it off.
    EXPECT_TRUE(commit_part(scene, "p", triangle_soup(200000)).has_value());
    EXPECT_EQ(commit_error(scene, "p", triangle_soup(200001)),
              "operation failed: part 'p' has 200001 faces, exceeding safety budget (200000)");
    EXPECT_EQ(scene.parts.at("p")->faces.size(), 200000u);  // the failed commit changed nothing
    scene.max_faces_per_part = 0;
    EXPECT_TRUE(commit_part(scene, "p", triangle_soup(200001)).has_value());
    // This mesh would also fail the strict checks, so getting the budget message shows that the
    // budget is tested before them.
    Scene strict;
    EXPECT_EQ(commit_error(strict, "p", triangle_soup(200001)),
              "operation failed: part 'p' has 200001 faces, exceeding safety budget (200000)");
}

TEST(SceneCommit, InsideOutClosedMeshIsTurnedOutward) {
    for (bool strict : {true, false}) {
        Scene scene;
        scene.strict = strict;
        auto stats = commit_part(scene, "p", inward_cube());
        ASSERT_TRUE(stats.has_value()) << stats.error().text();
        // The returned figures describe the mesh after turning, so they agree with the stored
        // part.
        EXPECT_EQ(stats->signed_volume, 1.0);
        EXPECT_EQ(mesh_stats(*scene.parts.at("p")).signed_volume, 1.0);
    }
    // An open mesh is never flipped, whatever its volume says.
    Scene scene = lenient();
    Mesh open = open_box();
    flip_faces(open);
    // The original is moved into the scene, so a copy is kept to compare the corner order with.
    const Mesh copy = open;
    ASSERT_TRUE(commit_part(scene, "open", std::move(open)).has_value());
    EXPECT_EQ(scene.parts.at("open")->faces[0].vertex_indices, copy.faces[0].vertex_indices);
}

TEST(SceneCommit, StrictRefusals) {
    // Each edge of the sheet is used once in each direction, so it passes the closed-solid check
    // and is stopped by the volume test alone.
    Mesh sheet;
    sheet.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    push_face(sheet, {0, 1, 2, 3}, 1);
    push_face(sheet, {3, 2, 1, 0}, 1);
    Mesh nan_cube = test::unit_cube();
    nan_cube.positions[3][0] = std::nan("");
    Mesh turned_face = test::unit_cube();
    // Turns the front quad, so its four edges run the same way as in the neighbouring faces
    // although each still has two faces.
    std::reverse(turned_face.faces[2].vertex_indices.begin(), turned_face.faces[2].vertex_indices.end());
    Mesh fin = test::unit_cube();  // a triangle hung on the cube's first edge
    fin.positions.push_back({0.5, -1, -1});
    // The cube's first face starts 0, 2, so the fin is 2, 0, 8. Edge 0-2 now has three faces,
    // giving NM=1, and the fin's two other sides have one face each, giving B=2. The fin also runs
    // 2 to 0 just as the left face does, so CW is false.
    push_face(fin, {fin.faces[0].vertex_indices[1], fin.faces[0].vertex_indices[0], 8}, 1);
    Mesh collapsed = test::unit_cube();
    // One corner makes no edge, so the edge counters stay 0 and WT=false alone marks the fault.
    // The message therefore has to name the collapsed face separately.
    push_face(collapsed, {0}, 1);
    struct Case {
        const char* name;
        Mesh mesh;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", Mesh{},
         "invariant violation on 'p': empty result: no geometry is left (for cut/intersect the tool contains the "
         "part, the operands do not overlap, or what remains is thinner than the boolean tolerance) (auto-rolled "
         "back)"},
        // The closed-solid check names what failed, never "non-manifold" for all of it.
        {"open box", open_box(),
         "invariant violation on 'p': open edges: 4 edges have only one face (WT=false, CW=true, NM=0, B=4, NaN=0) "
         "(auto-rolled back)"},
        {"NaN corner", nan_cube,
         "invariant violation on 'p': non-finite positions: 1 vertex has NaN or infinite coordinates (WT=false, "
         "CW=true, NM=0, B=0, NaN=1) (auto-rolled back)"},
        {"one face turned", turned_face,
         "invariant violation on 'p': inconsistent orientation: neighbouring faces run the same way along a shared "
         "edge (WT=false, CW=false, NM=0, B=0, NaN=0) (auto-rolled back)"},
        {"fin on an edge", fin,
         "invariant violation on 'p': open edges: 2 edges have only one face; edges of more than two faces: 1 edge "
         "has more than two faces or one face twice (WT=false, CW=false, NM=1, B=2, NaN=0) (auto-rolled back)"},
        {"face of one corner", collapsed,
         "invariant violation on 'p': collapsed faces: a face has fewer than three distinct corners (WT=false, "
         "CW=true, NM=0, B=0, NaN=0) (auto-rolled back)"},
        {"coincident sheet", sheet,
         "invariant violation on 'p': zero or negligible volume solid (vol=0.000e0, vol/area^1.5=0.0e0, minimum "
         "1e-9) (auto-rolled back)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        // A successful commit would clear this scalar, so its survival shows that a refusal
        // happens before anything in the scene is touched.
        scene.scalars["p"] = 3;
        EXPECT_EQ(commit_error(scene, "p", c.mesh), c.error);
        EXPECT_TRUE(scene.parts.empty());
        EXPECT_EQ(scene.scalars.count("p"), 1u);
        EXPECT_FALSE(scene.last_part.has_value());
        // Non-strict runs store the same mesh unchanged.
        Scene loose = lenient();
        EXPECT_TRUE(commit_part(loose, "p", c.mesh).has_value());
    }
}

TEST(SceneCommit, TinyButRealVolumePasses) {
    // The volume test is dimensionless: a 1e-3 cube passes like a unit cube.
    Scene scene;
    // The volume is 1e-9 and the area 6e-6, so vol/area^1.5 is about 0.068, the same as for a unit
    // cube and far above the minimum of 1e-9.
    EXPECT_TRUE(commit_part(scene, "small", test::unit_cube(1e-3)).has_value());
}

TEST(SceneCommit, ShellChecks) {
    Mesh apart = test::unit_cube();
    append_mesh(apart, test::unit_cube(1.0, {3, 0, 0}));
    Scene scene;
    EXPECT_TRUE(commit_part(scene, "p", apart).has_value());
    Mesh overlapping = test::unit_cube();
    // The cubes share the block from 0.5 to 1 on each axis, which would be counted twice as solid.
    append_mesh(overlapping, test::unit_cube(1.0, {0.5, 0.5, 0.5}));
    EXPECT_EQ(commit_error(scene, "q", overlapping),
              "invariant violation on 'q': overlapping/self-intersecting multi-shell mesh (2 components overlap; "
              "use union=true or separate instances) (auto-rolled back)");
    // The small cube's surface does not touch the big one, but both face outward, so the inner
    // space is claimed twice and counts as an overlap. The cavity below differs only in the
    // direction of its inner shell.
    Mesh nested = test::unit_cube(4.0);
    append_mesh(nested, test::unit_cube(1.0, {1, 1, 1}));
    EXPECT_NE(commit_error(scene, "n", nested).find("2 components overlap"), std::string::npos);
    Mesh cavity = test::unit_cube(4.0);
    Mesh inner = test::unit_cube(1.0, {1, 1, 1});
    flip_faces(inner);
    append_mesh(cavity, inner);  // an inward shell inside: a hollow solid, legal
    EXPECT_TRUE(commit_part(scene, "c", cavity).has_value());
    EXPECT_TRUE(scene.parts.count("c"));
    EXPECT_FALSE(scene.parts.count("q"));
}

TEST(SceneCommit, StoreReplacesAndClearsScalar) {
    Scene scene;
    scene.scalars["a"] = 1;
    scene.scalars["b"] = 2;
    ASSERT_TRUE(commit_part(scene, "a", test::unit_cube()).has_value());
    ASSERT_TRUE(commit_part(scene, "b", test::unit_cube()).has_value());
    // Committing "a" again puts a new mesh behind the name rather than changing the old one in
    // place, so code that holds a handle keeps seeing the mesh it took.
    const MeshHandle old_a = scene.parts.at("a");
    ASSERT_TRUE(commit_part(scene, "a", test::unit_cube(2.0)).has_value());
    EXPECT_EQ(scene.last_part, "a");
    EXPECT_TRUE(scene.scalars.empty());
    EXPECT_NE(scene.parts.at("a"), old_a);
    EXPECT_EQ(old_a->positions[7][0], 1.0);  // a handle taken earlier stays valid and unchanged
    EXPECT_EQ(part_names(scene), (std::vector<std::string>{"a", "b"}));
}

TEST(SceneParts, LookupRemoveAndLists) {
    Scene scene = lenient();
    EXPECT_EQ(get_part(scene, "x").error().text(), "unknown part 'x' (existing parts: none)");
    EXPECT_EQ(part_list_text(scene), "none");
    // The parts go in out of order to show that the lists follow name order, not commit order.
    for (const char* n : {"b", "a", "c"}) ASSERT_TRUE(commit_part(scene, n, test::unit_cube()).has_value());
    EXPECT_EQ(get_part(scene, "x").error().text(), "unknown part 'x' (existing parts: a, b, c)");
    EXPECT_EQ(remove_part(scene, "x").error().text(), "unknown part 'x' (existing parts: a, b, c)");
    EXPECT_EQ(get_part(scene, "a").value(), scene.parts.at("a"));
    // Removing the last committed part ("c") makes the greatest remaining name the last part.
    ASSERT_TRUE(commit_part(scene, "B", test::unit_cube()).has_value());
    // With "B" gone, a, b and c remain, and the greatest of them is c. Removing "c" later leaves
    // "b" alone, and removing that clears the last part.
    ASSERT_TRUE(remove_part(scene, "B").has_value());
    EXPECT_EQ(scene.last_part, "c");
    ASSERT_TRUE(remove_part(scene, "a").has_value());
    EXPECT_EQ(scene.last_part, "c");  // another part: left alone
    ASSERT_TRUE(remove_part(scene, "c").has_value());
    EXPECT_EQ(scene.last_part, "b");
    ASSERT_TRUE(remove_part(scene, "b").has_value());
    EXPECT_FALSE(scene.last_part.has_value());
}

TEST(SceneParts, ExportTargetAndMergedMesh) {
    Scene scene = lenient();
    EXPECT_EQ(export_target_mesh(scene).error().text(), "scene has no parts to export");
    EXPECT_EQ(merged_mesh(scene).error().text(), "scene has no parts to export");
    Mesh a = test::unit_cube();
    a.smooth_angle = 30.0;
    Mesh b = test::unit_cube(1.0, {5, 0, 0});
    b.materials.push_back(Material{"red", {1, 0, 0, 1}, 0, 0.5f});
    ASSERT_TRUE(commit_part(scene, "a", a).has_value());
    ASSERT_TRUE(commit_part(scene, "b", b).has_value());
    // Committed again so that "a", not "b", is the last part, which is the one exported.
    ASSERT_TRUE(commit_part(scene, "a", a).has_value());
    Mesh target = export_target_mesh(scene).value();
    EXPECT_EQ(target.faces.size(), 6u);
    EXPECT_EQ(target.positions[0][0], 0.0);  // a copy of "a"
    // This name matches no part, so export falls back to merging all parts: 6 + 6 = 12 faces,
    // numbered anew from 1 to 12.
    scene.last_part = "gone";
    Mesh merged = export_target_mesh(scene).value();
    EXPECT_EQ(merged.faces.size(), 12u);
    EXPECT_EQ(merged.positions[8][0], 5.0);  // "b" follows "a" in name order
    EXPECT_EQ(merged.faces[11].face_id, 12u);
    EXPECT_EQ(merged.smooth_angle, 30.0);  // the first part's settings
    // Part "a" has no table, so the default takes slot 0 for its faces, and red from "b" moves
    // from slot 0 to slot 1.
    ASSERT_EQ(merged.materials.size(), 2u);
    EXPECT_EQ(merged.materials[0].name, "default");
    EXPECT_EQ(merged.faces[0].material_index, 0);
    EXPECT_EQ(merged.faces[6].material_index, 1);
}

TEST(SceneError, Texts) {
    EXPECT_EQ(SceneError::unknown_checkpoint("c1").text(), "unknown checkpoint 'c1'");
    EXPECT_EQ(SceneError::nothing_to_undo().text(), "nothing to undo");
    EXPECT_EQ(SceneError::operation_failed("boom").text(), "operation failed: boom");
    // The rollback note is added by the error itself, so callers pass just the part name and the
    // reason.
    EXPECT_EQ(SceneError::invariant_violation("p", "bad").text(), "invariant violation on 'p': bad (auto-rolled back)");
}

TEST(SceneSource, NextSourceIdCountsAndSaturates) {
    Scene scene;
    EXPECT_EQ(next_source_id(scene), 1);
    EXPECT_EQ(next_source_id(scene), 2);
    // At the largest 32-bit value the counter has to stay put, because adding one more would
    // overflow a signed integer, which is undefined. From there on ids repeat.
    scene.source_counter = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(next_source_id(scene), std::numeric_limits<std::int32_t>::max());
}
