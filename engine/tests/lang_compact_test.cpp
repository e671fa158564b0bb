// The line dialect: reading lines, the checks before a command runs and their texts, numbers,
// primitives with their options and placements, booleans, the part operations, checkpoints,
// undo and units.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-lang/compact_dialect.hpp"
#include "plexa-lang/script_run.hpp"
#include "lang_fixtures.hpp"

namespace plexa {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// "" or "ERR <text>".
std::string run(Scene& scene, std::string_view src) {
    // Folding success and failure into one string lets a test compare the whole outcome at once.
    // The commands act directly on the given scene, so the lines before a failing one keep their
    // effect.
    auto r = run_compact(scene, src);
    return r ? std::string() : "ERR " + r.error();
}

// The scene is dropped on return, so this suits cases where the outcome text is all that matters.
// Each call starts with no parts, which is why messages can say "existing parts: none".
std::string run_fresh(std::string_view src) {
    Scene scene;
    return run(scene, src);
}

// Adding 0.0 turns a negative zero into a plain one. For example -0.0002 is scaled to -0.2, rounds
// to -0 and would print with a minus sign, which would break the comparison of bounds.
std::string rounded(double x) {
    return format_plain(std::round(x * 1000) / 1000 + 0.0);
}

// "[-1,-2,-3]..[1,2,3]" to three decimals.
std::string bounds(const Mesh& m) {
    // The box is computed afresh from the mesh, so the text reflects the real vertex positions and
    // not the numbers in the script.
    const MeshStats s = mesh_stats(m);
    std::string out;
    for (const Vec3* corner : {&s.bbox_min, &s.bbox_max}) {
        // The string is empty only before the first corner, so the second one gets the ".."
        // separator.
        out += out.empty() ? "[" : "..[";
        for (int k = 0; k < 3; ++k) {
            if (k) out += ',';
            out += rounded((*corner)[k]);
        }
        out += ']';
    }
    return out;
}

// A missing name gives a shared empty mesh, so a test fails on its counts instead of dereferencing
// the end iterator. Otherwise the reference is to a mesh the scene holds, so fetch it again after
// running further commands.
const Mesh& part(const Scene& s, const std::string& name) {
    static const Mesh none;
    const auto it = s.parts.find(name);
    return it == s.parts.end() ? none : *it->second;
}

// One tagged face is enough. A mesh without faces, including the one returned for a missing part,
// gives false.
bool has_tag(const Mesh& m, std::string_view tag) {
    for (const Face& f : m.faces)
        if (face_has_tag(f, tag)) return true;
    return false;
}

TEST(CompactLines, BlankAndCommentLinesAreNoStatements) {
    Scene scene;
    // A limit of one makes the test strict: if a blank or comment line counted as a statement, the
    // single box would already exceed it.
    scene.max_statements = 1;
    EXPECT_EQ(run(scene, "\n# a comment\n   \n\t# indented\nbox a 1 1 1 # note\r\n\n"), "");
    EXPECT_EQ(test::part_list(scene), "a");

    // Exactly max_statements run; the lines before the failing one have changed the scene.
    Scene limited;
    // Two boxes use up the limit and the third is refused before it runs. The blank line between
    // them costs nothing, and the message has no line prefix because it concerns the whole script.
    limited.max_statements = 2;
    EXPECT_EQ(run(limited, "box a 1 1 1\nbox b 1 1 1\n\nbox c 1 1 1"), "ERR script exceeds maximum statement limit (2)");
    EXPECT_EQ(test::part_list(limited), "a b");

    Scene unlimited;
    // Zero turns the limit off, so ten statements pass.
    unlimited.max_statements = 0;
    std::string many;
    for (int i = 0; i < 10; ++i) many += "box b" + std::to_string(i) + " 1 1 1\n";
    EXPECT_EQ(run(unlimited, many), "");
    EXPECT_EQ(unlimited.parts.size(), 10u);
    EXPECT_EQ(run_fresh(""), "");
}

TEST(CompactLines, LineNumbersSeparatorsAndWhiteSpace) {
    const struct {
        const char* src;
        const char* want;
    } cases[] = {
        // Every line counts, blank and comment lines included; "\r\n" ends a line.
        {"\n# c\r\nbox a 1 1\n", "ERR line 3: box requires sx sy sz"},
        {"box a 1 1 1\r\nmov a 1 2\r\n", "ERR line 2: mov requires ID dx dy dz"},
        // Unicode white space separates tokens and is trimmed.
        {"\u3000box\u00a0a\t1 1\u20031\u3000", ""},
        {"box a 1 1 1 #@ 1 2", ""},
        // " ," joins the comma to what stood before it, so "0 ,0" is one pair...
        {"ext2 a 0 2 0 ,0 4,0 4,3", ""},
        // ...while ", " stands alone and leaves "0" without its pair.
        {"ext2 a 0 2 0, 0 4,0 4,3", "ERR line 1: expected 'r,z' pair, got '0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(run_fresh(c.src), c.want);
    }
}

TEST(CompactNumbers, DecimalsQuotientsAndProducts) {
    // A sign belongs to the part it stands in, so "1/-4" is 1 divided by -4. Division follows
    // floating point rules: "1/0" is infinity, not an error. The names for infinity are accepted
    // in capitals as well.
    const struct {
        const char* token;
        double value;
    } good[] = {
        {"2", 2}, {"-1.5e2", -150}, {"+.5", 0.5}, {"5.", 5}, {"1/2", 0.5}, {"2*3", 6}, {"-3/4", -0.75},
        {"1/-4", -0.25}, {"1e1*2", 20}, {"1/0", INFINITY}, {"-INF", -INFINITY},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.token);
        auto v = parse_compact_number(c.token, 1);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(*v, c.value);
    }
    // NaN is not equal to itself, so these two cannot sit in the table that compares with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parse_compact_number("nan", 1)));
    EXPECT_TRUE(std::isnan(*parse_compact_number("0/0", 1)));
    // One operator only, neither part holding another; no hex, separators or blanks.
    for (const char* bad : {"1/2/3", "1*2*3", "1*2/3", "2/3*1", "/2", "3*", "0x10", "1_000", " 1", "1,5", "nan(1)", "x"}) {
        SCOPED_TRACE(bad);
        // The second argument only serves the message. Passing 7 instead of the usual 1 shows that
        // the caller's line number reaches the text.
        auto v = parse_compact_number(bad, 7);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), std::string("line 7: expected number, got '") + bad + "'");
    }
}

