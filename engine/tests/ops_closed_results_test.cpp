// Closed inputs give closed, outward results: every reshaping operation of the scripts across a
// table of solids (box, cylinder, sphere, boolean results) and parameters.
#include <gtest/gtest.h>

#include <functional>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/ops/bevel.hpp"
#include "plexa-core/ops/extrude.hpp"
#include "plexa-core/ops/inset.hpp"
#include "plexa-core/ops/shell.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using Op = std::function<plexa::expected<Mesh, std::string>(const Mesh&)>;

// The selector is captured as a bare pointer, so its text must live as long as the returned Op;
// the string literals in the table do. It must also parse, because the parse result is
// dereferenced without a check.
Op bevel(const char* selector, double width, std::uint64_t segs) {
    return [=](const Mesh& m) -> plexa::expected<Mesh, std::string> {
        // The selector is parsed on each call, and the final 2 is the same source id in all four
        // helpers.
        auto r = bevel_edges(m, *parse_edge_selector(selector), width, segs, 2);
        if (!r) return plexa::unexpected(r.error());
        // A bevel returns a struct around its mesh, so this wrapper takes the mesh out to fit the
        // common Op signature.
        return std::move(r->mesh);
    };
}
Op extrude(const char* selector, double distance) {
    return [=](const Mesh& m) { return extrude_faces(m, *parse_face_selector(selector), distance, std::nullopt, 2); };
}
Op inset(const char* selector, double amount, double depth) {
    return [=](const Mesh& m) { return inset_faces(m, *parse_face_selector(selector), amount, depth, 2); };
}
Op shell(double t, bool open) {
    return [=](const Mesh& m) { return shell_solid(m, t, open, 2); };
}

TEST(ClosedResults, EveryOperationOnEverySolid) {
    // One box serves both as a plain solid and as the left operand of the two boolean solids.
    const Mesh box = make_box(2, 2, 2, 1);
    const struct {
        const char* name;
        Mesh mesh;
        bool rims;  // has edges in its top and bottom planes
    } solids[] = {
        {"box", box, true},
        {"cylinder", make_cylinder(1, 1, 2, 12, 1), true},
        {"sphere", make_sphere(1, 8, 4, 1), false},
        {"box minus tunnel",
         *boolean_mesh(box, test::box({-2, -0.4, -0.4}, {2, 0.4, 0.4}), BooleanOp::Difference, std::nullopt, 1), true},
        {"box plus box",
         *boolean_mesh(box, test::box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}), BooleanOp::Union, std::nullopt, 1), true},
    };
    // Entries that leave out on_rims get false and run on all solids.
    const struct {
        const char* name;
        Op op;
        bool on_rims = false;
    } ops[] = {
        {"bevel all", bevel("all", 0.05, 1)},
        {"bevel sharp, 3 segments", bevel("sharp", 0.05, 3)},
        {"bevel vertical, 3 segments", bevel("vertical", 0.1, 3)},
        {"bevel outer rim, 2 segments", bevel("outer_rim", 0.1, 2), true},
        {"bevel top rim, 1 segment", bevel("top_rim", 0.1, 1), true},
        {"extrude top out", extrude("top", 0.3)},
        {"pocket into the top", extrude("top", -0.3)},
        {"inset top", inset("top", 0.02, 0)},
        {"inset top raised", inset("top", 0.02, 0.05)},
        {"shell closed", shell(0.1, false)},
        {"shell open", shell(0.1, true)},
    };
    for (const auto& s : solids)
        for (const auto& o : ops) {
            // The sphere has no edges in its top and bottom planes for the rim selectors to pick,
            // so those two bevels skip it.
            if (o.on_rims && !s.rims) continue;
            SCOPED_TRACE(std::string(s.name) + ", " + o.name);
            const auto r = o.op(s.mesh);
            if (!r) {
                // A refusal counts as a failure here, but a non-fatal one: the loop moves on
                // before *r is dereferenced, and the remaining pairs still run.
                ADD_FAILURE() << r.error();
                continue;
            }
            EXPECT_TRUE(test::closed_outward(*r));
            EXPECT_EQ(count_edge_defects(r->faces), 0u);
        }
}

} // namespace
} // namespace plexa
