/*
 * Parses selector text and applies the result to small hand-built meshes, then compares the face
 * or edge lists that come back. Both helpers start with a parse that gives either a selector or an
 * error. The face path then selects directly, while the edge path first builds the edge-to-face
 * map and the bounding box and drains a walk one edge at a time. The expected lists depend on the
 * vertex and face numbering of the shared cube, so renumbering it breaks them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core_meshes.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/edge_selector.hpp"
#include "plexa-core/face_selector.hpp"

using namespace plexa;

namespace {

using Indices = std::vector<std::size_t>;
using EdgeList = std::vector<std::pair<std::size_t, std::size_t>>;

// A parse failure is recorded and an empty list returned, so a case that expects no faces still
// fails when its text does not parse.
Indices faces_of(const char* text, const Mesh& mesh) {
    auto sel = parse_face_selector(text);
    EXPECT_TRUE(sel.has_value()) << text;
    return sel ? select_faces(*sel, mesh) : Indices{};
}

EdgeList edges_of(const char* text, const Mesh& mesh, double tol = 0.001) {
    auto sel = parse_edge_selector(text);
    EXPECT_TRUE(sel.has_value()) << text;
    if (!sel) return {};
    const EdgeFaceMaps maps = edge_face_map(mesh.faces);
    const BoundingBox box = bounding_box(mesh.positions);
    EdgeSelection walk = select_edges(*sel, mesh, maps.edge_faces, box.min, box.max, tol);
    EdgeList out;
    while (auto e = next_selected_edge(walk)) out.emplace_back(e->a, e->b);
    // Sorting makes the result independent of the order in which the walk yields edges, so
    // expected lists must be written in ascending order.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(FaceSelector, BoxFacesPerSelector) {
    // unit_cube faces: 0 bottom, 1 top, 2 front, 3 back, 4 left, 5 right.
    const Mesh box = test::unit_cube();
    struct Case {
        const char* text;
        Indices faces;
    };
    // Keywords ignore case and outer blanks, but axis comparisons and the tag prefix need lower
    // case: "Z>5" and "TAG:top" become plain tag names that no face carries. "z>nan" parses, yet
    // matches nothing because comparing with NaN is false. The side faces span z from 0 to 1 and
    // fall under neither z>0.5 nor z<0.5.
    for (const Case& c : std::vector<Case>{
             {"*", {0, 1, 2, 3, 4, 5}}, {"all", {0, 1, 2, 3, 4, 5}}, {"top", {1}}, {" +Z ", {1}}, {"TOP", {1}},
             {"bottom", {0}}, {"bot", {0}}, {"-z", {0}}, {"front", {2}}, {"-y", {2}}, {"back", {3}}, {"+y", {3}},
             {"left", {4}}, {"-x", {4}}, {"right", {5}}, {"+x", {5}}, {"sides", {2, 3, 4, 5}}, {"side", {2, 3, 4, 5}},
             {"max_z", {1}}, {"Max_Z", {1}}, {"min_z", {0}}, {"max_x", {5}}, {"min_x", {4}}, {"max_y", {3}},
             {"min_y", {2}}, {"z>0.5", {1}}, {"z< 0.5", {0}}, {"x>0.75", {5}}, {"y<0.25", {2}}, {"z>nan", {}},
             {"x<-1e3", {}}, {"tag:top", {1}}, {"topp", {}}, {"TAG:top", {}}, {"Z>5", {}}, {"tag:", {}}}) {
        EXPECT_EQ(faces_of(c.text, box), c.faces) << c.text;
    }
}

TEST(FaceSelector, ParseForms) {
    auto above = parse_face_selector("z> 2.5");
    ASSERT_TRUE(above.has_value());
    EXPECT_EQ(above->kind, FaceSelectorKind::Above);
    EXPECT_EQ(above->axis, 'z');
    EXPECT_EQ(above->value, 2.5);
    auto below = parse_face_selector("x<-1e3");
    EXPECT_EQ(below->kind, FaceSelectorKind::Below);
    EXPECT_EQ(below->value, -1000);
    // Text that fits no other form becomes a tag instead of an error, even when it is blank.
    for (const char* t : {"Z>5", "TAG:rim", "topp", "", "   "}) {
        auto s = parse_face_selector(t);
        ASSERT_TRUE(s.has_value()) << t;
        EXPECT_EQ(s->kind, FaceSelectorKind::Tag) << t;
    }
    EXPECT_EQ(parse_face_selector("  ")->tag, "");
    EXPECT_EQ(parse_face_selector("tag: Rim ")->tag, " Rim");  // nothing trimmed after the prefix
    // Once the axis and sign are recognised, a bad number is an error and there is no fallback to
    // a tag.
    EXPECT_EQ(parse_face_selector("z>").error(), "cannot parse float from empty string");
    EXPECT_EQ(parse_face_selector("z>abc").error(), "invalid float literal");
}

TEST(FaceSelector, NormalsEmptyTagsAndMissingPositions) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {2, 0, 0}};
    push_face(m, {0, 1, 2}, 1);       // normal (0, -0.7071, 0.7071)
    push_face(m, {0, 1, 3}, 1, "");   // collinear: zero normal, empty tag
    // 0.7071 along both +z and -y is enough for face 0 to be top and front at once, so directions
    // may overlap. Face 1 has a zero normal and counts only as a side.
    EXPECT_EQ(faces_of("top", m), (Indices{0}));
    EXPECT_EQ(faces_of("front", m), (Indices{0}));
    EXPECT_EQ(faces_of("sides", m), (Indices{1}));
    for (const char* dir : {"bottom", "back", "left", "right"}) EXPECT_EQ(faces_of(dir, m), Indices{}) << dir;
    EXPECT_EQ(faces_of("tag:", m), (Indices{1}));
    EXPECT_EQ(faces_of("", m), (Indices{1}));

    Mesh bare;  // no positions: the box stays infinite and extremes match nothing
    bare.faces.push_back(Face{});
    for (const char* ext : {"max_z", "min_z", "max_x", "min_x", "max_y", "min_y"})
        EXPECT_EQ(faces_of(ext, bare), Indices{}) << ext;

    // A sloped face touching the top matches max_z only when its mean lies within 0.0011.
    Mesh slope = test::unit_cube();
    slope.positions.push_back({0, 0, 0.999});
    push_face(slope, {4, 5, 8}, 1);  // mean z 0.99967
    push_face(slope, {4, 8, 0}, 1);  // mean z 0.666
    EXPECT_EQ(faces_of("max_z", slope), (Indices{1, 6}));
}

TEST(EdgeSelector, BoxEdgesPerSelector) {
    const Mesh box = test::unit_cube(2.0, {-1, -1, -1});
    // Vertices 0 to 3 are the bottom corners and 4 to 7 the top ones, with i + 4 straight above i.
    const EdgeList vertical = {{0, 4}, {1, 5}, {2, 6}, {3, 7}};
    const EdgeList top = {{4, 5}, {4, 6}, {5, 7}, {6, 7}};
    const EdgeList bottom = {{0, 1}, {0, 2}, {1, 3}, {2, 3}};
    EdgeList rim = top;
    rim.insert(rim.end(), bottom.begin(), bottom.end());
    std::sort(rim.begin(), rim.end());
    EXPECT_EQ(edges_of("vertical", box), vertical);
    EXPECT_EQ(edges_of("Vert", box), vertical);
    EXPECT_EQ(edges_of("horizontal", box), rim);
    EXPECT_EQ(edges_of("top_rim", box), top);
    EXPECT_EQ(edges_of("TOP_RIM", box), top);
    EXPECT_EQ(edges_of("bottom_rim", box), bottom);
    EXPECT_EQ(edges_of("rim", box), rim);
    // The cube's dihedrals are all 90 degrees and the limit itself counts, so even "dihedral>90"
    // takes all 12 edges.
    for (const char* all12 : {"all", "*", "sharp", "SHARP", "sharp:90", "dihedral>90", "sharp:-5"})
        EXPECT_EQ(edges_of(all12, box).size(), 12u) << all12;
    // 91 is just above the cube's angle, a NaN limit passes no edge, and a closed cube has no edge
    // with a single face.
    for (const char* none : {"sharp:91", "sharp:nan", "boundary"}) EXPECT_EQ(edges_of(none, box).size(), 0u) << none;

    Mesh open = test::unit_cube();
    open.faces.erase(open.faces.begin() + 1);  // no top
    // Each edge of the removed top is left with one side face, which makes it a boundary edge.
    EXPECT_EQ(edges_of("boundary", open), top);
}

TEST(EdgeSelector, SpecialEdges) {
    // Two coplanar quads sharing an upright edge (1, 4); one of them also has a slanted edge.
    Mesh wall;
    wall.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}, {0, 0, 1}};
    push_face(wall, {0, 1, 4, 5}, 1);
    push_face(wall, {1, 2, 3, 4}, 1);
    EXPECT_EQ(edges_of("vertical", wall), (EdgeList{{0, 5}, {2, 3}}));  // boundary uprights; not (1, 4)
    // An edge of length 1e-13 matches nothing, not even "all".
    Mesh tiny;
    tiny.positions = {{1, 0, 0}, {1, 0, 1e-13}, {0, 1, 0}};
    push_face(tiny, {0, 1, 2}, 1);
    EXPECT_EQ(edges_of("all", tiny), (EdgeList{{0, 2}, {1, 2}}));
    // A square with an upright slit uses the slit edge (0, 4) twice: dihedral 0, so the slit is
    // neither sharp nor vertical, while the square's upright boundary edges are vertical.
    Mesh slit;
    slit.positions = {{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}, {0.1, 0, 3}};
    push_face(slit, {0, 1, 2, 3, 0, 4}, 1);
    EXPECT_EQ(edges_of("vertical", slit), (EdgeList{{0, 3}, {1, 2}}));
    EXPECT_EQ(edges_of("sharp", slit), EdgeList{});
    // A limit below 0 lets the slit's dihedral of 0 pass. The square's outer edges have one face
    // each, so they stay out even here.
    EXPECT_EQ(edges_of("sharp:-1", slit), (EdgeList{{0, 4}}));
    // 45 degrees passes the slope test; an edge running from the top down a side is not top_rim.
    Mesh slope;
    slope.positions = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
    push_face(slope, {0, 1, 2}, 1);
    // Edge (0, 1) rises 1 over a run of 1, exactly 45 degrees. Edge (1, 2) rises 1 over a run of
    // 1.414, about 35 degrees, and is left out.
    EXPECT_EQ(edges_of("vertical", slope), (EdgeList{{0, 1}}));
    EXPECT_EQ(edges_of("top_rim", slope), EdgeList{});
}

TEST(EdgeSelector, ParseErrors) {
    const std::string unknown =
        "' (valid: all, vertical, horizontal, top_rim, bottom_rim, outer_rim, sharp, sharp:<deg>, boundary)";
    EXPECT_EQ(parse_edge_selector("  edges ").error(), "unknown edge selector 'edges" + unknown);
    // Plain "SHARP" is accepted, but the form with a number is case-sensitive. The message quotes
    // the text trimmed, with its case kept.
    EXPECT_EQ(parse_edge_selector("Sharp:30").error(), "unknown edge selector 'Sharp:30" + unknown);
    EXPECT_EQ(parse_edge_selector("dihedral>x").error(), "invalid float literal");
    // A blank before the number is an error here, unlike in the face selector "z> 2.5".
    EXPECT_EQ(parse_edge_selector("sharp: 30").error(), "invalid float literal");
    EXPECT_EQ(parse_edge_selector("sharp:").error(), "cannot parse float from empty string");
    EXPECT_EQ(parse_edge_selector("dihedral>30")->angle, 30.0);
    EXPECT_EQ(parse_edge_selector("sharp")->angle, 35.0);
}