// Each message is compared whole, including the usage part, so a changed command signature has to
// be changed here too.
TEST(CompactUsage, ErrorTextsByteForByte) {
    // Counts run from 0 to 1024 inclusive, although the message mentions only the lower end, so
    // 1025 is refused with ">= 0". In "bev a all x 2.5" the bad count is found before the width is
    // read; with 3 as the count, the width "x" becomes the error. The order of checks is therefore
    // part of the expected behaviour.
    const struct {
        const char* src;
        const char* err;
    } cases[] = {
        {"Box a 1 1 1", "line 1: unknown command 'Box' (accepted: new, add, sub, int, bev, shl, ext, ins, subdiv, mov, "
                        "rot, scl, z0, mir, del, ckpt, rb, undo, units)"},
        {"cube a 1", "line 1: unknown command 'cube' (accepted: new, add, sub, int, bev, shl, ext, ins, subdiv, mov, rot, "
                     "scl, z0, mir, del, ckpt, rb, undo, units)"},
        // Too many tokens.
        {"undo now", "line 1: undo: unexpected trailing token 'now' (usage: undo)"},
        {"bev a all 0.1 2 x", "line 1: bev: unexpected trailing token 'x' (usage: bev ID edge_sel w [segs])"},
        {"shl a 1 open x", "line 1: shl: unexpected trailing token 'x' (usage: shl ID t [open|closed])"},
        {"ext a top 1 2", "line 1: ext: unexpected trailing token '2' (usage: ext ID face_sel d)"},
        {"ins a top 1 2 3", "line 1: ins: unexpected trailing token '3' (usage: ins ID face_sel a [d])"},
        {"subdiv a 1 2", "line 1: subdiv: unexpected trailing token '2' (usage: subdiv ID n)"},
        {"mov a 1 2 3 4", "line 1: mov: unexpected trailing token '4' (usage: mov ID dx dy dz)"},
        {"rot a 1 2 3 4", "line 1: rot: unexpected trailing token '4' (usage: rot ID rx ry rz)"},
        {"scl a 1 2 3 4", "line 1: scl: unexpected trailing token '4' (usage: scl ID sx sy sz)"},
        {"z0 a 1 2", "line 1: z0: unexpected trailing token '2' (usage: z0 ID z)"},
        {"mir a x y", "line 1: mir: unexpected trailing token 'y' (usage: mir ID x|y|z)"},
        {"del a b", "line 1: del: unexpected trailing token 'b' (usage: del ID)"},
        {"ckpt a b", "line 1: ckpt: unexpected trailing token 'b' (usage: ckpt ID)"},
        {"rb a b", "line 1: rb: unexpected trailing token 'b' (usage: rb ID)"},
        {"units mm cm", "line 1: units: unexpected trailing token 'cm' (usage: units m|cm|mm|um|in|ft)"},
        // Keyword and count arguments.
        {"shl a 0.1 half", "line 1: shl: expected open or closed, got 'half' (usage: shl ID t [open|closed])"},
        {"mir a X", "line 1: mir: invalid axis 'X' (usage: mir ID x|y|z)"},
        {"mir a xy", "line 1: mir: invalid axis 'xy' (usage: mir ID x|y|z)"},
        {"bev a all 0.1 2.5", "line 1: bev: segs must be a whole number >= 0 (got 2.5)"},
        {"subdiv a 2000", "line 1: subdiv: n must be a whole number >= 0 (got 2000)"},
        {"subdiv a 1025", "line 1: subdiv: n must be a whole number >= 0 (got 1025)"},
        {"subdiv a -1", "line 1: subdiv: n must be a whole number >= 0 (got -1)"},
        {"subdiv a NaN", "line 1: subdiv: n must be a whole number >= 0 (got NaN)"},
        {"subdiv a inf", "line 1: subdiv: n must be a whole number >= 0 (got inf)"},
        {"subdiv a 3/2", "line 1: subdiv: n must be a whole number >= 0 (got 3/2)"},
        {"subdiv a two", "line 1: expected number, got 'two'"},
        // Too few tokens.
        {"new a", "line 1: new requires ID prim..."},
        {"add a", "line 1: add requires TARGET (PART | prim...)"},
        {"sub a", "line 1: sub requires TARGET (PART | prim...)"},
        {"int", "line 1: int requires TARGET (PART | prim...)"},
        {"bev a all", "line 1: bev requires ID edge_sel width [segs]"},
        {"shl a", "line 1: shl requires ID thickness [open|closed]"},
        {"ext a top", "line 1: ext requires ID face_sel dist"},
        {"ins a top", "line 1: ins requires ID face_sel amt [depth]"},
        {"subdiv a", "line 1: subdiv requires ID levels"},
        {"mov a 1 2", "line 1: mov requires ID dx dy dz"},
        {"rot a 1 2", "line 1: rot requires ID rx ry rz"},
        {"scl a", "line 1: scl requires ID sx sy sz"},
        {"z0 a", "line 1: z0 requires ID z"},
        {"mir a", "line 1: mir requires ID x|y|z"},
        {"del", "line 1: del requires ID"},
        {"ckpt", "line 1: ckpt requires TAG"},
        {"rb", "line 1: rb requires TAG"},
        {"units", "line 1: units requires NAME (m, cm, mm, um, in, ft)"},
        {"box", "line 1: box requires ID ..."},
        {"torus", "line 1: torus requires ID ..."},
        // Numbers are read in token order before any part is looked up.
        {"mov a 1/2 2*3 x", "line 1: expected number, got 'x'"},
        {"mov ghost 1 2 3", "line 1: unknown part 'ghost' (existing parts: none)"},
        {"rot ghost 1 x 3", "line 1: expected number, got 'x'"},
        {"bev ghost all w", "line 1: expected number, got 'w'"},
        {"ins ghost top 1 d", "line 1: expected number, got 'd'"},
        {"z0 ghost q", "line 1: expected number, got 'q'"},
        // The checks run in order: too many, then keyword and count values, then too few.
        {"shl a 0.1 half x", "line 1: shl: unexpected trailing token 'x' (usage: shl ID t [open|closed])"},
        {"bev a all x 2.5", "line 1: bev: segs must be a whole number >= 0 (got 2.5)"},
        {"bev a all x 3", "line 1: expected number, got 'x'"},
        // The count passes its check at both ends; the missing part is what fails.
        {"subdiv a 1024", "line 1: unknown part 'a' (existing parts: none)"},
        {"subdiv a -0", "line 1: unknown part 'a' (existing parts: none)"},
        {"bev a all 0.1 0", "line 1: unknown part 'a' (existing parts: none)"},
        // Scene commands.
        {"undo", "line 1: nothing to undo"},
        {"rb nope", "line 1: unknown checkpoint 'nope'"},
        {"del a", "line 1: unknown part 'a' (existing parts: none)"},
        {"units furlong", "line 1: unknown unit 'furlong' (valid: m, cm, mm, um, in, ft)"},
        {"box a 1 1 1\nbev a nonsense 0.1",
         "line 2: unknown edge selector 'nonsense' (valid: all, vertical, horizontal, top_rim, bottom_rim, outer_rim, "
         "sharp, sharp:<deg>, boundary)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // Every script gets a scene of its own, so a part made by one case cannot hide an unknown
        // part error in another.
        EXPECT_EQ(run_fresh(c.src), std::string("ERR ") + c.err);
    }
}

// Boxes are centred on the origin, so 2 4 6 reaches from -1,-2,-3 to 1,2,3, and "z0 0" lifts the
// base from -3 to 0. For "z0 1 rot 0 0 90 ax y" the length of 4 first lies along Y, turns to X,
// and then the base rises from -1 to 1, giving Z from 1 to 3.
TEST(CompactPrimitives, ShapesOptionsAndPlacement) {
    // The counts follow from the segments. A 32-segment cylinder has two rings, so 64 vertices,
    // and 32 sides with two caps, so 34 faces; 16.9 segments give 32 vertices, which shows
    // truncation to 16. The default sphere has 15 rings of 32 and two poles, 482 in all. The tube
    // has three rings of 12, and two spans of 12 with two caps make 26 faces.
    const struct {
        const char* src;
        const char* bounds;
        std::size_t verts;
        std::size_t faces;
    } cases[] = {
        {"box a 2 4 6", "[-1,-2,-3]..[1,2,3]", 8, 6},
        {"box a 2 4 6 z0 0", "[-1,-2,0]..[1,2,6]", 8, 6},
        {"box a 2 4 6 @ 1 0 0", "[0,-2,-3]..[2,2,3]", 8, 6},
        {"new a box 2 4 6 @ 1 0 0", "[0,-2,-3]..[2,2,3]", 8, 6},
        // Only the first placement counts for a new part.
        {"new a box 1 1 1 @ 0 0 5, 3 0 0", "[-0.5,-0.5,4.5]..[0.5,0.5,5.5]", 8, 6},
        {"box a 1 1 1 @", "[-0.5,-0.5,-0.5]..[0.5,0.5,0.5]", 8, 6},
        {"box a 1 1 1 ax", "[-0.5,-0.5,-0.5]..[0.5,0.5,0.5]", 8, 6},
        {"box a 1/2 1 2*2", "[-0.25,-0.5,-2]..[0.25,0.5,2]", 8, 6},
        {"box a 2 2 2 rot 0 0 45", "[-1.414,-1.414,-1]..[1.414,1.414,1]", 8, 6},
        // Cylinders: 32 segments along Z unless told; a letter in place of segs is the axis.
        {"cyl a 1 10", "[-1,-1,-5]..[1,1,5]", 64, 34},
        {"cyl a 1 10 x", "[-5,-1,-1]..[5,1,1]", 64, 34},
        {"cyl a 1 10 ax x", "[-5,-1,-1]..[5,1,1]", 64, 34},
        {"cyl a 1 10 16 y", "[-1,-5,-1]..[1,5,1]", 32, 18},
        {"cyl a 1 10 16.9 Y", "[-1,-5,-1]..[1,5,1]", 32, 18},
        // Axis, then rotation, then base height, whatever order they were written in.
        {"cyl a 1 4 z0 1 rot 0 0 90 ax y", "[-2,-1,1]..[2,1,3]", 64, 34},
        // A later option replaces the positional axis.
        {"cyl a 1 4 x ax y", "[-1,-2,-1]..[1,2,1]", 64, 34},
        {"cone a 1 0 2 6", "[-1,-0.866,-1]..[1,0.866,1]", 7, 7},
        {"sph a 2", "[-2,-2,-2]..[2,2,2]", 482, 512},
        {"sphere a 2 20", "[-2,-2,-2]..[2,2,2]", 222, 240},
        {"tor a 5 1", "[-6,-6,-1]..[6,6,1]", 512, 512},
        {"rev a 48 0,0 10,0 10,5", "[-10,-10,0]..[10,10,5]", 98, 144},
        {"tube a 0.5 0,0,0 10,0,0 10,10,0", "[0,-0.5,-0.5]..[10.5,10,0.5]", 36, 26},
        {"ext2 a 0 2 0,0 4,0 4,3", "[0,0,0]..[4,3,2]", 6, 5},
        {"ext2 a 0 2 0,0 4,0 4,3 z0 1", "[0,0,1]..[4,3,3]", 6, 5},
        {"arc a 0 0 0 5 5 0 180 0.5 8 @ 0 1 0", "", 0, 8 * 12 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        Scene scene;
        ASSERT_EQ(run(scene, c.src), "");
        const Mesh& m = part(scene, "a");
        // Empty bounds and a zero vertex count mean that the case does not check them, as for the
        // arc. The face count has no such escape.
        if (*c.bounds) {
            EXPECT_EQ(bounds(m), c.bounds);
        }
        if (c.verts) {
            EXPECT_EQ(m.positions.size(), c.verts);
        }
        EXPECT_EQ(m.faces.size(), c.faces);
    }
}

// A missing argument is reported under the short name, so "sphere a" says "sph", while a bad
// radius is reported under the name as written.
TEST(CompactPrimitives, ErrorTexts) {
    // Everything after "@" belongs to the placement, so options have to come before it; a "rot"
    // written later ends up inside the quoted piece. A pair is split at its first comma, so
    // "1,2,3" fails on "2,3". In "rev a 48 @ 1 1 1" there are enough tokens to pass the count
    // check, and the empty profile is what fails.
    const struct {
        const char* src;
        const char* err;
    } cases[] = {
        {"box a 1 1", "line 1: box requires sx sy sz"},
        {"box a 0 1 1", "line 1: box requires positive dimensions (sx=0, sy=1, sz=1)"},
        {"box a 1 -2 nan", "line 1: box requires positive dimensions (sx=1, sy=-2, sz=NaN)"},
        {"box a 1 1 @", "line 1: expected number, got '@'"},
        {"cyl a 1", "line 1: cyl requires r h [segs] [ax]"},
        {"cyl a 0 1", "line 1: cyl requires positive radius and height (r=0, h=1)"},
        {"cyl a 1 inf", "line 1: cyl requires positive radius and height (r=1, h=inf)"},
        {"cyl a 1 2 q", "line 1: expected number, got 'q'"},
        {"cone a 1 1", "line 1: cone requires r0 r1 h [segs] [ax]"},
        {"cone a 0 0 1", "line 1: cone requires positive height and at least one positive radius"},
        {"cone a -1 1 1", "line 1: cone requires positive height and at least one positive radius"},
        {"cone a 1 0 0", "line 1: cone requires positive height and at least one positive radius"},
        {"sph a", "line 1: sph requires r"},
        {"sphere a", "line 1: sph requires r"},
        {"sphere a -1", "line 1: sphere requires positive radius (r=-1)"},
        {"sph a 2 x", "line 1: expected number, got 'x'"},
        {"tor a 5", "line 1: tor requires R r"},
        {"torus a 5 0", "line 1: torus requires positive major and minor radii"},
        {"tor a 5 1 32", "line 1: unexpected trailing token '32'"},
        {"rev a 48 0,0", "line 1: rev requires segs r0,z0 r1,z1 ..."},
        {"rev a 48 0 10,5 3,3", "line 1: expected 'r,z' pair, got '0'"},
        {"rev a 48 1,2,3 4,5", "line 1: expected number, got '2,3'"},
        {"rev a 48 @ 1 1 1", "line 1: revolve profile requires at least 2 (r, z) points"},
        {"arc a 0 0 0 5 5 0 180", "line 1: arc requires cx cy cz rx rz a0 a1 r [segs]"},
        {"tube a 0.5 0,0", "line 1: tube requires r x0,y0,z0 x1,y1,z1 ..."},
        {"tube a 0.5 0,0 1,1,1 2,2,2", "line 1: expected 'x,y,z' triple, got '0,0'"},
        {"tube a 0.5 0,0,0,0 1,1,1", "line 1: expected 'x,y,z' triple, got '0,0,0,0'"},
        {"tube a 0.5 0,0,0 @ 1 1 1", "line 1: tube requires at least 2 path points"},
        {"ext2 a 0 2 0,0 4,0", "line 1: ext2 requires z0 z1 x0,y0 x1,y1 x2,y2 ..."},
        {"box a 1 1 1 @ 1 2", "line 1: '@' placement expects 'x y z', got '1 2'"},
        {"box a 1 1 1 @ 1 2 3 rot 0 0 45", "line 1: '@' placement expects 'x y z', got '1 2 3 rot 0 0 45'"},
        {"box a 1 1 1 @ 1 2 3, 4 5", "line 1: '@' placement expects 'x y z', got ' 4 5'"},
        {"box a 1 1 1 @ a b c", "line 1: '@' placement expects 'x y z', got 'a b c'"},
        {"box a 1 1 1 rot 0 0", "line 1: rot requires rx ry rz"},
        {"box a 1 1 1 z0", "line 1: z0 requires value"},
        {"box a 1 1 1 z0 low", "line 1: expected number, got 'low'"},
        {"box a 1 1 1 foo", "line 1: unexpected trailing token 'foo'"},
        {"new a cube 1", "line 1: unknown primitive 'cube'"},
        {"new a 5 1 1 1", "line 1: unknown primitive '5'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(run_fresh(c.src), std::string("ERR ") + c.err);
    }
}

TEST(CompactPrimitives, PlacementListAndSourceIds) {
    Scene scene;
    // The tokens contain a leading comma, a doubled one and a trailing one. These produce empty
    // pieces between the two real placements.
    const std::vector<std::string_view> tokens = {"new", "a", "box", "1", "1", "1", "rot", "0", "0", "45",
                                                  "@", ",", "1", "2", "3", ",", ",", "4", "5", "6", ","};
    // Parsing starts at token 2, which skips "new" and the part name. The last argument is the
    // line number for messages.
    auto p = parse_compact_prim(scene, tokens, 2, 1);
    ASSERT_TRUE(p) << p.error();
    // Empty pieces are dropped and do not become placements at the origin, so just two remain.
    ASSERT_EQ(p->placements.size(), 2u);
    EXPECT_EQ(p->placements[0], (Vec3{1, 2, 3}));
    EXPECT_EQ(p->placements[1], (Vec3{4, 5, 6}));
    EXPECT_EQ(bounds(p->mesh), "[-0.707,-0.707,-0.5]..[0.707,0.707,0.5]");  // turned, not placed
    // One parsed primitive takes one id, and all of its faces carry it, however many placements
    // follow.
    EXPECT_EQ(scene.source_counter, 1);
    for (const Face& f : p->mesh.faces) EXPECT_EQ(f.source_id, 1);

    // Without "@", or with only empty pieces after it, the one placement is the origin.
    const std::vector<std::string_view> bare = {"box", "1", "1", "1", "@", ","};
    // The result is reused and the scene is the same, so this box takes id 2 although the counter
    // is not checked here.
    p = parse_compact_prim(scene, bare, 0, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->placements, (std::vector<Vec3>{{0, 0, 0}}));

    // A failing primitive uses up its source id too.
    const std::vector<std::string_view> cube = {"cube", "1"};
    // The unknown primitive takes id 3, after the two boxes.
    EXPECT_EQ(parse_compact_prim(scene, cube, 0, 4).error(), "line 4: unknown primitive 'cube'");
    EXPECT_EQ(scene.source_counter, 3);
    // Index 2 is past the end of the two tokens. With nothing to parse, the call fails before an
    // id is taken, so the counter stays at 3.
    EXPECT_EQ(parse_compact_prim(scene, cube, 2, 9).error(), "line 9: expected primitive");
    EXPECT_EQ(scene.source_counter, 3);
    // Names are matched with their case, so "Box" is not a primitive.
    EXPECT_TRUE(is_compact_primitive_name("ext2"));
    EXPECT_FALSE(is_compact_primitive_name("Box"));
}

TEST(CompactBooleans, PrimitiveToolsOncePerPlacement) {
    Scene scene;
    ASSERT_EQ(run(scene, "box a 2 2 2\nadd a box 1 1 1 @ 1 0 0, 0 1 0"), "");
    const MeshStats s = mesh_stats(part(scene, "a"));
    // The base box has volume 8. Each unit cube is centred on one of its faces, so half of it
    // sticks out and adds 0.5, and the two cubes do not overlap outside the box: 8 + 0.5 + 0.5 =
    // 9.
    EXPECT_NEAR(s.volume, 9, 1e-9);
    EXPECT_EQ(bounds(part(scene, "a")), "[-1,-1,-1]..[1.5,1.5,1]");
    // The box, the tool, then one id per boolean; no tool tag for a primitive.
    EXPECT_EQ(scene.source_counter, 4);
    EXPECT_FALSE(has_tag(part(scene, "a"), "bool:box"));

    Scene holes;
    ASSERT_EQ(run(holes, "box a 4 2 1\nsub a cyl 0.5 2 @ -1 0 0, 1 0 0"), "");
    // The cylinder is 2 high and the plate 1 thick, so both cuts go right through. Each through
    // hole adds one to the genus.
    EXPECT_EQ(mesh_stats(part(holes, "a")).genus, 2);

    Scene both;
    ASSERT_EQ(run(both, "sph a 1\nint a box 1 1 1 @ 0.5 0 0"), "");
    // The cube centred at x = 0.5 spans 0 to 1, so the intersection starts at x = 0. Only the
    // start of the text is compared, which leaves out the other limits that depend on how the
    // sphere is divided into facets.
    EXPECT_EQ(bounds(part(both, "a")).substr(0, 4), "[0,-");
}

TEST(CompactBooleans, PartToolsAreConsumed) {
    Scene scene;
    // Tokens after the name of a part tool are ignored, unlike the trailing tokens of other
    // commands, which are errors.
    ASSERT_EQ(run(scene, "box a 2 2 2\nbox b 1 1 1 @ 0 0 1\nadd a b extra tokens"), "");
    EXPECT_EQ(test::part_list(scene), "a");
    EXPECT_EQ(scene.last_part, "a");
    EXPECT_TRUE(has_tag(part(scene, "a"), "bool:b"));
    // The tool spans 0.5 to 1.5 in Z, and its lower half lies inside the box. The union is
    // therefore 8 + 0.5.
    EXPECT_NEAR(mesh_stats(part(scene, "a")).volume, 8.5, 1e-9);

    // A part used as its own tool must survive: removing the tool afterwards would otherwise
    // delete the target.
    ASSERT_EQ(run(scene, "add a a"), "");
    EXPECT_EQ(test::part_list(scene), "a");

    Scene cut;
    ASSERT_EQ(run(cut, "box a 2 2 2\nbox b 2 2 2 @ 1 0 0\nint a b"), "");
    // The second box is shifted by 1 in X, so the common region measures 1 by 2 by 2.
    EXPECT_NEAR(mesh_stats(part(cut, "a")).volume, 4, 1e-9);
    EXPECT_EQ(test::part_list(cut), "a");

    // A primitive tool is parsed before the target is looked up, so "add a box 1 1" complains
    // about the box although "a" does not exist either. With a part tool the target is checked
    // first, then the tool. The ratio in the last two messages is 100000 / 1e-8 = 1e13.
    const struct {
        const char* src;
        const char* err;
    } cases[] = {
        {"add a b", "line 1: unknown part 'a' (existing parts: none)"},
        {"box a 1 1 1\nsub a b", "line 2: unknown part 'b' (existing parts: a)"},
        // A primitive name is always a primitive, never a part.
        {"box a 1 1 1\nbox box 1 1 1\nadd a box", "line 3: box requires sx sy sz"},
        {"add ghost box 1 1 1", "line 1: unknown part 'ghost' (existing parts: none)"},
        {"add a box 1 1", "line 1: box requires sx sy sz"},
        // A boolean that fails: from a part tool it is an operation failure, from a primitive it
        // is the boolean's own text.
        {"box a 100000 100000 100000\nbox s 1e-8 1e-8 1e-8\nsub a s",
         "line 3: operation failed: cut: removed no material although the cutter penetrates the part (part/tool size "
         "ratio 1.0e13 is beyond what the boolean tolerance resolves; rescale or split the operation)"},
        {"box a 100000 100000 100000\nsub a box 1e-8 1e-8 1e-8",
         "line 2: cut: removed no material although the cutter penetrates the part (part/tool size ratio 1.0e13 is "
         "beyond what the boolean tolerance resolves; rescale or split the operation)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(run_fresh(c.src), std::string("ERR ") + c.err);
    }
}

// Each case starts from the same cube of side 2, so the expected numbers can be worked out
// separately and one command cannot disturb the next.
TEST(CompactModifiers, EachCommandReshapesThePart) {
    // A zero face count skips that check. Two segments on each of the four vertical edges add 8
    // faces to the 6, giving 14. Extruding or insetting the top replaces one face by four side
    // faces and a new top, giving 5 + 4 + 1 = 10. One subdivision splits six quads into 24 faces.
    // The height given to z0 is where the base ends up, not an offset.
    const struct {
        const char* line;  // after "box a 2 2 2"
        const char* bounds;
        const char* tag;   // a tag the result carries, or ""
        std::size_t faces;
    } cases[] = {
        {"bev a vertical 0.2 2", "[-1,-1,-1]..[1,1,1]", "bevel", 14},
        {"bev a sharp 0.2", "[-1,-1,-1]..[1,1,1]", "bevel_corner", 0},
        {"shl a 0.2", "[-1,-1,-1]..[1,1,1]", "bool:cavity", 0},
        {"ext a top 1", "[-1,-1,-1]..[1,1,2]", "wall", 10},
        {"ins a top 0.2 0.1", "[-1,-1,-1]..[1,1,1.1]", "rim", 10},
        {"ins a top 0.2", "[-1,-1,-1]..[1,1,1]", "rim", 10},
        {"subdiv a 1", "", "top", 24},
        {"subdiv a 0", "[-1,-1,-1]..[1,1,1]", "top", 6},
        {"mov a 1/2 2*3 4", "[-0.5,5,3]..[1.5,7,5]", "", 6},
        {"rot a 0 0 45", "[-1.414,-1.414,-1]..[1.414,1.414,1]", "", 6},
        {"scl a 2 1 0.5", "[-2,-1,-0.5]..[2,1,0.5]", "", 6},
        {"z0 a 0", "[-1,-1,0]..[1,1,2]", "", 6},
        {"z0 a -1/2", "[-1,-1,-0.5]..[1,1,1.5]", "", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Scene scene;
        ASSERT_EQ(run(scene, std::string("box a 2 2 2\n") + c.line), "");
        const Mesh& m = part(scene, "a");
        // An empty string in the table means that bounds or tag are not checked for that case.
        // Subdividing once leaves out the bounds, while zero levels must leave the cube as it was.
        if (*c.bounds) {
            EXPECT_EQ(bounds(m), c.bounds);
        }
        if (*c.tag) {
            EXPECT_TRUE(has_tag(m, c.tag));
        }
        if (c.faces) {
            EXPECT_EQ(m.faces.size(), c.faces);
        }
    }
    // shl is open unless told "closed": the closed shell keeps its lid.
    Scene open, closed;
    ASSERT_EQ(run(open, "box a 2 2 2\nshl a 0.2 open"), "");
    ASSERT_EQ(run(closed, "box a 2 2 2\nshl a 0.2 closed"), "");
    EXPECT_LT(mesh_stats(part(open, "a")).volume, mesh_stats(part(closed, "a")).volume);
    // The outer skin and the wall of the enclosed cavity share no vertices, so a closed shell
    // counts as two components.
    EXPECT_EQ(mesh_stats(part(closed, "a")).components, 2u);

    // The mirror unites the part with its reflection through the origin.
    Scene mirrored;
    // The box spans -0.25 to 0.75 in X and its reflection -0.75 to 0.25. They overlap around the
    // origin, so the union is one piece 1.5 long, with volume 1.5 and not 2.
    ASSERT_EQ(run(mirrored, "box a 1 1 1 @ 0.25 0 0\nmir a x"), "");
    EXPECT_EQ(bounds(part(mirrored, "a")), "[-0.75,-0.5,-0.5]..[0.75,0.5,0.5]");
    EXPECT_EQ(mesh_stats(part(mirrored, "a")).components, 1u);
    EXPECT_NEAR(mesh_stats(part(mirrored, "a")).volume, 1.5, 1e-9);

    // Rotation and scaling are about the origin, not the part's centre.
    Scene turned;
    ASSERT_EQ(run(turned, "box a 1 1 1 @ 2 0 0\nrot a 0 0 90\nscl a 1 2 1"), "");
    // The box starts at 1.5 to 2.5 in X. The quarter turn moves that range to Y, and scaling Y by
    // 2 makes it 3 to 5. Turning about the part's own centre would have left it at X = 2.
    EXPECT_EQ(bounds(part(turned, "a")), "[-0.5,3,-0.5]..[0.5,5,0.5]");
}

TEST(CompactModifiers, ConcavePartsBevelAndSubdivide) {
    Scene scene;
    // Parts "c" and "d" use the same L-shaped outline, so bevelling and subdividing are tried on
    // the same concave corner. The cutters for "e" are 10 high against a plate 5 thick, so both
    // holes go through.
    ASSERT_EQ(run(scene, "units mm\nnew c ext2 0 20 0,0 40,0 40,10 10,10 10,40 0,40\nbev c sharp 1\n"
                         "new d ext2 0 20 0,0 40,0 40,10 10,10 10,40 0,40\nsubdiv d 2\n"
                         // A boolean leaves the plate's faces with holes cut into triangles.
                         "new e box 60 40 5\nsub e box 10 10 10 @ -15 0 0\nsub e box 10 10 10 @ 15 0 0\nsubdiv e 1"),
              "");
    EXPECT_TRUE(has_tag(part(scene, "c"), "bevel_corner"));
    // The L's top stays one sheet facing up: none of its quads folds back over the others.
    const Mesh& d = part(scene, "d");
    // The upward normal is checked for every face tagged "top", not for an average, since a single
    // folded quad would otherwise be hidden by its neighbours.
    for (std::size_t f = 0; f < d.faces.size(); ++f)
        if (face_has_tag(d.faces[f], "top")) {
            EXPECT_GT(face_normal(d, f)[2], 0) << f;
        }
}

TEST(CompactModifiers, OperationErrorsNameTheLine) {
    // Failures raised while reshaping the mesh get the prefix "operation failed", but an unknown
    // part does not, because it is found before the operation starts. The inset of 5 fails because
    // the top face is 2 wide, so a uniform border must stay below 1.
    const struct {
        const char* src;
        const char* err;
    } cases[] = {
        {"box a 2 2 2\nins a top 5",
         "line 2: operation failed: inset: amount 5 does not fit face 0 (a uniform border on it must be narrower than "
         "1.000000)"},
        {"box a 2 2 2\next a tag:none 1", "line 2: operation failed: extrude: face selector matched 0 faces"},
        {"box a 2 2 2\nbev a boundary 0.1", "line 2: operation failed: bevel: edge selector matched 0 edges"},
        {"box a 2 2 2\nshl a 0", "line 2: operation failed: shell thickness must be positive"},
        {"box a 2 2 2\nscl a 0 1 1", "line 2: operation failed: scale requires non-zero finite axes (sx=0, sy=1, sz=1)"},
        {"box a 2 2 2\nmov a inf 0 0", "line 2: operation failed: move requires finite offsets (dx=inf, dy=0, dz=0)"},
        {"box a 2 2 2\nz0 a inf", "line 2: operation failed: z0 requires a finite height (z=inf)"},
        {"box a 2 2 2\nz0 a nan", "line 2: operation failed: z0 requires a finite height (z=NaN)"},
        {"ext ghost top 1", "line 1: unknown part 'ghost' (existing parts: none)"},
        {"box a 2 2 2\nmir ghost z", "line 2: unknown part 'ghost' (existing parts: a)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(run_fresh(c.src), std::string("ERR ") + c.err);
    }
}

TEST(CompactModifiers, SubdivisionHasTheFaceGuard) {
    // A box has 24 corners: 2 levels make 96 faces, 3 levels 384.
    Scene scene;
    // The guard compares the estimated result with this limit. The estimate starts at the 24
    // corners and grows fourfold per further level, so 96 fits under 100.
    scene.max_faces_per_part = 100;
    ASSERT_EQ(run(scene, "box a 1 1 1\nsubdiv a 2"), "");
    EXPECT_EQ(part(scene, "a").faces.size(), 96u);
    Scene guarded;
    guarded.max_faces_per_part = 100;
    // The refusal comes from the estimate, and the message gives the number of levels, the
    // estimated count and the limit.
    EXPECT_EQ(run(guarded, "box a 1 1 1\nsubdiv a 3"),
              "ERR line 2: operation failed: subdiv(3) would produce ~384 faces, exceeding max_faces_per_part (100)");
    // Levels beyond 4 are estimated and done as 4.
    Scene deep;
    EXPECT_EQ(run(deep, "box a 1 1 1\nsubdiv a 1024"), "");
    // Four levels give 24 * 4 * 4 * 4 = 1536 faces, so the 1024 asked for is accepted but has no
    // effect beyond the fourth.
    EXPECT_EQ(part(deep, "a").faces.size(), 1536u);
    // The box takes one source id and the whole subdivision another, regardless of its number of
    // levels.
    EXPECT_EQ(deep.source_counter, 2);
    Scene unguarded;
    // A limit of zero disables the guard, so the 384 faces refused above are accepted.
    unguarded.max_faces_per_part = 0;
    EXPECT_EQ(run(unguarded, "box a 1 1 1\nsubdiv a 3"), "");
}

TEST(CompactScene, CheckpointsUndoDeleteAndUnits) {
    Scene scene;
    // The checkpoint is taken before the move and before "b" exists, so rolling back both returns
    // "a" to the origin and removes "b".
    ASSERT_EQ(run(scene, "box a 1 1 1\nckpt c\nmov a 5 0 0\nbox b 1 1 1\nrb c"), "");
    EXPECT_EQ(test::part_list(scene), "a");
    EXPECT_EQ(bounds(part(scene, "a")), "[-0.5,-0.5,-0.5]..[0.5,0.5,0.5]");
    // undo returns to the state just before the roll-back.
    ASSERT_EQ(run(scene, "undo"), "");
    // The undo was run as a separate script, so the state it needs is kept in the scene between
    // runs. Both the moved "a" and the later "b" come back.
    EXPECT_EQ(test::part_list(scene), "a b");
    EXPECT_EQ(bounds(part(scene, "a")), "[4.5,-0.5,-0.5]..[5.5,0.5,0.5]");

    ASSERT_EQ(run(scene, "del b\nunits mm"), "");
    EXPECT_EQ(test::part_list(scene), "a");
    EXPECT_EQ(scene.unit, Unit::mm);
    // Unit names are accepted in capitals, unlike command and primitive names.
    EXPECT_EQ(run(scene, "units IN"), "");
    EXPECT_EQ(scene.unit, Unit::in);
    // The first line has already set feet when the second fails, and the unit stays that way.
    // Running the dialect directly does not roll anything back.
    EXPECT_EQ(run(scene, "units ft\nunits furlong"), "ERR line 2: unknown unit 'furlong' (valid: m, cm, mm, um, in, ft)");
    EXPECT_EQ(scene.unit, Unit::ft);
}

TEST(CompactScene, FailedScriptLeavesNoTrace) {
    Scene scene;
    // Unlike the helpers above, eval_script treats the script as a whole. The box and the
    // checkpoint from the first two lines have to disappear when the third fails.
    auto bad = eval_script(scene, Dialect::Compact, "box a 1 1 1\nckpt c\nmov a 1 2");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "line 3: mov requires ID dx dy dz");
    EXPECT_TRUE(scene.parts.empty());
    EXPECT_TRUE(scene.checkpoints.empty());
    EXPECT_TRUE(scene.undo_stack.empty());
    // The source counter is restored too. Otherwise the ids given to later parts would depend on
    // scripts that had failed before.
    EXPECT_EQ(scene.source_counter, 0);

    auto good = eval_script(scene, Dialect::Compact, "new a box 1 1 1 @ 0 0 5, 3 0 0");
    ASSERT_TRUE(good) << good.error();
    EXPECT_THAT(good->text, StartsWith("OK ["));
    // The report describes the scene after the script. Z runs from 4.50 to 5.50 because the unit
    // box is centred on the first placement, at height 5; the second placement leaves no mark.
    EXPECT_THAT(good->text, HasSubstr("\n- a: V=8 F=6 WT=ok NM=0 B=0 g=0 vol=1.000 bbox=[-0.50,-0.50,4.50]..[0.50,0.50,5.50]"));
    // The failed script left no entry, so the successful one accounts for the only undo step.
    EXPECT_EQ(scene.undo_stack.size(), 1u);
}

} // namespace
} // namespace plexa
