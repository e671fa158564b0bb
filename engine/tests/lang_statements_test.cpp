// Plexa-Pipe statements (assignments, bare expressions, macro definitions) and macro calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lang_fixtures.hpp"

namespace plexa {
namespace {

using test::part_list;
using test::run_on;
using test::scalar_list;

TEST(PipeStatements, AssignmentsMakePartsScalarsAndLocals) {
    Scene s = test::scene_with_cube();
    ASSERT_EQ(run_on(s, "cup = cube\n_tmp = cube\nh = 2\n_h = 3\nt = true\nx = 1e400\nkeep = _tmp\nv = _h + h"), "");
    EXPECT_EQ(part_list(s), "cube cup keep");
    EXPECT_EQ(scalar_list(s), "h=2 v=5");
    EXPECT_EQ(*s.last_part, "keep");
}

TEST(PipeStatements, CommittingANameRemovesItsScalar) {
    Scene s = test::scene_with_cube();
    ASSERT_EQ(run_on(s, "w = 2\nw = cube\nz = w"), "");
    EXPECT_EQ(scalar_list(s), "");
    EXPECT_EQ(part_list(s), "cube w z");
}

TEST(PipeStatements, BareMeshBecomesResultOnlyInAnEmptyScene) {
    test::ScopedBuiltin box("box", test::test_cube_builtin, BuiltinKind::BuildsMesh);
    Scene empty;
    ASSERT_EQ(run_on(empty, "box(1)\nbox(2)\n1 + 2"), "");
    EXPECT_EQ(part_list(empty), "result");
    EXPECT_EQ(empty.parts.at("result")->positions[0][0], -0.5);
    Scene named;
    ASSERT_EQ(run_on(named, "cup = box(1)\nbox(2)"), "");
    EXPECT_EQ(part_list(named), "cup");
}

TEST(PipeStatements, StatementsNeedNoLineBreaks) {
    Scene s;
    ASSERT_EQ(run_on(s, "a = 1 b = 2; c = a + b"), "");
    EXPECT_EQ(scalar_list(s), "a=1 b=2 c=3");
    EXPECT_EQ(run_on(s, "a = 1 )"), "ERR line 1: unexpected token RParen");
    Scene d;
    ASSERT_EQ(run_on(d, "def = 3"), "");
    EXPECT_EQ(scalar_list(d), "def=3");
}

TEST(PipeStatements, StatementLimit) {
    const struct {
        const char* src;
        const char* result;
    } cases[] = {
        {"", ""},
        {"# only comments\n\n# here\n", ""},
        {"a = 1\nb = 2", ""},
        {"a = 1\n\n# c\nb = 2\nc = 3", "ERR script exceeds maximum statement limit (2)"},
        {"def f() = 1\na = f()\nb = 2", "ERR script exceeds maximum statement limit (2)"},
    };
    for (const auto& c : cases) {
        Scene s;
        s.max_statements = 2;
        EXPECT_EQ(run_on(s, c.src), c.result) << c.src;
    }
    Scene unlimited;
    unlimited.max_statements = 0;
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "a = 1\n";
    EXPECT_EQ(run_on(unlimited, many), "");
    Scene limited;  // the command line's 4096: the 4097th statement fails before it runs
    EXPECT_EQ(run_on(limited, many), "ERR script exceeds maximum statement limit (4096)");
}

TEST(PipeStatements, CommitErrorsPassThroughUnchanged) {
    Mesh open = test::unit_cube();
    open.faces.pop_back();
    Scene s;
    s.strict = true;
    s.parts["open"] = std::make_shared<const Mesh>(open);
    EXPECT_EQ(run_on(s, "a = 1\nb = open"),
              "ERR invariant violation on 'b': open edges: 4 edges have only one face (WT=false, CW=true, NM=0, "
              "B=4, NaN=0) (auto-rolled back)");
    EXPECT_EQ(scalar_list(s), "a=1");  // earlier statements stay; the script run restores them
}

TEST(MacroDefinitions, Errors) {
    const struct {
        const char* src;
        const char* error;
    } cases[] = {
        {"def 5() = 1", "ERR line 1: expected macro name after 'def', got number '5'"},
        {"def box(x) = x", "ERR line 1: cannot redefine built-in 'box'"},
        {"def bevel(x) = x", "ERR line 1: cannot redefine built-in 'bevel'"},
        {"def range(x) = x", "ERR line 1: cannot redefine built-in 'range'"},
        {"def f = 1", "ERR line 1: expected '(', got '='"},
        {"def f(a, 2) = a", "ERR line 1: expected parameter name in macro 'f', got number '2'"},
        {"def f(a, a) = a", "ERR line 1: duplicate parameter 'a' in macro 'f'"},
        {"def f(a=1, b) = a", "ERR line 1: non-default parameter 'b' follows default parameter in macro 'f'"},
        {"def f(a=) = a", "ERR line 1: missing default expression for parameter 'a' in macro 'f'"},
        {"def f(a) =\nx = 1", "ERR line 1: macro 'f' requires a body expression after '='"},
        {"def f(a) = (a", "ERR line 1: unclosed delimiter in macro 'f'"},
        {"def f(a) = (a; b)", "ERR line 1: unclosed delimiter in macro 'f'"},
        {"def f(a) = a)", "ERR line 1: unmatched ')' in macro 'f'"},
        {"def f(a) = a]", "ERR line 1: unmatched ']' in macro 'f'"},
        {"def f(a) a", "ERR line 1: expected '=', got identifier 'a'"},
        {"def f(\n\na) = a\nx = f(1, 2)", "ERR line 4: f(): takes at most 1 positional argument(s), got 2"},
    };
    for (const auto& c : cases) {
        Scene s;
        EXPECT_EQ(run_on(s, c.src), c.error) << c.src;
    }
}

// The scalars a script leaves behind, or its error.
std::string scalars_after(std::string_view src) {
    Scene s;
    const std::string r = run_on(s, src);
    return r.empty() ? scalar_list(s) : r;
}

TEST(MacroCalls, Binding) {
    const std::string m = "def m(a, b=2) = a + b\n";
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"r = m(1)", "r=3"},
        {"r = m(1, 5)", "r=6"},
        {"r = m(b=1, a=4)", "r=5"},
        {"r = m(1,)", "r=3"},
        {"r = m()", "ERR line 2: m(): missing required argument 'a'"},
        {"r = m(1, 2, 3)", "ERR line 2: m(): takes at most 2 positional argument(s), got 3"},
        {"r = m(1, a=2)", "ERR line 2: m(): parameter 'a' passed both positionally and by keyword"},
        {"r = m(c=1)", "ERR line 2: m(): unknown keyword argument 'c' — did you mean 'a'? (valid: a, b)"},
        {"r = m(zzz=1)", "ERR line 2: m(): unknown keyword argument 'zzz' (valid: a, b)"},
    };
    for (const auto& c : cases) EXPECT_EQ(scalars_after(m + c.call), c.result) << c.call;
    EXPECT_EQ(scalars_after("def k() = 7\nr = k(x=1)"), "ERR line 2: k(): unknown keyword argument 'x' (accepts positional arguments only)");
    EXPECT_EQ(scalars_after("def m(a, b=a*2) = b\nr = m(3)"), "r=6");
    EXPECT_EQ(scalars_after("def f(a, b=2) = a + b\ndef f(a) = a\nr = f(5)"), "r=5");
}

