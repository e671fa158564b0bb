// Face extrusion: the outward form with caps and walls, the pocket form through the boolean.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boolean_meshes.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/ops/extrude.hpp"
#include "plexa-core/ops/inset.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using test::error_of;

// The parse result is dereferenced unchecked, so pass only text that is a valid selector.
FaceSelector sel(std::string_view text) { return *parse_face_selector(text); }

// Copying the tags to a plain vector lets a test compare the whole list, order and length
// included, in one check.
std::vector<std::string> tags_of(const Face& f) { return {f.tags.begin(), f.tags.end()}; }

// A 2 x 1 x 1 box whose top is two unit quads sharing the edge x = 1.
Mesh box_with_two_top_quads() {
    Mesh m = test::box({0, 0, 0}, {2, 1, 1});
    // Erasing shifts the later faces down by one, which is why the loop below finds the front and
    // back by tag and not by index.
    m.faces.erase(m.faces.begin() + 1);  // the top {4, 5, 7, 6}
    m.positions.push_back({1, 0, 1});   // 8
    m.positions.push_back({1, 1, 1});   // 9
    // Both quads run counter-clockwise seen from above. They pass their shared edge in opposite
    // directions, 8 to 9 here and 9 to 8 in the next one, as a closed mesh needs.
    push_face(m, {4, 8, 9, 6}, 1, "top");
    push_face(m, {8, 5, 7, 9}, 1, "top");
    // The front and back faces now meet the split top along two edges each.
    for (Face& f : m.faces) {
        // Vertex 8 goes between 5 and 4, so the edges 5-8 and 8-4 pair with 8-5 and 4-8 of the top
        // quads. With the single edge 5-4 left in place, the mesh would not be closed there.
        if (f.tags[0] == "front") f.vertex_indices = {0, 1, 5, 8, 4};
        if (f.tags[0] == "back") f.vertex_indices = {2, 6, 9, 7, 3};
    }
    return m;
}

TEST(Extrude, OutwardFormCapsAndWalls) {
    const Mesh box = make_box(1, 1, 1, 1);
    const auto out = extrude_faces(box, sel("top"), 1, std::nullopt, 9);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(test::closed_outward(*out));
    // The cap takes the place of the top, so six faces plus four walls make 10, and the eight
    // corners gain four lifted copies.
    EXPECT_EQ(out->faces.size(), 10u);
    EXPECT_EQ(out->positions.size(), 12u);
    EXPECT_NEAR(mesh_signed_volume(*out), 2, 1e-12);
    // The cap keeps the position, id and tag of the face it came from; only the added "cap" tag
    // and the new source id mark it as changed.
    const Face& cap = out->faces[0];
    EXPECT_EQ(tags_of(cap), (std::vector<std::string>{"top", "cap"}));
    EXPECT_EQ(cap.source_id, 9);
    EXPECT_EQ(cap.face_id, 1u);
    // The box is centred on the origin, so its top at z = 0.5 moves by 1 to 1.5.
    for (std::size_t v : cap.vertex_indices) EXPECT_EQ(out->positions[v][2], 1.5);
    // Walls in ascending boundary-edge order (4,5), (5,6), (6,7), (7,4), ids from 7 on.
    const Vec3 wall_normals[] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    for (std::size_t k = 0; k < 4; ++k) {
        const Face& w = out->faces[6 + k];
        EXPECT_EQ(tags_of(w), (std::vector<std::string>{"wall"}));
        EXPECT_EQ(w.face_id, 7 + k);
        EXPECT_EQ(w.source_id, 9);
        EXPECT_EQ(face_normal(*out, 6 + k), wall_normals[k]);
    }
    // The four walls used ids 7 to 10.
    EXPECT_EQ(out->next_face_id, 11u);
    EXPECT_EQ(box.faces[0].tags.size(), 1u);  // the input is untouched

    // Distance 0 takes the outward form: four walls of zero area.
    const auto zero = extrude_faces(box, sel("top"), 0, std::nullopt, 1);
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(zero->faces.size(), 10u);
    EXPECT_EQ(face_area(*zero, 6), 0);

    // A region of two quads sharing one edge: six boundary edges, six walls.
    const auto two = extrude_faces(box_with_two_top_quads(), sel("top"), 0.5, std::nullopt, 1);
    // The outline runs 4, 8, 5, 7, 9, 6. The inner edge 8-9 belongs to two selected faces and gets
    // no wall, which would otherwise stand inside the solid.
    ASSERT_TRUE(two) << two.error();
    EXPECT_TRUE(test::closed_outward(*two));
    std::size_t walls = 0;
    for (const Face& f : two->faces) walls += face_has_tag(f, "wall");
    EXPECT_EQ(walls, 6u);
    // The box holds 2 and the 2 x 1 top rises by 0.5, adding 1.
    EXPECT_NEAR(mesh_signed_volume(*two), 3, 1e-12);

    // An explicit direction moves the region along it, whatever the face normals.
    const auto slanted = extrude_faces(box, sel("top"), 1, Vec3{0, 3, 4}, 1);
    ASSERT_TRUE(slanted) << slanted.error();
    EXPECT_TRUE(test::closed_outward(*slanted));
    // The direction has length 5 and is normalised to (0, 0.6, 0.8), so distance 1 lifts the unit
    // top by 0.8. The sideways shift of 0.6 shears the added part without changing its volume.
    EXPECT_NEAR(mesh_signed_volume(*slanted), 1 + 0.8, 1e-12);
}

