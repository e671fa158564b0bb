/*
 * Draws small meshes as SVG blueprints and checks the text that comes out. Most checks take the
 * document as one string, cut out a view by its label and count line elements or look for exact
 * title block text. Expected counts come from the mesh's edges plus the dimension lines of a flat
 * view. The last test goes through the scene functions instead, which choose a mesh and title,
 * write a file and wrap the drawing errors.
 */
#include <gtest/gtest.h>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/render/blueprint_svg.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// A failed drawing is recorded without stopping the test; the empty string returned then makes
// later searches fail too.
std::string svg(const Mesh& m, std::string_view title = "t", Unit unit = Unit::mm) {
    auto r = blueprint_svg(m, title, unit);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : "";
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The text of one view: from its label to the next label (or the title block).
std::string view_text(const std::string& doc, const std::string& label) {
    // The angle brackets tie the match to a whole text node. A missing label leaves npos here, and
    // substr then throws instead of returning some other view.
    const std::size_t at = doc.find(">" + label + "<");
    // The search starts behind the label, so the label's own font-size attribute, which stands
    // before it, is not found. For the last view the first search gives npos and min picks the
    // title block.
    const std::size_t end = std::min(doc.find("font-size=\"13\"", at + 1), doc.find("<g font-family", at + 1));
    return doc.substr(at, end - at);
}

} // namespace

TEST(Blueprint, TenMillimetreCube) {
    const std::string doc = svg(unit_cube(10), "cube");
    // With 0 as the last position to try, rfind can match at the start of the document or not at
    // all.
    EXPECT_EQ(doc.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1200 900\" width=\"1200\" height=\"900\">\n"
                        "<rect width=\"1200\" height=\"900\" fill=\"#f8fafc\"/>\n", 0), 0u);
    const std::string front = view_text(doc, "FRONT (X-Z)");
    // Of 12 edges the 4 along Y vanish. Front and back edges that fall on each other are still
    // drawn separately, so 8 remain, not 4. The subtraction is unsigned: fewer than 6 lines would
    // wrap to a huge number and fail.
    EXPECT_EQ(count(front, "<line x1=\"") - 6, 8u) << "8 edges (Y-parallel ones are points) and 6 dimension lines\n" << front;
    EXPECT_EQ(count(front, ">10.000 mm</text>"), 2u);
    // Two values in each of the three flat views. The SIZE line does not count, because its last
    // number follows a space, not a closing bracket.
    EXPECT_EQ(count(doc, ">10.000 mm</text>"), 6u);
    EXPECT_EQ(count(doc, "marker-start=\"url(#arr)\""), 6u);
    EXPECT_EQ(count(view_text(doc, "ISOMETRIC 3/4"), "<line "), 12u) << "no dimensions in the isometric view";
    EXPECT_NE(doc.find(">SIZE: 10.000 x 10.000 x 10.000 mm</text>"), std::string::npos);
    // V - E + F = 8 - 12 + 6 = 2, which is genus 0.
    EXPECT_NE(doc.find(">VOL:  1000.0000 mm^3  |  GENUS: 0</text>"), std::string::npos);
    EXPECT_NE(doc.find(">MESH: V=8 F=6</text>"), std::string::npos);
    EXPECT_NE(doc.find(">WATERTIGHT (NM=0)</text>\n</g>\n</svg>\n"), std::string::npos);
    EXPECT_NE(doc.find(">PART: cube</text>"), std::string::npos);
    EXPECT_NE(doc.find(">PLEXA v0.4.4 CAD</text>"), std::string::npos);
    // Labels at x0 + 16, y0 + 26 with one decimal.
    EXPECT_NE(doc.find("<text x=\"36.0\" y=\"46.0\""), std::string::npos);
    // Here x0 = 600 and y0 = 450, the middle of the sheet; the label above belongs to x0 = y0 =
    // 20.
    EXPECT_NE(doc.find("<text x=\"616.0\" y=\"476.0\""), std::string::npos);
}

TEST(Blueprint, XmllintAcceptsTheFiles) {
    TempDir dir;
    Mesh open;
    open.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    push_face(open, {0, 1, 2, 3}, 1);
    const std::pair<const char*, Mesh> cases[] = {{"cube.svg", unit_cube(10)}, {"torus.svg", torus()}, {"open.svg", open}};
    for (const auto& [name, mesh] : cases) {
        const std::string path = (dir / name).string();
        ASSERT_TRUE(write_blueprint_svg(mesh, "A&B<C> \"q\"", path, Unit::cm).has_value());
        const CommandResult r = run_command("xmllint --noout " + shell_quote(path));
        EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
        // In XML text the ampersand and the less-than sign must be escaped; the greater-than sign
        // and quotes may stay as they are.
        EXPECT_NE(read_text(path).find(">PART: A&amp;B&lt;C> \"q\"</text>"), std::string::npos);
    }
}