TEST(MacroCalls, DynamicScopeAndRestoredBindings) {
    EXPECT_EQ(scalars_after("x = 10\ndef m(y) = x + y\nx = 20\nr = m(1)"), "r=21 x=20");
    EXPECT_EQ(scalars_after("x = 5\ndef m(x) = x\nr = m(7)\ns = x"), "r=7 s=5 x=5");
    EXPECT_EQ(scalars_after("def m(q) = q\nr = m(7)\ns = q"), "ERR line 3: unknown identifier 'q'");
    // Bindings are undone also when the body fails.
    Scene s;
    s.scalars["x"] = 5;
    EXPECT_EQ(run_on(s, "def m(x) = x / 0\nr = m(0)"), "ERR arithmetic: non-finite numeric result (NaN)");
    EXPECT_EQ(scalars_after("def outer(a) = inner(a + 1)\ndef inner(b) = a * b\nr = outer(2)"), "r=6");
}

TEST(MacroCalls, BodyAndDefaultErrorsShowAtTheCall) {
    EXPECT_EQ(scalars_after("def f() = 1 +\ny = 2"), "y=2");
    EXPECT_EQ(scalars_after("def f() = 1 +\ny = f()"), "ERR line 2: unexpected token Newline");
    EXPECT_EQ(scalars_after("def f() = 1 2\ny = f()"), "ERR line 1: unexpected number '2' in body of macro 'f'");
    EXPECT_EQ(scalars_after("def f(a=1 2) = a\ny = f()"),
              "ERR line 1: unexpected number '2' in default value for parameter 'a'");
    EXPECT_EQ(scalars_after("def f(a=[1, 2], b=(3)) = b\ny = f()"), "y=3");
    // A body may span lines while a bracket is open.
    EXPECT_EQ(scalars_after("def f(a) = (a +\n 1)\ny = f(1)"), "y=2");
}

TEST(MacroCalls, DepthLimit) {
    std::string src = "def m1(x) = x + 1\n";
    for (int i = 2; i <= 17; ++i)
        src += "def m" + std::to_string(i) + "(x) = m" + std::to_string(i - 1) + "(x)\n";
    EXPECT_EQ(scalars_after(src + "r = m16(0)"), "r=1");
    EXPECT_EQ(scalars_after(src + "r = m17(0)"), "ERR line 2: m1(): macro call depth exceeds limit (16)");
    EXPECT_EQ(scalars_after("def f(n) = f(n)\nr = f(1)"), "ERR line 1: f(): macro call depth exceeds limit (16)");
}

TEST(MacroCalls, CallLimit) {
    const std::string four = "def m(i) = i\na = [m(i) for i in range(512)]\nb = [m(i) for i in range(512)]\n"
                             "c = [m(i) for i in range(512)]\nd = [m(i) for i in range(512)]\n";
    EXPECT_EQ(scalars_after(four), "");
    EXPECT_EQ(scalars_after(four + "e = m(1)"), "ERR line 6: m(): total macro calls exceed limit (2048)");
    // Calls refused by the depth check do not count; calls refused later do.
    EXPECT_EQ(scalars_after("def m(a) = a\nx = [m() for i in range(1)]\ny = m(1)"),
              "ERR line 2: m(): missing required argument 'a'");
}

TEST(MacroCalls, MeshBodiesCanBeAssignedAsParts) {
    Scene s = test::scene_with_cube();
    ASSERT_EQ(run_on(s, "def copy(m) = m\nc = copy(cube)"), "");
    EXPECT_EQ(part_list(s), "c cube");
}

} // namespace
} // namespace plexa
