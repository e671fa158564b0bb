/*
 * Tests preview pictures on two levels. The upper one renders named views to a PNG file and covers
 * layout, size limits, errors and the choice of scene parts; the lower one hands self-made views
 * straight to the rasterizer to check single pixels, captions and hidden faces. Pictures are
 * decoded through probe_png and compared either by pixel or as whole byte streams. The selection
 * of edges to draw is tested last, on meshes without any picture.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <numbers>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/render/feature_edges.hpp"
#include "plexa-core/render/preview.hpp"
#include "plexa-core/render/rasterizer.hpp"
#include "render_png_probe.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Channels are int so that a failed check prints numbers; as 8-bit values they would be streamed
// as characters.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << c.r << "," << c.g << "," << c.b; }

// Rows follow each other without gaps, 3 bytes per pixel: in a picture 128 wide, (64, 70) starts
// at byte (70 * 128 + 64) * 3 = 27072.
Rgb pixel(const PngProbe& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* q = &p.rgb[(std::size_t(y) * p.width + x) * 3];
    return {q[0], q[1], q[2]};
}

const Rgb divider = {196, 204, 218};
const Rgb caption_ink = {70, 82, 102};

// Takes the same way through a file as a caller would. An error is recorded without stopping the
// test, and reading the file follows regardless.
std::vector<std::uint8_t> render(const Mesh& m, std::uint32_t size, std::string_view view) {
    TempDir dir;
    const std::string path = (dir / "p.png").string();
    auto r = render_views_png(m, path, size, view);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return read_bytes(path);
}

PngProbe decode(const std::vector<std::uint8_t>& png) {
    PngProbe p = probe_png(png);
    EXPECT_TRUE(p.error.empty()) << p.error;
    return p;
}

// Leaves out the file and the view names, so a test sets the axes, caption and pixel rectangle of
// a view itself.
std::vector<std::uint8_t> raster(const Mesh& m, std::uint32_t size, std::vector<PreviewView> views) {
    auto r = rasterize_to_png(m, size, views, false);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<std::uint8_t>{};
}

// X and Z span the picture and the view looks along +Y; its rectangle covers the whole picture
// from (0, 0).
PreviewView front_view(std::uint32_t size, std::string caption = "") {
    return {std::move(caption), {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0, 0, std::int32_t(size), std::int32_t(size)};
}

// A square in the X-Z plane facing -Y (towards the FRONT eye).
Mesh front_square(double y = 0, std::uint16_t material = 0) {
    Mesh m;
    // The order of the corners decides the facing: (2, 0, 0) x (0, 0, 2) = (0, -4, 0), so the
    // normal is -Y. Reversed corners would turn the square's back to the front view.
    m.positions = {{-1, y, -1}, {1, y, -1}, {1, y, 1}, {-1, y, 1}};
    push_face(m, {0, 1, 2, 3}, 1);
    // The materials list is still empty here; a test that wants a colour has to fill it.
    m.faces[0].material_index = material;
    return m;
}

// The triangles index the cube's original positions, so the two halves of a side share their
// diagonal as a real edge of the mesh, between faces with equal normals.
Mesh cube_of_triangles() {
    const Mesh quads = unit_cube();
    Mesh m;
    m.positions = quads.positions;
    for (std::size_t f = 0; f < quads.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(quads, f)) push_face(m, {t[0], t[1], t[2]}, 1);
    return m;
}

} // namespace

TEST(PreviewPng, QuadPreviewStream) {
    Mesh m = torus(32, 16);
    m.materials = {default_material()};
    const auto png = render(m, 640, "quad");
    EXPECT_EQ(render(m, 640, "quad"), png) << "two runs give the same bytes";
    const PngProbe p = decode(png);
    EXPECT_EQ(p.width, 640u);
    EXPECT_EQ(p.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // A row is one filter byte and 640 * 3 colour bytes, 1921 in all. The 64 spare bytes leave
    // room for a slightly longer stream, which the length check then catches.
    std::vector<std::uint8_t> raw(640 * 1921 + 64);
    uLongf len = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &len, p.idat.data(), uLong(p.idat.size())), Z_OK);  // checks Adler-32
    ASSERT_EQ(len, 640u * 1921);
    // Filter type 1 is Sub, expected on each row.
    for (std::size_t y = 0; y < 640; ++y) ASSERT_EQ(raw[y * 1921], 1) << y;
    // The dividers lie at 640 / 2 = 320 and run unbroken from edge to edge, over the mesh as well.
    for (std::uint32_t i = 0; i < 640; ++i) {
        EXPECT_EQ(pixel(p, i, 320), divider);
        EXPECT_EQ(pixel(p, 320, i), divider);
    }
    // Column 319 lies right beside the divider, and at the top and bottom rows the mesh does not
    // reach it, so the bare ends of the background's gradient show.
    EXPECT_EQ(pixel(p, 319, 0), (Rgb{246, 248, 252})) << "background top row";
    EXPECT_EQ(pixel(p, 319, 639), (Rgb{234, 237, 244})) << "background bottom row";
    EXPECT_EQ(pixel(p, 8, 8), caption_ink) << "caption F";
    // Captions start 8 pixels into their own quarter, and the lower right quarter begins at (320,
    // 320).
    EXPECT_EQ(pixel(p, 320 + 8, 320 + 8), caption_ink) << "caption ISO";
}

TEST(PreviewPng, SizesAndLayouts) {
    const Mesh cube = unit_cube();
    struct Case {
        std::uint64_t size;
        const char* view;
        std::uint32_t pixels;
        bool dividers;
    };
    // Sizes are held within 128 to 2048: 0 and 100 give 128, 5000 gives 2048. Odd sizes stay as
    // they are, and the case of a view name does not matter.
    for (const Case c : {Case{0, "quad", 128, true}, {100, "QUAD", 128, true}, {128, "Quad", 128, true},
                         {5000, "all", 2048, true}, {129, "quad", 129, true}, {641, "quad", 641, true},
                         {200, "ISO", 200, false}, {200, "hero", 200, false}, {200, "f", 200, false},
                         {200, "Top", 200, false}}) {
        SCOPED_TRACE(std::string(c.view) + " " + std::to_string(c.size));
        TempDir dir;
        const std::string path = (dir / "p.png").string();
        ASSERT_TRUE(render_views_png(cube, path, c.size, c.view).has_value());
        const PngProbe p = decode(read_bytes(path));
        ASSERT_EQ(p.width, c.pixels);
        ASSERT_EQ(p.height, c.pixels);
        // Halves are rounded down, so for 129 pixels the dividers are looked for at 64. Both
        // samples lie on the picture's border.
        const std::uint32_t half = c.pixels / 2;
        EXPECT_EQ(pixel(p, 0, half) == divider && pixel(p, half, 0) == divider, c.dividers);
    }
    // Names map to their views: the long and short names draw the same picture.
    EXPECT_EQ(render(cube, 160, "iso"), render(cube, 160, "hero"));
    EXPECT_EQ(render(cube, 160, "F"), render(cube, 160, "front"));
    EXPECT_NE(render(cube, 160, "back"), render(cube, 160, "front"));
    EXPECT_EQ(decode(render(cube, 160, "iso")).rgb.size(), 160u * 160 * 3);
}

TEST(PreviewPng, Errors) {
    TempDir dir;
    const std::string path = (dir / "p.png").string();
    Mesh no_faces;
    no_faces.positions = {{0, 0, 0}};
    // The opposite case to the mesh above: it has a face, though one without corners, but no
    // positions.
    Mesh no_positions;
    push_face(no_positions, {}, 1);
    struct Case {
        const Mesh* mesh;
        std::string path, view, text;
    };
    const std::string missing = (dir / "no/p.png").string();
    // Bad names are paired with an empty mesh and still give the view error, which shows that the
    // name is checked first. The message repeats the name in lower case, changing ASCII letters
    // only: the two bytes C3 84 stay while SO becomes so. Single letters are not accepted in
    // general; i and q fail although f is a view.
    const Case cases[] = {
        {&no_faces, path, "quad", "cannot render empty mesh"},
        {&no_positions, path, "quad", "cannot render empty mesh"},
        {&no_faces, path, "SIDE", "unknown render view 'side' (expected quad|front|back|right|left|top|iso)"},
        {&no_faces, path, "", "unknown render view '' (expected quad|front|back|right|left|top|iso)"},
        {&no_faces, path, "i", "unknown render view 'i' (expected quad|front|back|right|left|top|iso)"},
        {&no_faces, path, "q", "unknown render view 'q' (expected quad|front|back|right|left|top|iso)"},
        {&no_faces, path, "\xC3\x84SO", "unknown render view '\xC3\x84so' (expected quad|front|back|right|left|top|iso)"},
    };
    for (const Case& c : cases) {
        auto r = render_views_png(*c.mesh, c.path, 512, c.view);
        ASSERT_FALSE(r.has_value()) << c.view;
        EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no file on failure";
    // Mesh and view are valid here, so the error can only come from creating the file in a
    // directory that does not exist.
    auto r = render_views_png(unit_cube(), missing, 512, "quad");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "create " + missing + ": No such file or directory");
}

TEST(PreviewPng, SceneEntryPoints) {
    TempDir dir;
    Scene s;
    const std::string path = (dir / "p.png").string();
    auto empty = render_part_png(s, path, 256, "quad");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().text(), "scene has no parts to export");
    EXPECT_EQ(render_scene_png(s, path, 256, "quad").error().text(), "scene has no parts to export");

    s.parts["a"] = std::make_shared<const Mesh>(unit_cube(1));
    // Moved 3 along X so that the merged scene looks different from part a alone; the comparisons
    // below depend on that.
    s.parts["b"] = std::make_shared<const Mesh>(unit_cube(1, {3, 0, 0}));
    ASSERT_TRUE(render_part_png(s, path, 256, "quad").has_value());
    const auto part = read_bytes(path);
    ASSERT_TRUE(render_scene_png(s, path, 256, "quad").has_value());
    EXPECT_EQ(read_bytes(path), part) << "without a last part the target is the merged scene";
    s.last_part = "a";
    ASSERT_TRUE(render_part_png(s, path, 256, "quad").has_value());
    EXPECT_NE(read_bytes(path), part);
    EXPECT_EQ(render_part_png(s, path, 256, "side").error().text(),
              "operation failed: unknown render view 'side' (expected quad|front|back|right|left|top|iso)");
}

TEST(PreviewRaster, ColoursDepthAndFaces) {
    const std::uint32_t size = 128;
    const auto centre = [&](const std::vector<std::uint8_t>& png) { return pixel(decode(png), 64, 70); };
    Mesh red = front_square();
    Material paint = default_material();
    paint.color = {1, 0, 0, 1};
    red.materials = {paint};
    Mesh beyond = red;
    // Index 3 in a list of one material. The square it is compared with has index 0 and an empty
    // list, so both indices are out of range and must give the same colour.
    beyond.faces[0].material_index = 3;
    const Rgb red_px = centre(raster(red, size, {front_view(size)}));
    // Shading changes the brightness, so red has only a lower bound, while green must stay exactly
    // 0.
    EXPECT_GT(red_px.r, 100);
    EXPECT_EQ(red_px.g, 0);
    EXPECT_EQ(centre(raster(beyond, size, {front_view(size)})), centre(raster(front_square(), size, {front_view(size)})))
        << "a material index beyond the list draws the fallback colour";

    // Two squares at the same depth: the first face keeps the pixel.
    Mesh both = red;
    both.materials.push_back(paint);
    both.materials[1].color = {0, 0, 1, 1};
    // The copied corners give the second square exactly the same depth. A pixel may therefore be
    // replaced only by something strictly nearer; if equal depth were enough, the blue square
    // would win.
    both.positions.insert(both.positions.end(), red.positions.begin(), red.positions.end());
    push_face(both, {4, 5, 6, 7}, 1);
    both.faces[1].material_index = 1;
    EXPECT_EQ(centre(raster(both, size, {front_view(size)})), red_px);

    // Seen from behind: the face is not filled, only its border lines are drawn.
    Mesh away = front_square();
    // Reversing the corners turns the normal to +Y, away from the eye.
    flip_faces(away);
    const PngProbe behind = decode(raster(away, size, {front_view(size)}));
    // The background changes from top to bottom, so the reference pixel is taken from the same
    // row, near the left border.
    EXPECT_EQ(pixel(behind, 64, 70), pixel(behind, 2, 70)) << "background shows through";
    const PngProbe lines = decode(raster(away, size, {front_view(size)}));
    bool border = false;
    // Scans the whole row for a pixel that differs from the background, so the test does not
    // depend on where exactly the border line falls.
    for (std::uint32_t x = 0; x < size; ++x) border = border || pixel(lines, x, 70) != pixel(lines, 2, 70);
    EXPECT_TRUE(border);

    // A cube of 12 triangles looks exactly like the cube of 6 quads: diagonals are no lines.
    const PreviewView iso = {"", {0.7071067811865475, 0.7071067811865475, 0},
                             {-0.34150141624590735, 0.34150141624590735, 0.875644657040788},
                             {-0.6191742749033099, 0.6191742749033099, -0.48295593442458173}, 0, 0, 200, 200};
    // Comparing whole files also covers the fill: the two triangles of a side must meet along the
    // diagonal without a gap or a change of colour.
    EXPECT_EQ(raster(cube_of_triangles(), 200, {iso}), raster(unit_cube(), 200, {iso}));
}

TEST(PreviewRaster, Captions) {
    const Mesh cube = unit_cube();
    const std::uint32_t size = 128;
    const PngProbe iso = decode(raster(cube, size, {front_view(size, "ISO")}));
    // "I" is a full top row of three cells, each cell 2 x 2 pixels, from (8, 8).
    for (std::uint32_t x = 8; x < 14; ++x) EXPECT_EQ(pixel(iso, x, 8), caption_ink) << x;
    EXPECT_EQ(pixel(iso, 10, 10), caption_ink) << "row 2 of I has only the middle cell";
    EXPECT_NE(pixel(iso, 8, 10), caption_ink);
    // Five font rows of 2 pixels each cover y = 8 to 17.
    EXPECT_EQ(pixel(iso, 8, 17), caption_ink) << "the bottom row of I, doubled";
    EXPECT_NE(pixel(iso, 8, 18), caption_ink) << "nothing beyond 10 rows";
    // Three cells of 2 pixels and a gap of 2 make the step of 8, so S covers x = 16 to 21 and its
    // middle cell starts at 18.
    EXPECT_EQ(pixel(iso, 18, 8), caption_ink) << "S starts 8 pixels on, with its middle and right cells";
    EXPECT_NE(pixel(iso, 16, 8), caption_ink);
    // Letters outside the font draw nothing but still advance.
    EXPECT_EQ(raster(cube, size, {front_view(size, "iso")}), raster(cube, size, {front_view(size, "")}));
    EXPECT_EQ(raster(cube, size, {front_view(size, "DI")}), raster(cube, size, {front_view(size, " I")}));
}

TEST(PreviewRaster, FeatureEdges) {
    // Two quads hinged along the Y axis, their normals `angle` degrees apart.
    const auto hinge = [](double angle) {
        // Each quad rises by half the angle from the horizontal, one towards +X and one towards
        // -X. At 40 degrees both normals lean 20 degrees from Z, in opposite directions, and so
        // stand 40 apart.
        const double h = angle / 2 * std::numbers::pi / 180;
        Mesh m;
        m.positions = {{0, 0, 0}, {0, 1, 0}, {std::cos(h), 1, std::sin(h)}, {std::cos(h), 0, std::sin(h)},
                       {-std::cos(h), 0, std::sin(h)}, {-std::cos(h), 1, std::sin(h)}};
        push_face(m, {0, 3, 2, 1}, 1);
        push_face(m, {0, 1, 5, 4}, 1);
        return m;
    };
    // Builds one normal per face, in face order, as feature_edges expects, then looks for the
    // hinge, which joins positions 0 and 1.
    const auto has_hinge = [](const Mesh& m, bool require_normals) {
        std::vector<Vec3> n;
        for (std::size_t f = 0; f < m.faces.size(); ++f) n.push_back(face_normal(m, f));
        for (const EdgeKey& e : feature_edges(m, n, require_normals))
            if (e.a == 0 && e.b == 1) return true;
        return false;
    };
    // The limit for a feature edge lies between these two angles, 21 and 23 degrees.
    EXPECT_FALSE(has_hinge(hinge(21), true));
    EXPECT_TRUE(has_hinge(hinge(23), true));
    // A degenerate neighbour: no line in the preview, a line in the blueprint.
    Mesh flat = hinge(40);
    // Moves the outer corners of the second quad onto the hinge line. It keeps its edge 0-1 but
    // has no area and so no usable direction, while the first quad is unchanged.
    flat.positions[5] = {0, 1, 0};
    flat.positions[4] = {0, 0.5, 0};
    // With true, an edge between two faces needs a usable normal on both sides; with false, the
    // missing normal itself makes it a feature edge.
    EXPECT_FALSE(has_hinge(flat, true));
    EXPECT_TRUE(has_hinge(flat, false));
    // Borders always count; the result is in ascending key order.
    std::vector<Vec3> n = {face_normal(flat, 0), face_normal(flat, 1)};
    const auto edges = feature_edges(flat, n, true);
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end(),
                               [](const EdgeKey& x, const EdgeKey& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }));
    // The first quad's three edges away from the hinge, 0-3, 2-3 and 1-2, belong to no other face
    // and are borders.
    EXPECT_GE(edges.size(), 3u);
}