TEST(Extrude, PocketForm) {
    const Mesh box = make_box(1, 1, 1, 1);
    // A border of 0.25 on each side leaves an inner square of 0.5 x 0.5, which becomes the mouth
    // of the pocket.
    const Mesh inset = *inset_faces(box, sel("top"), 0.25, 0, 2);
    const auto pocket = extrude_faces(inset, sel("tag:inner"), -0.25, std::nullopt, 5);
    ASSERT_TRUE(pocket) << pocket.error();
    EXPECT_TRUE(test::closed_outward(*pocket));
    EXPECT_NEAR(mesh_signed_volume(*pocket), 1 - 0.25 * 0.5 * 0.5, 1e-9);
    std::size_t caps = 0, walls = 0;
    for (std::size_t f = 0; f < pocket->faces.size(); ++f) {
        const Face& face = pocket->faces[f];
        // Faces made by the pocket carry "bool:extrude"; faces kept from the input must not pick
        // up a cap or wall tag.
        if (!face_has_tag(face, "bool:extrude")) {
            EXPECT_FALSE(face_has_tag(face, "cap") || face_has_tag(face, "wall"));
            continue;
        }
        if (face_has_tag(face, "cap")) {
            ++caps;
            EXPECT_NEAR(face_normal(*pocket, f)[2], 1, 1e-12);  // the floor looks up, against the offset
            // The floor lies 0.25 below the top at z = 0.5.
            for (std::size_t v : face.vertex_indices) EXPECT_NEAR(pocket->positions[v][2], 0.25, 1e-12);
        } else {
            ++walls;
            EXPECT_TRUE(face_has_tag(face, "wall"));
        }
        EXPECT_EQ(face.source_id, 5);
    }
    // The loop alone would also pass on a result with no pocket faces, so both kinds must have
    // been seen. Their exact number is left open.
    EXPECT_GT(caps, 0u);
    EXPECT_GT(walls, 0u);
}

TEST(Extrude, Refusals) {
    const Mesh box = make_box(1, 1, 1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The rows also fix the order of the checks: an empty selection is reported even when the
    // distance is NaN. With "all", the six normals of the box cancel out, and a direction that is
    // too short or NaN gives the same text as a zero average.
    const struct {
        const char* selector;
        double distance;
        std::optional<Vec3> direction;
        std::string text;
    } cases[] = {
        {"tag:nothing", 1, std::nullopt, "extrude: face selector matched 0 faces"},
        {"tag:nothing", nan, std::nullopt, "extrude: face selector matched 0 faces"},
        {"all", 1, std::nullopt, "extrude: selected faces have zero average normal"},
        {"top", 1, Vec3{0, 0, 1e-16}, "extrude: selected faces have zero average normal"},
        {"top", 1, Vec3{nan, 0, 0}, "extrude: selected faces have zero average normal"},
        {"top", nan, std::nullopt, "extrude: distance must be finite (got NaN)"},
        {"top", -inf, std::nullopt, "extrude: distance must be finite (got -inf)"},
        {"top", -2, std::nullopt,
         "extrude: inward distance -2 pushes the selected faces through the whole part (nothing would remain)"},
        {"top", -1e-301, std::nullopt,
         "extrude: distance " + format_plain(-1e-301) +
             " sweeps no volume (selected faces are parallel to the extrusion direction)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(extrude_faces(box, sel(c.selector), c.distance, c.direction, 1)), c.text) << c.selector;
    // Retagging a copy selects two opposite faces, whose normals sum to zero, so there is no
    // default direction to extrude along.
    Mesh top_and_bottom = box;
    top_and_bottom.faces[1].tags[0] = "top";
    EXPECT_EQ(error_of(extrude_faces(top_and_bottom, sel("tag:top"), 1, std::nullopt, 1)),
              "extrude: selected faces have zero average normal");
}

} // namespace
} // namespace plexa
