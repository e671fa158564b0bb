// The script run: its transaction, the undo entry, the final checks and the text and JSON report.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lang_fixtures.hpp"
#include "plexa-core/snapshot.hpp"
#include "plexa-lang/script_run.hpp"

namespace plexa {
namespace {

using testing::HasSubstr;

MeshHandle handle(Mesh m) { return std::make_shared<const Mesh>(std::move(m)); }

// The 2 x 2 x 2 box centred at the origin.
MeshHandle box2() { return handle(test::unit_cube(2, {-1, -1, -1})); }

// The run's time is the one thing that varies.
std::string masked(std::string text) {
    return std::regex_replace(text, std::regex(R"(\[[0-9]+\.[0-9]{2}ms\])"), "[T]");
}

EvalReport run_ok(Scene& scene, std::string_view src) {
    auto r = eval_script(scene, Dialect::Pipe, src);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : EvalReport{};
}

plexa::expected<Value, std::string> checkpoint_stub(BuiltinCall& call) {
    save_checkpoint(call.scene, call.positional.at(0).str());
    return Value(true);
}

plexa::expected<Value, std::string> undo_stub(BuiltinCall& call) {
    if (auto r = undo(call.scene); !r) return plexa::unexpected(call.wrap(r.error().text()));
    call.interp.reset_variables_from_scalars();
    return Value(true);
}

TEST(ScriptRun, ReportOfOneBox) {
    test::ScopedBuiltin box("box", test::test_cube_builtin, BuiltinKind::BuildsMesh);
    Scene scene;
    auto report = run_ok(scene, "body = box(2)");
    EXPECT_EQ(masked(report.text),
              "OK [T] parts=1\n"
              "- body: V=8 F=6 WT=ok NM=0 B=0 g=0 vol=8.000 bbox=[-1.00,-1.00,-1.00]..[1.00,1.00,1.00] size=[2.00,2.00,2.00]\n"
              "  tags: back(1) bottom(1) front(1) left(1) right(1) top(1)\n"
              "diff: +body (vol=8.000)");
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(report.diff, "+body (vol=8.000)");
    EXPECT_EQ(scene.undo_stack.size(), 1u);
}

TEST(ScriptRun, EmptyRunAndUnit) {
    Scene scene;
    auto report = run_ok(scene, "# nothing\n");
    EXPECT_EQ(masked(report.text), "OK [T] parts=0");
    EXPECT_TRUE(report.parts.empty());
    EXPECT_EQ(report.diff, "");
    scene.unit = Unit::mm;
    EXPECT_EQ(masked(run_ok(scene, "").text), "OK [T] parts=0 unit=mm");
}

TEST(ScriptRun, FailedRunPutsEverythingBack) {
    test::ScopedBuiltin ckpt("checkpoint", checkpoint_stub);
    Scene scene;
    scene.parts["keep"] = box2();
    scene.scalars["h"] = 1;
    scene.source_counter = 5;
    save_checkpoint(scene, "before");
    push_undo_entry(scene, snapshot_scene(scene));
    scene.queries.push_back("old query");
    const SceneSnapshot state = snapshot_scene(scene);

    auto r = eval_script(scene, Dialect::Pipe,
                         "a = keep\nh = 2\ncheckpoint('mid')\nundo_me = keep\n[1 for i in range(513)]\nlater = keep");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "line 5: list comprehension: range count (513) exceeds limit (512)");
    EXPECT_EQ(test::part_list(scene), "keep");
    EXPECT_EQ(test::scalar_list(scene), "h=1");
    EXPECT_EQ(scene.source_counter, 5);
    EXPECT_EQ(scene.last_part, state.last_part);
    EXPECT_EQ(scene.checkpoints.size(), 1u);
    EXPECT_TRUE(scene.checkpoints.contains("before"));
    EXPECT_EQ(scene.undo_stack.size(), 1u);
    EXPECT_TRUE(scene.queries.empty());
    EXPECT_TRUE(scene.warnings.empty());
    EXPECT_EQ(scene.parts.at("keep"), state.parts.at("keep"));  // the same shared mesh
}

TEST(ScriptRun, UndoEntries) {
    Scene full;
    for (int i = 0; i < 64; ++i) {
        full.scalars["n"] = i;
        push_undo_entry(full, snapshot_scene(full));
    }
    run_ok(full, "n = 100");
    ASSERT_EQ(full.undo_stack.size(), 64u);
    EXPECT_EQ(full.undo_stack.front().scalars.at("n"), 1);   // the oldest went
    EXPECT_EQ(full.undo_stack.back().scalars.at("n"), 63);   // the state before the run

    test::ScopedBuiltin undo_builtin("undo", undo_stub);
    Scene s;
    run_ok(s, "a = 1");
    run_ok(s, "a = 2");
    ASSERT_EQ(s.undo_stack.size(), 2u);
    run_ok(s, "undo()\nb = a");  // the script undid a step: no entry of its own
    EXPECT_EQ(s.undo_stack.size(), 1u);
    EXPECT_EQ(test::scalar_list(s), "a=1 b=1");
}

TEST(ScriptRun, ChangeList) {
    Mesh bigger = test::unit_cube(2, {-1, -1, -1});
    bigger.positions[7][0] += 0.00005 / 2;  // a volume change within 1e-4 ...
    Mesh more_faces = test::unit_cube(2, {-1, -1, -1});
    more_faces.faces.pop_back();  // ... and a face-count change at (almost) the same volume
    Scene scene;
    scene.strict = false;
    scene.parts["a"] = box2();
    scene.parts["gone"] = box2();
    scene.parts["same"] = box2();
    scene.parts["z"] = box2();
    scene.parts["src_bigger"] = handle(bigger);
    scene.parts["src_open"] = handle(more_faces);
    auto report = run_ok(scene, "same = src_bigger\nz = src_open\ndel_me = a\nnew = a");
    EXPECT_THAT(report.diff, HasSubstr("+del_me (vol=8.000); +new (vol=8.000)"));
    EXPECT_THAT(report.diff, HasSubstr("z: vol -1.333 -> 6.667 | F -1"));
    EXPECT_THAT(report.diff, testing::Not(HasSubstr("same")));

    Scene s2;
    s2.strict = false;
    s2.parts["p"] = box2();
    s2.parts["gone"] = box2();
    s2.parts["src"] = handle(more_faces);
    struct Del {
        static plexa::expected<Value, std::string> run(BuiltinCall& call) {
            if (auto r = remove_part(call.scene, call.positional.at(0).str()); !r)
                return plexa::unexpected(call.wrap(r.error().text()));
            return Value(true);
        }
    };
    test::ScopedBuiltin del("del", Del::run);
    auto r2 = run_ok(s2, "del('gone')\np = src");
    EXPECT_EQ(r2.diff, "p: vol -1.333 -> 6.667 | F -1; -gone");
}

TEST(ScriptRun, FaceCountChangeAtEqualVolume) {
    // The same cube with its top split into two triangles: same volume, one face more.
    Mesh split = test::unit_cube(2, {-1, -1, -1});
    Face top = split.faces[1];
    split.faces.erase(split.faces.begin() + 1);
    const auto& v = top.vertex_indices;
    push_face(split, {v[0], v[1], v[2]}, 1, "top");
    push_face(split, {v[0], v[2], v[3]}, 1, "top");
    Scene scene;
    scene.parts["p"] = box2();
    scene.parts["src"] = handle(split);
    auto report = run_ok(scene, "p = src");
    EXPECT_EQ(report.diff, "p: vol +0.000 -> 8.000 | F +1");
}

TEST(ScriptRun, FinalChecks) {
    Mesh open = test::unit_cube();
    open.faces.pop_back();
    Mesh apart = test::unit_cube();
    append_mesh(apart, test::unit_cube(1, {3, 0, 0}));
    Mesh overlapping = test::unit_cube();
    append_mesh(overlapping, test::unit_cube(1, {0.5, 0.25, 0.25}));
    // A closed cube with one zero-area triangle on its top-front edge.
    Mesh sliver = test::unit_cube();
    const std::size_t mid = sliver.positions.size();
    sliver.positions.push_back({0.5, 0, 1});
    sliver.faces[2].vertex_indices = {0, 1, 5, mid, 4};
    push_face(sliver, {4, mid, 5}, 1);

    const struct {
        const char* name;
        Mesh mesh;
        bool ok;
        const char* warning;
    } cases[] = {
        {"open", open, false, "part 'open' invalid solid (WT=false CW=true NM=0 B=4 vol=6.667e-1)"},
        {"apart", apart, true, ""},
        {"overlapping", overlapping, false,
         "part 'overlapping' has overlapping/self-intersecting shells (2 components; use union=true)"},
        {"sliver", sliver, true, "part 'sliver' has 1 micro-sliver faces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.strict = false;
        scene.parts[c.name] = handle(c.mesh);
        auto report = run_ok(scene, "");
        EXPECT_EQ(report.ok, c.ok);
        if (*c.warning) {
            EXPECT_THAT(report.warnings, testing::ElementsAre(c.warning));
            EXPECT_THAT(report.text, HasSubstr(std::string("\nWARN: ") + c.warning));
        } else {
            EXPECT_TRUE(report.warnings.empty());
        }
    }
}

TEST(ScriptRun, WarningsAndQueriesOfTheRunComeFirst) {
    struct Noisy {
        static plexa::expected<Value, std::string> run(BuiltinCall& call) {
            call.scene.warnings.push_back("w1");
            call.scene.queries.push_back("q1");
            call.scene.queries.push_back("q2");
            return Value(0.0);
        }
    };
    test::ScopedBuiltin noisy("clearance", Noisy::run);
    Mesh open = test::unit_cube();
    open.faces.pop_back();
    Scene scene;
    scene.strict = false;
    scene.warnings.push_back("stale");
    scene.parts["o"] = handle(open);
    auto report = run_ok(scene, "clearance()");
    EXPECT_EQ(report.warnings.size(), 2u);
    EXPECT_EQ(report.warnings[0], "w1");
    EXPECT_THAT(report.text, testing::EndsWith("\nWARN: w1 | part 'o' invalid solid (WT=false CW=true NM=0 B=4 "
                                               "vol=6.667e-1)\nquery: q1\nquery: q2"));
    EXPECT_EQ(scene.warnings, std::vector<std::string>{"w1"});  // the final checks stay in the report
}

TEST(ScriptRun, TagsInTextAndJson) {
    Mesh tagged = test::unit_cube(2, {-1, -1, -1});
    const char* tags[] = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};
    for (std::size_t i = 0; i < 6; ++i) tagged.faces[i].tags = {};
    for (std::size_t i = 0; i < 9; ++i) add_face_tag(tagged.faces[i % 6], tags[i]);
    Scene scene;
    scene.parts["p"] = handle(tagged);
    auto report = run_ok(scene, "");
    EXPECT_THAT(report.text, HasSubstr("\n  tags: t1(1) t2(1) t3(1) t4(1) t5(1) t6(1) t7(1) t8(1)"));
    EXPECT_THAT(report.text, testing::Not(HasSubstr("t9")));
    EXPECT_THAT(eval_report_json(report), HasSubstr("\"t8\":1,\"t9\":1}"));
}

TEST(ScriptRun, JsonForm) {
    Scene scene;
    scene.parts["src"] = box2();
    auto report = run_ok(scene, "body = src\ndel_x = 1");
    report.elapsed_ms = 3.5;
    report.text = "T";
    const std::string json = eval_report_json(report);
    EXPECT_THAT(json, testing::StartsWith("{\"ok\":true,\"elapsed_ms\":3.5,\"parts\":{\"body\":{\"verts\":8,"));
    EXPECT_THAT(json, HasSubstr("},\"src\":{\"verts\":8,"));
    EXPECT_THAT(json, testing::EndsWith("}},\"diff\":\"+body (vol=8.000)\",\"warnings\":[],\"text\":\"T\"}"));
    report.warnings = {"a \"quoted\"\nline"};
    EXPECT_THAT(eval_report_json(report), HasSubstr("\"warnings\":[\"a \\\"quoted\\\"\\nline\"]"));
}

} // namespace
} // namespace plexa
