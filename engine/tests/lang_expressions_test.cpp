// Plexa-Pipe expressions: operators, names, lists, tuples, ranges and comprehensions, with
// their error texts and limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lang_fixtures.hpp"

namespace plexa {
namespace {

using test::eval_on;
using test::eval_text;

// A source text and the exact text eval_text must return for it: a value as written by show, "ERR
// " plus the error, or "LEFT " plus the first token the expression did not use.
struct ExprCase {
    const char* src;
    const char* value;
};

// eval_text builds an empty scene for each case, so no case can see names or counts from another.
// EXPECT lets the remaining cases run after a failure, and the source text identifies the one that
// failed.
void expect_all(std::initializer_list<ExprCase> cases) {
    for (const ExprCase& c : cases) EXPECT_EQ(eval_text(c.src), c.value) << "expression: " << c.src;
}

TEST(PipeExpressions, Arithmetic) {
    // Equal operators group from the left: 8 / 2 / 2 is 2, where grouping from the right would
    // give 8. Finiteness is checked on the result of an operation, not on a literal, so 1e400
    // alone is inf but adding 1 to it fails. Unary minus requires a number, while unary plus
    // passes any value here through, even a string.
    expect_all({
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"8 / 2 / 2", "2"},
        {"2 - 3 - 4", "-5"},
        {"--2", "2"},
        {"+-+2", "-2"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"1 / 0", "ERR arithmetic: non-finite numeric result (inf)"},
        {"-1 / 0", "ERR arithmetic: non-finite numeric result (-inf)"},
        {"0 / 0", "ERR arithmetic: non-finite numeric result (NaN)"},
        {"1e308 * 10", "ERR arithmetic: non-finite numeric result (inf)"},
        {"1e400", "inf"},
        {"1e400 + 1", "ERR arithmetic: non-finite numeric result (inf)"},
        {"'a' + 1", "ERR arithmetic: expected number"},
        {"1 * [1]", "ERR arithmetic: expected number"},
        {"-'a'", "ERR unary '-': expected number"},
        {"+'a'", "'a'"},
    });
}

TEST(PipeExpressions, NamesAndWords) {
    // A doubled quote is not an escape: 'it''s' lexes as two strings, and the second is left over.
    // range has meaning only inside a comprehension, so elsewhere it is reported as an unknown
    // function.
    expect_all({
        {"pi", "3.141592653589793"},
        {"PI", "3.141592653589793"},
        {"true", "true"},
        {"False", "false"},
        {"top", "'top'"},
        {"bottom_rim", "'bottom_rim'"},
        {"'it''s'", "LEFT string \"s\""},
        {"topp", "ERR line 1: unknown identifier 'topp'"},
        {"range(3)", "ERR line 1: range(): unknown function 'range'; accepted: box, cyl, cylinder, "
                     "prism, cone, frustum, sphere, torus, revolve, arc_tube, tube, extrude2d, pipe, hollow_cyl, loft, "
                     "thread, helix, sweep, text3d, text, gear, load, import, bezier, nurbs, bspline, clearance, section, "
                     "checkpoint, rollback, undo, units, unit, del, remove, sqrt, sin, cos, tan, asin, acos, atan, atan2, "
                     "abs, deg, rad, add, union, cut, sub, diff, intersect, bevel, shell, extrude, inset, subsurf, subdiv, "
                     "move, translate, rot, rotate, scale, align_z0, align, on, place_on, mat, material, color, mirror, "
                     "pattern_linear, array, pattern_radial, radial, decimate, lod, smooth, flat, solidify, deform, "
                     "unwrap, uv, remesh, bisect"},
    });
    // Variables and parts come before the bare words; pi is never a variable.
    Scene scene;
    // The scalar top hides the bare word of the same name, which would otherwise give the string
    // 'top'. The scalar pi is stored but never read, since the constant is looked up first.
    scene.scalars["top"] = 4;
    scene.scalars["pi"] = 3;
    EXPECT_EQ(eval_on(scene, "top"), "4");
    EXPECT_EQ(eval_on(scene, "pi"), "3.141592653589793");
    scene.parts["left"] = std::make_shared<const Mesh>(test::unit_cube());
    EXPECT_EQ(eval_on(scene, "left"), "mesh(F=6)");
}

TEST(PipeExpressions, ListsAndTuples) {
    // Tuples and lists give the same kind of value. Parentheses around one value only group it, so
    // (5) is a number, and the comma in (5,) is what makes a list. A comprehension takes a single
    // element expression, which is why a 'for' after "1, 2" is an error.
    expect_all({
        {"(1, 2)", "[1, 2]"},
        {"[1, 2]", "[1, 2]"},
        {"()", "[]"},
        {"[]", "[]"},
        {"(5)", "5"},
        {"(5,)", "[5]"},
        {"[1, 2,]", "[1, 2]"},
        {"[(1, 2, 3), [4]]", "[[1, 2, 3], [4]]"},
        {"(1, 2", "ERR line 1: expected ')', got end of input"},
        {"[1 2]", "ERR line 1: expected ']', got number '2'"},
        {"(1,,2)", "ERR line 1: unexpected token Comma"},
        {"[1, 2 for i in range(3)]", "ERR line 1: expected ']', got identifier 'for'"},
        {")", "ERR line 1: unexpected token RParen"},
        {"a[0]", "ERR line 1: unknown identifier 'a'"},
    });
    Scene scene;
    scene.scalars["a"] = 1;
    EXPECT_EQ(eval_on(scene, "a[0]"), "LEFT '['");  // no indexing: the bracket starts the next statement
}

TEST(PipeExpressions, Comprehensions) {
    // The element is written before the range but evaluated only once per iteration, so an unknown
    // name does no harm when the range is empty. The limit applies to the number of iterations,
    // not to the bounds: range(0, 1026, 2) gives 1026 / 2 = 513 and is refused. Negating a loop
    // value of 0 gives negative zero, shown as -0.
    expect_all({
        {"[i * 2 for i in range(4)]", "[0, 2, 4, 6]"},
        {"[i for i in range(5, 0, -2)]", "[5, 3, 1]"},
        {"[i for i in range(2, 5)]", "[2, 3, 4]"},
        {"[i for i in range(3, 3)]", "[]"},
        {"[i for i in range(0, 3, -1)]", "[]"},
        {"[[j for j in range(i)] for i in range(3)]", "[[], [0], [0, 1]]"},
        {"[(i, -i) for i in range(2)]", "[[0, -0], [1, -1]]"},
        {"[nope for i in range(0)]", "[]"},  // never evaluated
        {"[for i in range(3)]", "ERR line 1: list comprehension: missing expression before 'for'"},
        {"[1 for in in range(3)]", "ERR line 1: list comprehension: expected loop variable name after 'for', got identifier 'in'"},
        {"[1 for 2 in range(3)]", "ERR line 1: list comprehension: expected loop variable name after 'for', got number '2'"},
        {"[1 for i of range(3)]", "ERR line 1: list comprehension: expected 'in' after 'i', got identifier 'of'"},
        {"[1 for i in xrange(3)]", "ERR line 1: list comprehension: expected 'range(...)' after 'in', got identifier 'xrange'"},
        {"[1 for i in range(n=3)]", "ERR line 1: list comprehension: range() accepts positional arguments only"},
        {"[1 for i in range()]", "ERR line 1: list comprehension: range() takes 1 to 3 arguments, got 0"},
        {"[1 for i in range(1, 2, 3, 4)]", "ERR line 1: list comprehension: range() takes 1 to 3 arguments, got 4"},
        {"[1 for i in range('a')]", "ERR line 1: list comprehension: expected number"},
        {"[1 for i in range(0.5)]", "ERR line 1: list comprehension: range bounds/step must be finite whole integers (got 0.5)"},
        {"[1 for i in range(2e9)]", "ERR line 1: list comprehension: range bounds/step must be finite whole integers (got 2000000000)"},
        {"[1 for i in range(1e400)]", "ERR line 1: list comprehension: range bounds/step must be finite whole integers (got inf)"},
        {"[1 for i in range(1, 2, 0)]", "ERR line 1: list comprehension: range() step must not be 0"},
        {"[1 for i in range(513)]", "ERR line 1: list comprehension: range count (513) exceeds limit (512)"},
        {"[1 for i in range(0, 1026, 2)]", "ERR line 1: list comprehension: range count (513) exceeds limit (512)"},
        {"[1 2 for i in range(2)]", "ERR line 1: unexpected number '2' before 'for' in list comprehension"},
        {"[1 for i in range(2)", "ERR line 1: expected ']', got end of input"},
    });
    // The length stands in for writing out the result: 2 brackets, 512 digits and 511 separators
    // of two characters make 1536. Both ranges yield exactly 512 items, the largest count allowed.
    EXPECT_EQ(eval_text("[1 for i in range(512)]").size(), 2 + 512 + 2 * 511);
    EXPECT_EQ(eval_text("[1 for i in range(0, 1024, 2)]").size(), 2 + 512 + 2 * 511);
}

TEST(PipeExpressions, ComprehensionIterationsAreCountedForTheWholeRun) {
    // Each range stays under the limit of 512 for one comprehension, but together they need 100
    // outer and 10000 inner iterations, more than the 8192 allowed for the run.
    EXPECT_EQ(eval_text("[[j for j in range(100)] for i in range(100)]"),
              "ERR line 1: list comprehension: total list comprehension iterations exceed limit (8192)");
    // 16 × 512 = 8192 iterations pass (the outer loop's 16 included they would not: 16 + 8192).
    EXPECT_EQ(eval_text("[[j for j in range(511)] for i in range(16)]").substr(0, 3), "[[0");
    Scene scene;
    // The first statement uses up all 8192 iterations, so a single one in the second statement
    // fails. The count therefore carries over from statement to statement within a run.
    EXPECT_EQ(test::run_on(scene, "a = [[j for j in range(511)] for i in range(16)]\nb = [1 for i in range(1)]"),
              "ERR line 2: list comprehension: total list comprehension iterations exceed limit (8192)");
}

TEST(PipeExpressions, LoopVariableIsRestored) {
    Scene scene;
    // The loop uses the same name as an existing scalar. Afterwards y must read the old 7, not the
    // last loop value 2.
    scene.scalars["i"] = 7;
    EXPECT_EQ(test::run_on(scene, "x = [i for i in range(3)]\ny = i"), "");
    EXPECT_EQ(scene.scalars.at("y"), 7);
    Scene fresh;
    // Where i did not exist before the loop, it is removed again, so using it later is an unknown
    // identifier.
    EXPECT_EQ(test::run_on(fresh, "x = [i for i in range(3)]\ny = i"), "ERR line 2: unknown identifier 'i'");
    Scene failed;  // restored also when the element fails
    failed.scalars["i"] = 7;
    // The first iteration computes 0 / 0, hence NaN in the message and not inf.
    EXPECT_EQ(test::run_on(failed, "x = [i / 0 for i in range(3)]"), "ERR arithmetic: non-finite numeric result (NaN)");
}

TEST(PipeExpressions, NestingLimit) {
    auto nested = [](int n) { return std::string(n, '(') + "x" + std::string(n, ')'); };
    Scene scene;
    scene.scalars["x"] = 1;
    // The boundaries fit a cost of two levels per pair of parentheses and two for the innermost
    // name: 63 * 2 + 2 = 128 is allowed, 64 * 2 + 2 = 130 is not.
    EXPECT_EQ(eval_on(scene, nested(63)), "1");
    EXPECT_EQ(eval_on(scene, nested(64)), "ERR line 1: expression nesting exceeds limit (128)");
    // A minus sign costs one level, so 126 + 2 = 128 still passes. The number of signs is even,
    // which brings the value back to 1.
    EXPECT_EQ(eval_on(scene, std::string(126, '-') + "x"), "1");
    EXPECT_EQ(eval_on(scene, std::string(127, '-') + "x"), "ERR line 1: expression nesting exceeds limit (128)");
    // Deep nesting from a long script stays bounded too.
    EXPECT_EQ(eval_on(scene, nested(5000)), "ERR line 1: expression nesting exceeds limit (128)");
}

TEST(PipeExpressions, CallArguments) {
    Scene scene;
    // The handler returns its arguments as a list, positional ones first and then each keyword as
    // a [name, value] pair, so the expected texts show exactly what the parser handed over.
    struct Seen {
        static plexa::expected<Value, std::string> args(BuiltinCall& call) {
            ValueList out;
            for (const Value& v : call.positional) out.push_back(v);
            for (const auto& [k, v] : call.keywords) out.push_back(ValueList{Value(k), v});
            return Value(std::move(out));
        }
    };
    // atan2 is replaced because it accepts both two positional arguments and the keywords y and x.
    // The checks before the handler still use atan2's own limits and names.
    test::ScopedBuiltin sqrt_stub("atan2", Seen::args);
    // A repeated keyword is not an error; the last value replaces the earlier one.
    EXPECT_EQ(eval_on(scene, "atan2(x=1, x=2)"), "[['x', 2]]");
    // Positional arguments may follow a keyword. They keep their own order, so 3 becomes the
    // second positional argument.
    EXPECT_EQ(eval_on(scene, "atan2(1, y=2, 3)"), "[1, 3, ['y', 2]]");
    EXPECT_EQ(eval_on(scene, "atan2(1, 2, 3)"), "ERR line 1: atan2(): takes at most 2 positional argument(s), got 3; keywords: y, x");
    EXPECT_EQ(eval_on(scene, "atan2(1, y=2,)"), "[1, ['y', 2]]");
    // Line breaks between the parentheses do not end the statement.
    EXPECT_EQ(eval_on(scene, "atan2(\n1,\n2\n)"), "[1, 2]");
    EXPECT_EQ(eval_on(scene, "atan2(1"), "ERR line 1: expected ')', got end of input");
    // The names y and x are both one letter away from q, and the one listed first is suggested.
    EXPECT_EQ(eval_on(scene, "atan2(q=1)"), "ERR line 1: atan2(): unknown keyword argument 'q' — did you mean 'y'? (valid: y, x)");
    EXPECT_THAT(eval_on(scene, "atan2(1, 2, 3, q=1)"), testing::StartsWith("ERR line 1: atan2(): unknown keyword"));
}

TEST(PipeExpressions, PipeChains) {
    // The box stub must be registered as BuildsMesh, as the real one is a mesh builtin, so that
    // each chain starts from a mesh.
    test::ScopedBuiltin box("box", test::test_cube_builtin, BuiltinKind::BuildsMesh);
    test::ScopedPipeOp move("move", test::test_move_op);
    Scene scene;
    EXPECT_EQ(eval_on(scene, "box(1) | move(1, 0, 0) | move(0, 1, 0)"), "mesh(F=6)");
    // An operation needs its parentheses even when it takes no arguments.
    EXPECT_EQ(eval_on(scene, "box(1) | flat"), "ERR line 1: expected '(', got end of input");
    // The left side is checked before the operation runs, and the error names the operation it was
    // piped into.
    EXPECT_EQ(eval_on(scene, "5 | move(1, 0, 0)"), "ERR line 1: pipe into 'move': expected mesh");
    EXPECT_EQ(eval_on(scene, "box(1) | 5"), "ERR line 1: expected op name after '|', got Num(5.0)");
    EXPECT_EQ(eval_on(scene, "box(1) | 'x'()"), "ERR line 1: expected op name after '|', got Str(\"x\")");
    EXPECT_EQ(eval_on(scene, "box(1) + 1"), "ERR arithmetic: expected number");
    // After a pipe only pipes continue: "+ 1" is left for the next statement.
    EXPECT_EQ(eval_on(scene, "box(1) | move(1, 0, 0) + 1"), "LEFT '+'");
    // A line that starts with '|' continues the chain from the line before, so long chains can be
    // split over several lines.
    EXPECT_EQ(eval_on(scene, "box(1)\n| move(1, 0, 0)"), "mesh(F=6)");
    // The list after "accepted:" starts at add because a pipe accepts operations only, not
    // builtins such as box. Matching just the start keeps this test independent of the rest of the
    // list.
    EXPECT_THAT(eval_on(scene, "box(1) | Move(1, 0, 0)"),
                testing::StartsWith("ERR line 1: | Move(): unknown pipeline op 'Move' (did you mean 'move'?); accepted: add,"));
}

} // namespace
} // namespace plexa
