// Builtin and pipe operation dispatch: name resolution, argument checks in their order, source
// ids, the function form of operations, and the argument routines builtins share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lang_fixtures.hpp"

namespace plexa {
namespace {

using test::eval_on;
using testing::StartsWith;

// Two rules are pinned here: unknown keywords are reported before a surplus of positional
// arguments, and both messages adapt to what the builtin accepts. For undo, which has no keywords,
// the limit message drops its "keywords:" tail and the keyword message says that only positional
// arguments are taken.
TEST(BuiltinDispatch, ChecksKeywordsThenPositionalLimit) {
    Scene s;
    EXPECT_EQ(eval_on(s, "undo(1)"), "ERR line 1: undo(): takes at most 0 positional argument(s), got 1");
    EXPECT_EQ(eval_on(s, "sqrt(1, 2)"), "ERR line 1: sqrt(): takes at most 1 positional argument(s), got 2; keywords: x");
    // The limit counts positional slots, not keyword names, so box stops at 3 although it lists
    // many more keywords, several of them aliases for the same slot.
    EXPECT_EQ(eval_on(s, "box(1, 2, 3, 4)"),
              "ERR line 1: box(): takes at most 3 positional argument(s), got 4; keywords: sx, x, w, width, sy, y, d, "
              "depth, sz, z, h, height, rot, rotate, at, center, z0");
    // This call breaks both rules at once, with four positional arguments and the unknown q. Only
    // the keyword error comes back, which fixes the order of the two checks.
    EXPECT_THAT(eval_on(s, "box(1, 2, 3, 4, q=1)"), StartsWith("ERR line 1: box(): unknown keyword argument 'q'"));
    EXPECT_EQ(eval_on(s, "undo(x=1)"), "ERR line 1: undo(): unknown keyword argument 'x' (accepts positional arguments only)");
}

TEST(BuiltinDispatch, UnknownFunctionsListAllNames) {
    Scene s;
    // The list holds builtins and pipe operations together, in a fixed order that is not
    // alphabetical. Adding or moving a name changes this text and also the copy in the range(3)
    // case of the expression tests.
    const std::string all =
        "; accepted: box, cyl, cylinder, prism, cone, frustum, sphere, torus, revolve, arc_tube, tube, extrude2d, "
        "pipe, hollow_cyl, loft, thread, helix, sweep, text3d, text, gear, load, import, bezier, nurbs, bspline, "
        "clearance, section, checkpoint, rollback, undo, units, unit, del, remove, sqrt, sin, cos, tan, asin, acos, "
        "atan, atan2, abs, deg, rad, add, union, cut, sub, diff, intersect, bevel, shell, extrude, inset, subsurf, "
        "subdiv, move, translate, rot, rotate, scale, align_z0, align, on, place_on, mat, material, color, mirror, "
        "pattern_linear, array, pattern_radial, radial, decimate, lod, smooth, flat, solidify, deform, unwrap, uv, "
        "remesh, bisect";
    EXPECT_EQ(eval_on(s, "boxx(1)"), "ERR line 1: boxx(): unknown function 'boxx' (did you mean 'box'?)" + all);
    EXPECT_EQ(test::run_on(s, "\nBox(1)"), "ERR line 2: Box(): unknown function 'Box' (did you mean 'box'?)" + all);
    EXPECT_EQ(eval_on(s, "zzzzzz()"), "ERR line 1: zzzzzz(): unknown function 'zzzzzz'" + all);
    // Variables are never called.
    s.scalars["f"] = 1;
    EXPECT_THAT(eval_on(s, "f(1)"), StartsWith("ERR line 1: f(): unknown function 'f'"));
}

TEST(BuiltinDispatch, OperationNamesAsFunctions) {
    // The stub is registered under "move" only, yet the translate call below reaches it too,
    // because both names resolve to the same operation.
    test::ScopedPipeOp move("move", test::test_move_op);
    Scene s = test::scene_with_cube();
    EXPECT_EQ(eval_on(s, "cut()"), "ERR line 1: cut(): requires target mesh as first argument (or use `mesh | cut(...)`)");
    // The target must be the first argument; a mesh further along is not picked up instead. Errors
    // found before the target is bound start with "cut():", later ones with "| name():" as in the
    // pipe form.
    EXPECT_EQ(eval_on(s, "cut(2, cube)"), "ERR line 1: cut(): expected mesh");
    EXPECT_EQ(eval_on(s, "flat(cube, 1)"), "ERR line 1: | flat(): takes at most 0 positional argument(s), got 1");
    // The mesh is taken off before counting, so five written arguments are reported as 4. The next
    // call leaves exactly 3 and passes.
    EXPECT_EQ(eval_on(s, "move(cube, 1, 0, 0, 0)"), "ERR line 1: | move(): takes at most 3 positional argument(s), got 4");
    EXPECT_EQ(eval_on(s, "move(cube, 1, 0, 0)"), "mesh(F=6)");
    EXPECT_EQ(eval_on(s, "translate(cube, 'a')"), "ERR line 1: | translate(): expected number");
}

TEST(PipeOpDispatch, SourceIdsAfterTheChecks) {
    test::ScopedPipeOp move("move", test::test_move_op);
    const struct {
        const char* expr;
        std::int32_t counter;
    } cases[] = {
        {"cube | flat(1)", 0},                      // positional check fails first: no id
        {"cube | move(by=1)", 0},                   // keyword check fails first: no id
        {"cube | Move()", 1},                       // unknown names take one
        {"cube | move(1) | move(2)", 2},
        {"cube | move('x')", 1},                    // a failing operation keeps its id
        {"move(cube, 1) | translate(1)", 2},
    };
    // Each case gets a new scene, so its counter starts at 0 and the expected number is the count
    // of ids taken. The result of eval_on is dropped because several cases are meant to fail.
    for (const auto& c : cases) {
        Scene s = test::scene_with_cube();
        eval_on(s, c.expr);
        EXPECT_EQ(s.source_counter, c.counter) << c.expr;
    }
}

TEST(BuiltinDispatch, MeshBuiltinsTakeConsecutiveSourceIds) {
    test::ScopedBuiltin box("box", test::test_cube_builtin, BuiltinKind::BuildsMesh);
    Scene s;
    // A start other than 0 shows that the counter is raised first and then used: 41 becomes 42 for
    // the first box and 43 for the second.
    s.source_counter = 41;
    // The script fails on its second line, but run_on uses no transaction, so part a from the
    // first line is still there to inspect. ASSERT stops the test if the outcome differs, before
    // at("a") could throw.
    ASSERT_EQ(test::run_on(s, "a = box(1)\nb = box('bad')\n"), "ERR line 2: box(): expected number");
    EXPECT_EQ(s.parts.at("a")->faces[0].source_id, 42);
    EXPECT_EQ(s.source_counter, 43);  // taken before the arguments were read
}

TEST(BuiltinDispatch, NotYetRegisteredBuiltinsFailClearly) {
    // A static member of a local struct converts to a plain handler pointer. It ignores its
    // arguments and returns 1, so the "1" expected for gear(12) proves that the registered handler
    // ran.
    struct Probe {
        static plexa::expected<Value, std::string> run(BuiltinCall&) { return Value(1.0); }
    };
    {
        // A null handler leaves the name known but without an implementation, which gives a
        // different error from an unknown function. The inner block restores the saved
        // registration before the next fixture saves it again.
        test::ScopedBuiltin gone("gear", nullptr);
        Scene s;
        EXPECT_EQ(eval_on(s, "gear(12)"), "ERR line 1: gear(): 'gear' is not available in this build");
    }
    test::ScopedBuiltin gear("gear", Probe::run);
    Scene s;
    EXPECT_EQ(eval_on(s, "gear(12)"), "1");
}

// One builtin call with the given arguments, for the argument routines.
struct CallFixture {
    // Members are initialised in declaration order, so scene must come before interp, and both
    // before call, which is built from them.
    Scene scene;
    PipeInterpreter interp{{}, scene};
    BuiltinCall call{interp, scene, "box", 3, "line 3: box()", {}, {}};
};

TEST(BuiltinArguments, NumberArgPrefersKeywordsInAliasOrder) {
    CallFixture f;
    f.call.positional = {Value(5.0)};
    EXPECT_EQ(*f.call.number_arg(0, {"sx", "x"}, std::nullopt), 5);
    f.call.keywords.emplace("x", Value(2.0));
    EXPECT_EQ(*f.call.number_arg(0, {"sx", "x"}, std::nullopt), 2);  // keyword wins over position 0
    f.call.keywords.emplace("sx", Value(1.0));
    EXPECT_EQ(*f.call.number_arg(0, {"sx", "x"}, std::nullopt), 1);  // first alias present wins
    // With neither a keyword nor a position 1 present, the fallback 7 is returned. Passing nullopt
    // instead makes the argument required, and the error then names the first alias and the
    // position.
    EXPECT_EQ(*f.call.number_arg(1, {"sy"}, 7.0), 7);
    EXPECT_EQ(f.call.number_arg(1, {"sy", "y"}, std::nullopt).error(), "line 3: box(): missing argument 'sy' (pos 1)");
    f.call.positional.push_back(Value("a"));
    EXPECT_EQ(f.call.number_arg(1, {"sy"}, std::nullopt).error(), "line 3: box(): expected number");
}

TEST(BuiltinArguments, FallbackChains) {
    CallFixture f;
    f.call.keywords.emplace("tag", Value("t"));
    using S = ArgSource;
    // first_of tries the sources in the order the caller lists them, so a position can outrank
    // keywords here, unlike in number_arg. It returns a pointer, which is null when no source is
    // present.
    EXPECT_EQ(f.call.first_of({S::pos(0), S::kw("name"), S::kw("tag")})->str(), "t");
    f.call.keywords.emplace("name", Value("n"));
    EXPECT_EQ(f.call.first_of({S::pos(0), S::kw("name"), S::kw("tag")})->str(), "n");
    f.call.positional = {Value("p")};
    EXPECT_EQ(f.call.first_of({S::pos(0), S::kw("name"), S::kw("tag")})->str(), "p");
    EXPECT_EQ(f.call.first_of({S::pos(1)}), nullptr);
}

TEST(BuiltinArguments, ListsAndResults) {
    auto pair = [](double a, double b) { return Value(ValueList{Value(a), Value(b)}); };
    auto pts = pair_list_arg(Value(ValueList{pair(1, 2), pair(3, 4)}), "c");
    ASSERT_TRUE(pts);
    EXPECT_EQ(pts->size(), 2u);
    EXPECT_EQ((*pts)[1][0], 3);
    // An empty list is valid input and gives an empty result, not an error.
    EXPECT_TRUE(pair_list_arg(Value(ValueList{}), "c")->empty());
    EXPECT_EQ(pair_list_arg(Value(1.0), "c").error(), "c: expected list of (a, b) pairs");
    // An inner list of the wrong length gets the message about pairs, whereas a proper pair with a
    // string in it gets the message about numbers.
    EXPECT_EQ(pair_list_arg(Value(ValueList{Value(ValueList{Value(1.0)})}), "c").error(), "c: expected list of (a, b) pairs");
    EXPECT_EQ(pair_list_arg(Value(ValueList{Value(ValueList{Value(1.0), Value("x")})}), "c").error(), "c: expected number");

    EXPECT_EQ(number_list_arg(Value(ValueList{Value(1.0), Value(2.0)}), "c")->size(), 2u);
    EXPECT_EQ(number_list_arg(Value(1.0), "c").error(), "c: weights must be list of numbers");
    // A bool is not converted to 1 or 0; it is rejected like any other value that is not a number.
    EXPECT_EQ(number_list_arg(Value(ValueList{Value(true)}), "c").error(), "c: expected number");

    EXPECT_EQ(finite_result(2.5, "sqrt")->num(), 2.5);
    EXPECT_EQ(finite_result(std::nan(""), "sqrt").error(), "sqrt: non-finite numeric result (NaN)");
    EXPECT_EQ(finite_result(-HUGE_VAL, "atan2").error(), "atan2: non-finite numeric result (-inf)");
}

TEST(BuiltinArguments, SegmentClampWarning) {
    Scene s;
    warn_segs_clamp(s, "cyl", 200, 3, 128);
    // The range is inclusive, so 128 adds no warning and the three calls leave only two entries.
    warn_segs_clamp(s, "cyl", 128, 3, 128);
    warn_segs_clamp(s, "bezier", 2, 4, 128);
    EXPECT_EQ(s.warnings, (std::vector<std::string>{"cyl: segs=200 clamped to 128 (supported range 3..=128)",
                                                    "bezier: segs=2 clamped to 4 (supported range 4..=128)"}));
}

TEST(PipeOpArguments, BindingRules) {
    Scene s;
    // The operation entry comes from the real table, so "on" must exist there for the dereference
    // to be valid. Position 0 and the keyword base hold different values, so each lookup shows
    // which one it preferred.
    OpCall call{s, *find_op("on"), "on", 1, "line 1: | on()", Mesh{}, {Value(1.0)}, {}, 1};
    call.keywords.emplace("base", Value(2.0));
    call.keywords.emplace("gap", Value(3.0));
    EXPECT_EQ(call.arg(0, {"base"})->num(), 2);                   // keyword first
    EXPECT_EQ(call.arg_positional_first(0, {"base"})->num(), 1);  // the reversed rule
    EXPECT_EQ(call.arg(std::nullopt, {"gap"})->num(), 3);         // keyword only
    EXPECT_EQ(call.arg(1, {"nope"}), nullptr);
    call.positional.clear();
    EXPECT_EQ(call.arg_positional_first(0, {"base"})->num(), 2);
    call.positional = {Value(1.0)};
    EXPECT_EQ(call.arg_positional_first(1, {"gap"}), nullptr);  // keyword only when no positional at all
    // fail puts the call's context in place of the {} in its text, while wrap places the context
    // before a finished message and leaves that message unchanged.
    EXPECT_EQ(call.fail("{}: missing axis"), "line 1: | on(): missing axis");
    EXPECT_EQ(call.wrap("bevel: edge selector matched 0 edges"), "line 1: | on(): bevel: edge selector matched 0 edges");
}

} // namespace
} // namespace plexa