TEST(Blueprint, SpecialMeshes) {
    // An open square: four border edges; not watertight; flat, so the vertical dimension of
    // FRONT is 0.000 and its edges all collapse to points there except the two along X.
    Mesh open;
    open.positions = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
    push_face(open, {0, 1, 2, 3}, 1);
    // The unit only labels the numbers: a side of 2 prints as 2.000 ft, with no conversion.
    const std::string flat = svg(open, "sq", Unit::ft);
    EXPECT_NE(flat.find(">NON-MANIFOLD</text>"), std::string::npos);
    EXPECT_NE(view_text(flat, "FRONT (X-Z)").find(">0.000 ft</text>"), std::string::npos);
    EXPECT_NE(view_text(flat, "FRONT (X-Z)").find(">2.000 ft</text>"), std::string::npos);
    EXPECT_NE(flat.find(">SIZE: 2.000 x 3.000 x 0.000 ft</text>"), std::string::npos);
    // Stops before the value, so any genus printed for this open mesh passes.
    EXPECT_NE(flat.find(" ft^3  |  GENUS: "), std::string::npos);
    EXPECT_EQ(count(view_text(flat, "TOP (X-Y)"), "<line ") - 6, 4u);

    // A smooth closed mesh has no feature edges: empty groups, no dimensions, title block kept.
    const std::string smooth = svg(torus(64, 32));
    // The closing tag directly after the opening one makes this match empty groups only, one for
    // each of the four views.
    EXPECT_EQ(count(smooth, "<g stroke=\"#0f172a\" stroke-width=\"1.35\" stroke-linecap=\"round\"></g>\n"), 4u);
    EXPECT_EQ(smooth.find("marker-start"), std::string::npos);
    EXPECT_NE(smooth.find(">WATERTIGHT (NM=0)</text>"), std::string::npos);
    EXPECT_NE(smooth.find("GENUS: 1</text>"), std::string::npos);

    // A degenerate face next to a real one: their shared edge is a feature edge.
    Mesh degenerate;
    degenerate.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, 0}};
    push_face(degenerate, {0, 1, 2}, 1);
    push_face(degenerate, {1, 3, 2}, 1);
    // The second face lies on the line x + y = 1 and has no area. Edges 0-1, 0-2, 1-3 and 2-3 are
    // borders and 1-2 is the shared one: 5 in total.
    EXPECT_EQ(count(view_text(svg(degenerate), "TOP (X-Y)"), "<line ") - 6, 5u);

    Mesh empty;
    empty.positions = {{0, 0, 0}};
    EXPECT_EQ(blueprint_svg(empty, "t", Unit::mm).error(), "cannot draw blueprint of empty mesh");
}

TEST(Blueprint, SceneEntryPoints) {
    TempDir dir;
    const std::string path = (dir / "b.svg").string();
    Scene s;
    EXPECT_EQ(draw_part_svg(s, path).error().text(), "scene has no parts to export");
    EXPECT_EQ(draw_scene_svg(s, path).error().text(), "scene has no parts to export");
    Mesh no_faces;
    no_faces.positions = {{0, 0, 0}};
    s.parts["a"] = std::make_shared<const Mesh>(no_faces);
    // The scene function puts its own prefix before the mesh error, and the next check shows that
    // no file was created.
    EXPECT_EQ(draw_part_svg(s, path).error().text(), "operation failed: cannot draw blueprint of empty mesh");
    EXPECT_FALSE(std::filesystem::exists(path));

    s.parts["a"] = std::make_shared<const Mesh>(unit_cube(1));
    s.parts["b"] = std::make_shared<const Mesh>(unit_cube(10));
    s.unit = Unit::cm;
    s.last_part = "b";
    ASSERT_TRUE(draw_part_svg(s, path).has_value());
    std::string doc = read_text(path);
    EXPECT_NE(doc.find(">PART: b</text>"), std::string::npos);
    EXPECT_NE(doc.find(">MESH: V=8 F=6</text>"), std::string::npos) << "b alone";
    EXPECT_NE(doc.find(">SIZE: 10.000 x 10.000 x 10.000 cm</text>"), std::string::npos);
    // A last part that is not in the scene is no error; the title falls back to a fixed name.
    s.last_part = "gone";
    ASSERT_TRUE(draw_part_svg(s, path).has_value());
    EXPECT_NE(read_text(path).find(">PART: plexa_part</text>"), std::string::npos);
    ASSERT_TRUE(draw_scene_svg(s, path).has_value());
    doc = read_text(path);
    EXPECT_NE(doc.find(">PART: plexa_scene</text>"), std::string::npos);
    // The merged mesh adds up both cubes, 8 + 8 vertices and 6 + 6 faces.
    EXPECT_NE(doc.find(">MESH: V=16 F=12</text>"), std::string::npos);
    const std::string missing = (dir / "no/b.svg").string();
    EXPECT_EQ(draw_scene_svg(s, missing).error().text(), "operation failed: create " + missing + ": No such file or directory");
}
