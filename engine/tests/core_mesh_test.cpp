/*
 * Exercises the mesh model: adding faces, interning materials, appending, assigning materials by
 * tag, flipping, scaling, rotating and cloning, and then the small vector type. Much of it turns
 * on material indices: a mesh with an empty material table treats its faces as having the default
 * material, so an operation that starts a table must give that default a slot or remap the faces.
 * Face ids are handed out by the mesh that receives the face, whereas source ids travel with the
 * face.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_meshes.hpp"
#include "plexa-core/mesh.hpp"

using namespace plexa;

namespace {

// Red and blue built here differ in name alone, so the merge tests also show that the name takes
// part in material equality.
Material named(const char* name, float r = 0.5f) { return Material{name, {r, 0.2f, 0.3f, 1.0f}, 0.0f, 0.5f}; }

// The default source id 7 differs from the face id 1 that push_face hands out, so a mix-up of the
// two would show.
Mesh one_triangle(std::int32_t source = 7) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(m, {0, 1, 2}, source);
    return m;
}

std::vector<std::string> material_names(const Mesh& m) {
    std::vector<std::string> out;
    for (const Material& mat : m.materials) out.push_back(mat.name);
    return out;
}

} // namespace

TEST(MeshModel, PushFaceNumbersFacesAndTagsOnce) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // push_face returns the index of the new face, counted from 0, while face ids start at 1. The
    // ids come from next_face_id, which therefore ends one past the last id given.
    EXPECT_EQ(push_face(m, {0, 1, 2}, 3, "top"), 0u);
    EXPECT_EQ(push_face(m, {2, 1, 0}, 4), 1u);
    EXPECT_EQ(m.faces[0].face_id, 1u);
    EXPECT_EQ(m.faces[1].face_id, 2u);
    EXPECT_EQ(m.next_face_id, 3u);
    EXPECT_EQ(m.faces[0].source_id, 3);
    EXPECT_EQ(m.faces[0].material_index, 0);
    EXPECT_TRUE(m.faces[0].uvs.empty());

    // This reference points into the faces vector and would dangle if another face were pushed and
    // the vector grew.
    Face& f = m.faces[0];
    add_face_tag(f, "top");
    add_face_tag(f, "Top");  // differs in case: a different tag
    add_face_tag_owned(f, std::string("top"));
    ASSERT_EQ(f.tags.size(), 2u);
    EXPECT_EQ(f.tags[0], "top");
    EXPECT_EQ(f.tags[1], "Top");
}

TEST(MeshModel, MaterialEqualityIsFloatEquality) {
    Material a = default_material();
    EXPECT_EQ(a.name, "default");
    EXPECT_EQ(a.color[0], 0.78f);
    EXPECT_EQ(a.roughness, 0.55f);
    EXPECT_TRUE(a == default_material());
    Material n = a;
    n.metallic = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(n == n);
    Mesh m;
    // Interning returns the index of an equal entry or appends a new one. The NaN material takes
    // slots 0 and 1, the default takes slot 2, and the second default finds slot 2 again.
    EXPECT_EQ(intern_material(m, n), 0);
    EXPECT_EQ(intern_material(m, n), 1);  // a NaN material never matches, not even itself
    EXPECT_EQ(intern_material(m, a), 2);
    EXPECT_EQ(intern_material(m, default_material()), 2);
}

TEST(MeshModel, AppendWithoutMaterialsKeepsIndicesAndShiftsVertices) {
    Mesh target = one_triangle();
    Mesh source = one_triangle(9);
    source.faces[0].material_index = 3;  // kept: no tables anywhere
    source.faces[0].tags.push_back("s");
    source.faces[0].uvs = {{0, 0}, {1, 0}, {0, 1}};
    target.smooth_angle = 30.0;
    append_mesh(target, source);
    EXPECT_TRUE(target.materials.empty());
    ASSERT_EQ(target.faces.size(), 2u);
    const Face& f = target.faces[1];
    // The target already holds three positions, so the source corners 0, 1, 2 move up by 3.
    EXPECT_EQ(f.vertex_indices, (VertexIndices{3, 4, 5}));
    EXPECT_EQ(f.material_index, 3);
    EXPECT_EQ(f.face_id, 2u);
    EXPECT_EQ(f.source_id, 9);
    EXPECT_EQ(f.tags[0], "s");
    EXPECT_EQ(f.uvs.size(), 3u);
    EXPECT_EQ(target.next_face_id, 3u);
    // The target keeps its own smoothing setting; appending does not take over the one from the
    // source.
    EXPECT_EQ(target.smooth_angle, 30.0);
    EXPECT_EQ(source.faces[0].face_id, 1u);  // source untouched
}

TEST(MeshModel, AppendMergesMaterialTables) {
    struct Case {
        const char* name;
        bool target_faces;
        std::vector<Material> target_materials;
        std::vector<Material> source_materials;
        std::vector<std::uint16_t> source_indices;
        std::vector<std::string> expect_table;
        std::vector<std::uint16_t> expect_indices;  // of the appended faces
    };
    // In the second case the target face has index 0 but no table, so the default must take slot 0
    // first. Red and blue then land in slots 1 and 2, and the source indices {1, 0} become {2, 1}.
    // In the fourth case the source has no table, so its faces need the default, which is added
    // behind blue as slot 1.
    const Material red = named("red"), blue = named("blue");
    const std::vector<Case> cases = {
        {"into empty mesh: no default, equal materials merge", false, {}, {red, red}, {0, 1}, {"red"}, {0, 0}},
        {"into faces without table: default first", true, {}, {red, blue}, {1, 0}, {"default", "red", "blue"}, {2, 1}},
        {"index beyond source table maps to 0", false, {}, {red, blue}, {5}, {"red", "blue"}, {0}},
        {"faces without table into table: default interned", true, {blue}, {}, {0, 0}, {"blue", "default"}, {1, 1}},
        {"existing default is reused", true, {default_material(), blue}, {}, {0}, {"default", "blue"}, {0}},
        {"source without faces interns nothing", true, {blue}, {}, {}, {"blue"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh target;
        target.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        if (c.target_faces) push_face(target, {0, 1, 2}, 1);
        target.materials = c.target_materials;
        Mesh source;
        source.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        source.materials = c.source_materials;
        // The faces are built directly because push_face sets material index 0, and these cases
        // need other indices, even one past the end of the table.
        for (std::uint16_t idx : c.source_indices) source.faces.push_back(Face{{0, 1, 2}, {}, {}, 1, 1, idx});
        append_mesh(target, source);
        EXPECT_EQ(material_names(target), c.expect_table);
        // Skips the target's own face, which sits before the appended ones.
        const std::size_t first = c.target_faces ? 1 : 0;
        ASSERT_EQ(target.faces.size(), first + c.expect_indices.size());
        for (std::size_t i = 0; i < c.expect_indices.size(); ++i)
            EXPECT_EQ(target.faces[first + i].material_index, c.expect_indices[i]) << i;
        if (c.target_faces) {
            EXPECT_EQ(target.faces[0].material_index, 0);
        }
    }
}

TEST(MeshModel, AssignMaterialByTag) {
    Mesh m = test::unit_cube();
    // The cube has no table yet. Default has to enter slot 0 before red, or the five faces without
    // the tag, whose index is 0, would turn red.
    assign_material(m, named("red"), "top");
    EXPECT_EQ(material_names(m), (std::vector<std::string>{"default", "red"}));
    for (const Face& f : m.faces) EXPECT_EQ(f.material_index, f.tags[0] == "top" ? 1 : 0) << f.tags[0];

    Mesh d = test::unit_cube();
    // No face carries this tag, but the table is still started with the default, and the assigned
    // material equals that entry, so there is one slot.
    assign_material(d, default_material(), "nothing-has-this");
    EXPECT_EQ(material_names(d), (std::vector<std::string>{"default"}));

    Mesh all = test::unit_cube();
    // Without a tag each face gets the new material, so no default is needed and blue itself takes
    // slot 0.
    assign_material(all, named("blue"));
    EXPECT_EQ(material_names(all), (std::vector<std::string>{"blue"}));
    for (const Face& f : all.faces) EXPECT_EQ(f.material_index, 0);
}

TEST(MeshModel, FlipReversesCornersAndMatchingUvs) {
    std::vector<Face> faces(2);
    faces[0].vertex_indices = {0, 1, 2, 3};
    faces[0].uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    faces[1].vertex_indices = {0, 1, 2};
    faces[1].uvs = {{0, 0}, {1, 0}};  // does not follow the corners: left alone
    // A texture coordinate has to stay with its corner. Corner 3 comes first after the flip and
    // brings its (0, 1) along, which works only when there are as many coordinates as corners.
    flip_faces(faces);
    EXPECT_EQ(faces[0].vertex_indices, (VertexIndices{3, 2, 1, 0}));
    EXPECT_EQ(faces[0].uvs[0], (Uv{0, 1}));
    EXPECT_EQ(faces[1].vertex_indices, (VertexIndices{2, 1, 0}));
    EXPECT_EQ(faces[1].uvs[0], (Uv{0, 0}));
}

TEST(MeshModel, ScaleFlipsOnlyForNegativeProduct) {
    struct Case {
        Vec3 factors;
        bool flipped;
    };
    // A negative product mirrors the mesh and turns its faces inside out, so the corners are
    // reversed to make up for it. Two negative factors give 1, a half turn, which needs no flip.
    // Zero times -1 is not below zero, and comparisons with NaN are false, so neither of those
    // flips.
    for (const Case& c : {Case{{-1, 1, 1}, true}, Case{{-1, -1, 1}, false}, Case{{0, 1, -1}, false},
                          Case{{std::nan(""), 1, -1}, false}, Case{{2, 3, 4}, false}}) {
        Mesh m = one_triangle();
        m.positions[1] = {1, 2, 3};
        scale_mesh(m, c.factors);
        EXPECT_EQ(m.faces[0].vertex_indices[0], c.flipped ? 2u : 0u) << c.factors[0] << c.factors[1];
        if (!std::isnan(c.factors[0])) {
            EXPECT_EQ(m.positions[1][0], c.factors[0]);
            EXPECT_EQ(m.positions[1][2], 3 * c.factors[2]);
        }
    }
}

TEST(MeshModel, RotateEulerAppliesXThenYThenZ) {
    struct Case {
        Vec3 angles, in, out;
    };
    // The third case shows the order: X takes (0,1,0) to (0,0,1), and Y then takes that to
    // (1,0,0). With Y first the point would stay on the Y axis and end at (0,0,1).
    for (const Case& c : {Case{{90, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Case{{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
                          Case{{90, 90, 0}, {0, 1, 0}, {1, 0, 0}}, Case{{0, 90, 0}, {0, 0, 1}, {1, 0, 0}}}) {
        std::vector<Vec3> pts = {c.in};
        rotate_points_euler(pts, c.angles[0], c.angles[1], c.angles[2]);
        // The cosine of 90 degrees does not come out as exactly zero in floating point, hence the
        // tolerance.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(pts[0][a], c.out[a], 1e-12) << c.angles[0] << c.angles[1] << c.angles[2];
    }
}

TEST(MeshModel, CloneIsDeep) {
    Mesh m = test::unit_cube();
    m.materials.push_back(named("red"));
    m.smooth_angle = 45.0;
    m.smooth_weighted = true;
    Mesh c = clone_mesh(m);
    c.faces[0].tags[0] = "changed";
    c.positions[0][0] = 5;
    EXPECT_EQ(m.faces[0].tags[0], "bottom");
    EXPECT_EQ(m.positions[0][0], 0);
    // Six faces used ids 1 to 6. The clone must carry the counter over, or faces added to it later
    // would repeat ids.
    EXPECT_EQ(c.next_face_id, 7u);
    EXPECT_EQ(c.smooth_angle, 45.0);
    EXPECT_TRUE(c.smooth_weighted);
    EXPECT_EQ(clone_materials(m.materials)[0].name, "red");
}

TEST(SmallVector, GrowsBeyondInlineAndKeepsValues) {
    SmallVector<std::string, 2> v;
    for (int i = 0; i < 5; ++i) v.push_back(std::string(30, char('a' + i)));  // heap strings
    EXPECT_FALSE(v.is_inline());
    // The argument refers to storage that growing would replace, so the value must be taken before
    // the old elements go away.
    v.push_back(v[0]);  // an element of itself while growing
    SmallVector<std::string, 2> moved = std::move(v);
    EXPECT_TRUE(v.empty());
    ASSERT_EQ(moved.size(), 6u);
    EXPECT_EQ(moved[5], std::string(30, 'a'));
    SmallVector<std::string, 2> small = {"x"};
    SmallVector<std::string, 2> small_moved = std::move(small);
    // One element fits the inline room for two, so the move cannot just hand over a heap block;
    // the element itself has to move.
    EXPECT_TRUE(small_moved.is_inline());
    EXPECT_EQ(small_moved[0], "x");
    // Removes the b string, and the later elements close up, which puts the c string at index 1.
    moved.erase(moved.begin() + 1);
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved[1], std::string(30, 'c'));
    SmallVector<std::string, 2> copy = moved;
    EXPECT_EQ(copy, moved);
}
