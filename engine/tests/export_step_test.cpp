/*
 * Tests the STEP text that write_step makes from a mesh, first as text and then through an outside
 * reader. The text tests turn small meshes into a string and compare exact bytes, entity counts or
 * patterns in it, so they rely on the writer's entity numbering and on a fixed-length header. The
 * last test writes files to a temporary folder, runs a separate read-step program on them, and
 * compares the solids, faces, validity and volume it prints with what the mesh implies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/export/step_writer.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/primitives/solids.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Offset of the "#9=" unit entity. The tests use the same offset for all six units, so the text
// before it must keep its length whichever unit is written.
constexpr std::size_t kHeaderBytes = 694;

// A failed write is reported here as a non-fatal failure and yields an empty string, because a
// function that returns a value cannot use the ASSERT macros.
std::string step(const Mesh& m, Unit unit = Unit::mm) {
    auto r = write_step(m, unit);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
}

// The data lines from #20 on, up to the trailer.
std::string data_lines(const std::string& text) {
    // The leading newline ties the match to the start of a line, so a reference to #20 inside
    // another entity is not taken for its definition; the +1 then drops that newline.
    const std::size_t at = text.find("\n#20=");
    return at == std::string::npos ? std::string() : text.substr(at + 1);
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too. Callers
    // add "=" and "(" to the name where they want definitions and not longer names that contain
    // it.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct StepReport {
    bool done = false;
    // The counts start at -1, which no expected value equals, so a report that was never filled in
    // cannot pass the comparisons.
    int solids = -1, faces = -1, valid = -1;
    double volume = 0;
};

StepReport read_with_opencascade(const std::string& path) {
    const std::string tool = std::string(ZARN_TEST_BIN_DIR) + "/read-step";
    const CommandResult r = run_command(shell_quote(tool) + " " + shell_quote(path));
    StepReport rep;
    std::smatch m;
    // A dot does not match a line break here, so all the values come from one status line. The
    // volume group also accepts a sign and an exponent.
    const std::regex line(R"(status=done roots=\d+ solids=(\d+) shells=\d+ faces=(\d+) .*volume=([-0-9.e+]+) valid=(\d))");
    if (std::regex_search(r.output, m, line)) {
        rep.done = true;
        rep.solids = std::stoi(m[1]);
        rep.faces = std::stoi(m[2]);
        rep.volume = std::stod(m[3]);
        rep.valid = std::stoi(m[4]);
    }
    EXPECT_TRUE(rep.done) << r.output;
    return rep;
}

} // namespace

TEST(StepWriter, TriangleGolden) {
    const std::string text = step(open_triangle());
    // The expected line is 39 bytes long with its newline, so it must fill bytes 655 to 693, right
    // up to the unit entity.
    EXPECT_EQ(text.substr(0, kHeaderBytes).substr(kHeaderBytes - 39), "#8=PRODUCT_DEFINITION_SHAPE('','',#7);\n");
    EXPECT_EQ(text.substr(0, 14), "ISO-10303-21;\n");
    EXPECT_EQ(text.substr(kHeaderBytes, 3), "#9=");
    EXPECT_NE(text.find("#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n#10="), std::string::npos);
    EXPECT_NE(text.find("#12=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.000000E-3),#9,"), std::string::npos);
    // Each vertex takes two numbers and each edge four. The third edge is stored from the first
    // vertex to the third, while the face walks it the other way, hence the .F. in #40. The plane
    // reuses point #20 as its origin and the first edge's direction as its reference axis.
    EXPECT_EQ(data_lines(text),
              "#20=CARTESIAN_POINT('',(0.00000000,0.00000000,0.00000000));\n"
              "#21=VERTEX_POINT('',#20);\n"
              "#22=CARTESIAN_POINT('',(1.00000000,0.00000000,0.00000000));\n"
              "#23=VERTEX_POINT('',#22);\n"
              "#24=CARTESIAN_POINT('',(0.00000000,1.00000000,0.00000000));\n"
              "#25=VERTEX_POINT('',#24);\n"
              "#26=DIRECTION('',(1.00000000,0.00000000,0.00000000));\n"
              "#27=VECTOR('',#26,1.0);\n"
              "#28=LINE('',#20,#27);\n"
              "#29=EDGE_CURVE('',#21,#23,#28,.T.);\n"
              "#30=DIRECTION('',(-0.70710678,0.70710678,0.00000000));\n"
              "#31=VECTOR('',#30,1.0);\n"
              "#32=LINE('',#22,#31);\n"
              "#33=EDGE_CURVE('',#23,#25,#32,.T.);\n"
              "#34=DIRECTION('',(0.00000000,1.00000000,0.00000000));\n"
              "#35=VECTOR('',#34,1.0);\n"
              "#36=LINE('',#20,#35);\n"
              "#37=EDGE_CURVE('',#21,#25,#36,.T.);\n"
              "#38=ORIENTED_EDGE('',*,*,#29,.T.);\n"
              "#39=ORIENTED_EDGE('',*,*,#33,.T.);\n"
              "#40=ORIENTED_EDGE('',*,*,#37,.F.);\n"
              "#41=EDGE_LOOP('',(#38,#39,#40));\n"
              "#42=FACE_OUTER_BOUND('',#41,.T.);\n"
              "#43=DIRECTION('',(0.00000000,0.00000000,1.00000000));\n"
              "#44=DIRECTION('',(1.00000000,0.00000000,0.00000000));\n"
              "#45=AXIS2_PLACEMENT_3D('',#20,#43,#44);\n"
              "#46=PLANE('',#45);\n"
              "#47=ADVANCED_FACE('',(#42),#46,.T.);\n"
              "#48=CLOSED_SHELL('',(#47));\n"
              "#49=MANIFOLD_SOLID_BREP('plexa_solid',#48);\n"
              "#50=ADVANCED_BREP_SHAPE_REPRESENTATION('plexa_part',(#49),#13);\n"
              "#51=SHAPE_DEFINITION_REPRESENTATION(#8,#50);\n"
              "ENDSEC;\n"
              "END-ISO-10303-21;\n");
    EXPECT_EQ(text, step(open_triangle())) << "byte-identical every time";
}

TEST(StepWriter, UnitEntities) {
    struct Case {
        Unit unit;
        std::string nine, uncertainty;
    };
    // The uncertainty is the same length in every row, 0.001 mm, expressed in the file's unit: 1
    // for um, 0.001 / 25.4 = 3.937008E-5 for inches. Inches and feet also need #14 to #16, which
    // stand directly after #9 and before #10.
    const Case cases[] = {
        {Unit::um, "#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MICRO.,.METRE.));\n", "1.000000E0"},
        {Unit::mm, "#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n", "1.000000E-3"},
        {Unit::cm, "#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.CENTI.,.METRE.));\n", "1.000000E-4"},
        {Unit::m, "#9=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT($,.METRE.));\n", "1.000000E-6"},
        {Unit::in,
         "#9=(CONVERSION_BASED_UNIT('INCH',#14)LENGTH_UNIT()NAMED_UNIT(#15));\n"
         "#14=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#16);\n"
         "#15=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
         "#16=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n",
         "3.937008E-5"},
        {Unit::ft,
         "#9=(CONVERSION_BASED_UNIT('FOOT',#14)LENGTH_UNIT()NAMED_UNIT(#15));\n"
         "#14=LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(304.8),#16);\n"
         "#15=DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
         "#16=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n",
         "3.280840E-6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uncertainty);
        const std::string text = step(open_triangle(), c.unit);
        // The 5 extra characters are "#10=(", which proves that nothing else stands between the
        // unit entities and #10.
        EXPECT_EQ(text.substr(kHeaderBytes, c.nine.size() + 5), c.nine + "#10=(");
        EXPECT_NE(text.find("LENGTH_MEASURE(" + c.uncertainty + "),#9,'distance_accuracy_value','');\n#13="),
                  std::string::npos);
        EXPECT_NE(text.find("#22=CARTESIAN_POINT('',(1.00000000,"), std::string::npos) << "no scaling";
    }
}

TEST(StepWriter, CubeSharesEdgesAndVertices) {
    Mesh cube = unit_cube(2);
    cube.positions.push_back({-0.0, 7, -0.5});  // used by no face
    const std::string text = step(cube);
    // Eight corners plus the unused point make nine. Vertex i is written at #(20 + 2i), so the
    // ninth, i = 8, lands on #36 and #37.
    EXPECT_EQ(count_of(text, "CARTESIAN_POINT"), 9u);
    EXPECT_EQ(count_of(text, "VERTEX_POINT"), 9u);
    EXPECT_NE(text.find("#36=CARTESIAN_POINT('',(-0.00000000,7.00000000,-0.50000000));\n#37=VERTEX_POINT"),
              std::string::npos);
    EXPECT_EQ(count_of(text, "=EDGE_CURVE("), 12u);
    EXPECT_EQ(count_of(text, "=ADVANCED_FACE("), 6u);
    EXPECT_EQ(count_of(text, "=ORIENTED_EDGE("), 24u);

    // Each edge is used once forward and once backward.
    std::map<std::string, std::string> senses;
    const std::regex oriented(R"(ORIENTED_EDGE\('',\*,\*,(#\d+),(\.[TF]\.)\))");
    // Joins the sense flags under each edge's number. A third use, or two uses in the same
    // direction, gives a string that matches neither accepted pair.
    for (std::sregex_iterator it(text.begin(), text.end(), oriented), end; it != end; ++it)
        senses[(*it)[1]] += (*it)[2].str();
    EXPECT_EQ(senses.size(), 12u);
    for (const auto& [edge, s] : senses) EXPECT_TRUE(s == ".T..F." || s == ".F..T.") << edge << " " << s;
    // Three references with commas and one without make exactly four, so each square side stays
    // one loop and is not split into triangles.
    const std::regex loop(R"(EDGE_LOOP\('',\((#\d+,){3}#\d+\)\))");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), loop), std::sregex_iterator()), 6);
}

TEST(StepWriter, PlanarityAndDegenerateLoops) {
    // The lift raises one corner off the plane of the other three. The larger one splits the quad
    // into two triangles, giving four sides plus the diagonal; the smaller one still counts as
    // flat.
    for (const auto& [lift, faces] : {std::pair{4e-6, 2u}, std::pair{1e-6, 1u}}) {
        SCOPED_TRACE(lift);
        Mesh quad;
        quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, lift}};
        push_face(quad, {0, 1, 2, 3}, 1);
        const std::string text = step(quad);
        EXPECT_EQ(count_of(text, "=ADVANCED_FACE("), faces);
        EXPECT_EQ(count_of(text, "=EDGE_CURVE("), faces == 1 ? 4u : 5u) << "the diagonal is an edge of both";
    }

    Mesh m = open_triangle();
    // The new point lies on the line through the first two, so the next face has no area. It
    // shares edge 0-1 with the triangle and adds two more, making 5 edges.
    m.positions.push_back({2, 0, 0});
    push_face(m, {0, 1, 3}, 1);  // zero area: edges, but no face
    push_face(m, {0, 1}, 1);     // fewer than three corners: nothing
    const std::string text = step(m);
    EXPECT_EQ(count_of(text, "=EDGE_CURVE("), 5u);
    EXPECT_EQ(count_of(text, "=ADVANCED_FACE("), 1u);
    EXPECT_EQ(count_of(text, "=ORIENTED_EDGE("), 3u);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(=CLOSED_SHELL\('',\(#\d+\)\);)"))) << "one face in the shell";
}

TEST(StepWriter, EmptyMeshIsRefused) {
    for (const Mesh& m : empty_meshes()) {
        auto r = write_step(m, Unit::mm);
        // Fatal, because error() may only be read once the call is known to have failed.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "cannot export empty mesh to STEP");
    }
}

TEST(StepWriter, OpenCascadeReadsTheSolids) {
    TempDir dir;
    struct Case {
        const char* name;
        Mesh mesh;
        Unit unit;
        double mm_per_unit;
        // A negative number means that the expected count is taken from the written text instead.
        int faces;
    };
    Mesh bent = unit_cube(10);
    bent.positions[7][2] += 0.5;  // the top quad is no longer planar (back and right stay so)
    const Case cases[] = {
        {"cube.step", unit_cube(10), Unit::mm, 1, 6},
        {"torus.stp", torus(24, 12), Unit::cm, 10, 24 * 12},
        {"sphere.step", make_sphere(5, 16, 8, 1), Unit::mm, 1, -1},
        {"inch.step", unit_cube(1), Unit::in, 25.4, 6},
        {"bent.step", bent, Unit::mm, 1, 5 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        const std::string text = step(c.mesh, c.unit);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the reader opens it.
        std::ofstream(path, std::ios::binary) << text;
        const StepReport rep = read_with_opencascade(path);
        EXPECT_EQ(rep.solids, 1);
        EXPECT_EQ(rep.faces, c.faces < 0 ? int(count_of(text, "=ADVANCED_FACE(")) : c.faces);
        EXPECT_EQ(rep.valid, 1);
        // The reader's volume is compared in cubic millimetres, so the length factor is cubed: 10
        // becomes 1000 for cm, and 25.4 becomes 16387.064 for inches.
        const double expected = mesh_stats(c.mesh).volume * std::pow(c.mm_per_unit, 3);
        EXPECT_NEAR(rep.volume, expected, 1e-6 * expected);
    }
}
